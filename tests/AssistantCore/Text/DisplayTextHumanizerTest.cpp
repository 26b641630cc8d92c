/*
 * Checks two text clean-ups: DisplayTextHumanizer, which turns typographic quotes, dashes and
 * ellipses into plain punctuation, and EnglishLetters, which romanizes words in other scripts. The
 * humanizer is tested with fixed examples, then against its own list of touched characters, and
 * finally against referenceHumanize(), a slow step-by-step model fed with random text. A change to
 * the humanizer's rules therefore has to be made in the model too, or the random comparison fails.
 */
#include "Text/DisplayTextHumanizer.h"
#include "Text/EnglishLetters.h"

#include <QList>
#include <QString>

#include "Text/Regex.h"
#include "TextCases.h"

#include <gtest/gtest.h>

#include <random>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// Wraps the member function as a plain function that expectEach() can take, with a new humanizer
// for each call.
QString humanize(const QString &text)
{
    return DisplayTextHumanizer().humanize(text);
}

} // namespace

TEST(DisplayTextHumanizer, PlainTextComesBackUnchanged)
{
    const QList<QString> inputs = {
        u"A text with hyphens - like-this, \"straight\" quotes, 'single' ones... done."_s,
        u""_s,
        u"a, , b"_s, // doubled commas alone do not leave the fast path
        u"café 😀 x\u0301y"_s,
    };
    for (const auto &input : inputs)
        EXPECT_EQ(DisplayTextHumanizer().humanize(input), input) << input.toStdString();
}

// What replaces a dash depends on its neighbours: a hyphen between digits, nothing before
// punctuation, a list marker at the start of a line, and a comma elsewhere.
TEST(DisplayTextHumanizer, MakesTypographicPunctuationPlain)
{
    const QList<TextCase> cases = {
        {u"Wait…"_s, u"Wait..."_s},
        {u"“Yes,” she said"_s, u"\"Yes,\" she said"_s},
        {u"„Ja“ und «oui» »so«"_s, u"\"Ja\" und \"oui\" \"so\""_s},
        {u"It’s ‘fine’ ‚ok‘"_s, u"It's 'fine' 'ok'"_s},
        {u"1990 – 2000"_s, u"1990-2000"_s},
        {u"1990–2000"_s, u"1990-2000"_s},
        {u"pages 3 —\n4"_s, u"pages 3-4"_s},
        {u"Stop —."_s, u"Stop."_s},
        {u"yes —, then"_s, u"yes, then"_s},
        {u"really —— ?"_s, u"really?"_s},
        {u"— first item"_s, u"- first item"_s},
        {u"  — indented"_s, u"  - indented"_s},
        {u"intro\n— one\n\t–two"_s, u"intro\n- one\n\t- two"_s},
        {u"this — that"_s, u"this, that"_s},
        {u"this—that"_s, u"this, that"_s},
        {u"this ——– that"_s, u"this, that"_s},
        {u"word, — next"_s, u"word, next"_s},
        // Once any typographic character is present, commas already doubled collapse too.
        {u"a, , b…"_s, u"a, b..."_s},
        // A dash between digits only joins the first pair; the rest is an ordinary dash.
        {u"1–2–3"_s, u"1-2, 3"_s},
        {u"x😀—y\u0301"_s, u"x😀, y\u0301"_s},
    };
    expectEach(cases, humanize);
}

TEST(DisplayTextHumanizer, TouchedSetIsExactlyTheCharactersThatChangeText)
{
    // The loop checks both directions: a listed character must change "a?b", and an unlisted one
    // must leave it alone. Adding a rule for a new character below U+3000 without listing it in
    // touched fails here.
    for (char16_t ch = 1; ch < 0x3000; ++ch) {
        const QString text = u"a"_s + QChar(ch) + u"b"_s;
        const bool listed = std::find(DisplayTextHumanizer::touched.begin(), DisplayTextHumanizer::touched.end(), ch)
            != DisplayTextHumanizer::touched.end();
        EXPECT_EQ(DisplayTextHumanizer().humanize(text) != text, listed) << int(ch);
    }
}

// The eight steps exactly as written, each over the whole text: humanize()
// only searches the stretches around dashes and must agree.
QString referenceHumanize(QString t)
{
    // Text without a touched character skips all the steps, including the comma clean-up at the
    // end, which is why "a, , b" keeps both commas.
    if (std::none_of(t.begin(), t.end(), [](QChar ch) {
            return std::find(DisplayTextHumanizer::touched.begin(), DisplayTextHumanizer::touched.end(), ch.unicode())
                != DisplayTextHumanizer::touched.end();
        }))
        return t;
    // Adapts a fixed string to the callback form that replacing() expects, ignoring the captures.
    const auto literal = [](const QString &s) { return [s](const QStringList &) { return s; }; };
    t.replace(u'…', u"..."_s);
    t = replacing(t, uR"([“”„«»])"_s, literal(u"\""_s));
    t = replacing(t, uR"([‘’‚])"_s, literal(u"'"_s));
    // The match uses up both digits, so in "1–2–3" the 2 cannot also start a second pair. The dash
    // left over becomes a comma further down, giving "1-2, 3".
    t = replacing(t, uR"((\d)\s*[–—]\s*(\d))"_s, [](const QStringList &c) { return c[1] + u'-' + c[2]; });
    // Has to run before the comma step, or "Stop —." would become "Stop, ." instead of "Stop.".
    t = replacing(t, uR"(\s*[–—]+\s*([.!?,;:]))"_s, [](const QStringList &c) { return c[1]; });
    // Takes only one dash, and must come before the general dash step, which would turn a leading
    // "— first" into ", first".
    t = replacing(t, uR"((?m)^([ \t]*)[–—][ \t]*)"_s, [](const QStringList &c) { return c[1] + u"- "_s; });
    t = replacing(t, uR"([ \t]*[–—]+[ \t]*)"_s, literal(u", "_s));
    // Repairs commas doubled by the step above: "word, — next" has become "word,, next" and ends
    // as "word, next".
    return replacing(t, uR"(,\s*,)"_s, literal(u","_s));
}

TEST(DisplayTextHumanizer, AgreesWithTheStepsOverTheWholeText)
{
    // Dashes are repeated in the alphabet so that they turn up often, next to the digits, line
    // feeds and punctuation that decide their replacement. The no-break and em spaces are not
    // covered by [ \t], which some steps use in place of \s.
    const QString alphabet = u"  \t\n\u00A0\u2003–—–—…“”‘’,.;:!?-1290ab"_s;
    // The fixed seed repeats the same sequence on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(7);
    // Both bounds are inclusive, hence the size minus one.
    std::uniform_int_distribution<qsizetype> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(1, 24);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        for (int n = length(random); n > 0; --n)
            text += alphabet[pick(random)];
        // Stops at the first mismatch and prints the input as the hex of its UTF-16 bytes, since
        // white space and similar dashes could not be told apart in the message.
        ASSERT_EQ(DisplayTextHumanizer().humanize(text), referenceHumanize(text))
            << QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2).toHex()).toStdString();
    }
}

TEST(DisplayTextHumanizer, SurvivesHostileInput)
{
    // Each half of a surrogate pair stands alone here, split by a dash; both must come through
    // while the dash and ellipsis are still replaced.
    const QString loneSurrogates = QString(QChar(0xD800)) + u"—"_s + QChar(0xDC00) + u"…"_s;
    EXPECT_EQ(DisplayTextHumanizer().humanize(loneSurrogates),
              QString(QChar(0xD800)) + u", "_s + QChar(0xDC00) + u"..."_s);

    // A long line full of dashes and quotes finishes and shrinks as it should.
    QString longLine;
    for (int i = 0; i < 20000; ++i)
        longLine += u"a — “b” "_s;
    const QString out = DisplayTextHumanizer().humanize(longLine);
    EXPECT_FALSE(out.contains(u'—'));
    EXPECT_FALSE(out.contains(u'“'));
    EXPECT_TRUE(out.startsWith(u"a, \"b\" a, \"b\""_s));

    // The other 99,999 dashes form one run that becomes ", " and takes in the space after the
    // marker, which leaves "-, ".
    QString dashes(100000, QChar(0x2014));
    // The first dash starts the line, so it becomes a list marker.
    EXPECT_EQ(DisplayTextHumanizer().humanize(dashes), u"-, "_s);
}

// The decision is made word by word: "café" keeps its accent beside a converted word, and white
// space between words, including tabs and no-break spaces, is kept exactly.
TEST(EnglishLetters, RomanizesOnlyWordsInOtherScripts)
{
    const QList<TextCase> cases = {
        {u"hello world"_s, u"hello world"_s},
        {u"café crème"_s, u"café crème"_s},
        {u"Vietnamese ở and ỹ"_s, u"Vietnamese ở and ỹ"_s},
        {u"3.14, 42!  (7)"_s, u"3.14, 42!  (7)"_s},
        {u"café Привет"_s, u"café Privet"_s},
        {u"  Привет\tмир\n\nok "_s, u"  Privet\tmir\n\nok "_s},
        {u"Αθήνα"_s, u"Athena"_s},
        // Latin letters inside a converted word lose their accents too.
        {u"éПривет"_s, u"ePrivet"_s},
        {u"東京"_s, u"dong jing"_s},
        {u"Привет\u00A0мир"_s, u"Privet\u00A0mir"_s},
    };
    expectEach(cases, EnglishLetters::romanize);
}

TEST(EnglishLetters, SurvivesHostileInput)
{
    const QString lone = QString(QChar(0xD800)) + u" Привет "_s + QChar(0xDFFF);
    EXPECT_EQ(EnglishLetters::romanize(lone), QString(QChar(0xD800)) + u" Privet "_s + QChar(0xDFFF));

    // An emoji inside a converted word stays in place, and a Latin letter with a combining accent
    // is not converted.
    EXPECT_EQ(EnglishLetters::romanize(u"При😀вет x\u0301"_s), u"Pri😀vet x\u0301"_s);

    QString big;
    for (int i = 0; i < 10000; ++i)
        big += u"мир "_s;
    const QString out = EnglishLetters::romanize(big);
    // Each "мир " maps to the four characters of "mir ", so 10,000 repeats give exactly 40,000.
    EXPECT_EQ(out.size(), 40000);
    EXPECT_TRUE(out.startsWith(u"mir mir "_s));
}
