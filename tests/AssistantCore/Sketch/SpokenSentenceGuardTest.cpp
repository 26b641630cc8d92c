/*
 * Pins down how SpokenSentenceGuard turns written text into text fit to be read aloud. clean()
 * returns the kept sentences as one string, or no value when none is left. The static helpers
 * sentences(), shorten() and plainDigits() are also checked on their own, so a failure can be
 * traced to one step. The guard objects are const, and one of them serves a whole table of inputs.
 */
#include "Sketch/SpokenSentenceGuard.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// "word1 word2 …" style filler text without digits: n plain words.
QString plainWords(int n, const QString &word = u"leaf"_s)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << word;
    return out.join(u' ');
}

} // namespace

TEST(SpokenSentenceGuard, KeepsSpeakableSentencesOnly)
{
    struct Case {
        QString input;
        std::optional<QString> expected;
    };
    // A formula becomes its spoken name only where it stands as a whole word: H2 is replaced, CO2x
    // is not and takes its sentence with it. The name goes in as it is, so "H2 is" turns into
    // "hydrogen is" with a small letter. A dash between blanks becomes a comma, while the hyphen
    // in "well-known" stays.
    const Case cases[] = {
        {u"Do you know what a cell is? A cell is the unit of life."_s, u"A cell is the unit of life."_s},
        {u"Plants take in CO\u2082 from the air."_s, u"Plants take in carbon dioxide from the air."_s},
        {u"Glucose is C\u2086H\u2081\u2082O\u2086 in short."_s, u"Glucose is glucose in short."_s},
        {u"Table salt is NaCl."_s, u"Table salt is salt."_s},
        {u"H2 is the lightest gas."_s, u"hydrogen is the lightest gas."_s},
        {u"Acids give H+ to water."_s, u"Acids give hydrogen ions to water."_s},
        {u"The CO2x code is odd. It works."_s, u"It works."_s},
        {u"Water flows - then stops."_s, u"Water flows, then stops."_s},
        {u"Water flows \u2014 then stops."_s, u"Water flows, then stops."_s},
        {u"Heat it -- then wait."_s, u"Heat it, then wait."_s},
        {u"A well-known fact."_s, u"A well-known fact."_s},
        {u"\u201CQuoted\u201D words stay."_s, u"\"Quoted\" words stay."_s},
        {u"  Padded sentence.\t"_s, u"Padded sentence."_s},
        {u"Version 3.5 is out, e.g. today! Really."_s, u"Version 3.5 is out, e.g. today! Really."_s},
        {u"What is a cell?"_s, std::nullopt},
        {u"E = mc2."_s, std::nullopt},
        {u""_s, std::nullopt},
        {u"   "_s, std::nullopt},
    };
    const SpokenSentenceGuard guard;
    for (const Case &c : cases)
        EXPECT_EQ(guard.clean(c.input), c.expected) << c.input.toStdString();
}

TEST(SpokenSentenceGuard, DropsSentencesWithNotation)
{
    // One sentence per kind of notation. Fe2 is here because a formula without a spoken name is
    // treated like a symbol.
    const QString notation[] = {
        u"Energy = work."_s, u"Use a/b here."_s, u"The angle \u03B8 is small."_s, u"Heat \u2192 steam."_s,
        u"Area is x\u00B2 here."_s, u"Use snake_case."_s, u"Add 2 + 3 now."_s, u"Take 4*5 now."_s,
        u"Apply f(x) now."_s, u"Iron is Fe2 here."_s, u"Sets {a} here."_s, u"It is 5 \u00B1 1."_s,
        u"Less < more."_s, u"Back\\slash."_s, u"Pipe | here."_s, u"Ratio 3 \u00F7 4."_s,
    };
    const SpokenSentenceGuard guard;
    for (const QString &sentence : notation) {
        EXPECT_EQ(guard.clean(sentence), std::nullopt) << sentence.toStdString();
        // The refusal is per sentence: the good sentence after a refused one must come through
        // unchanged.
        EXPECT_EQ(guard.clean(sentence + u" The rest stays."_s), u"The rest stays."_s) << sentence.toStdString();
    }
}

TEST(SpokenSentenceGuard, KeepsAtMostTwentyFiveWords)
{
    const SpokenSentenceGuard guard;
    // The counts include "end.", so these have 10 and 20 words. 20 + 10 = 30 exceeds 25, and the
    // second sentence is dropped whole rather than cut. With three tens, two fit at 20 words and
    // the third would make 30.
    const QString ten = plainWords(9) + u" end."_s;
    const QString twenty = plainWords(19) + u" end."_s;
    EXPECT_EQ(guard.clean(twenty + u' ' + ten), twenty);
    EXPECT_EQ(guard.clean(ten + u' ' + ten + u' ' + ten), ten + u' ' + ten);

    // A first sentence that is too long alone is shortened, and nothing follows it.
    const QString thirty = plainWords(29) + u" end."_s;
    EXPECT_EQ(guard.clean(thirty + u" Short one."_s), plainWords(25) + u'.');
}

TEST(SpokenSentenceGuard, ShortenCutsAtACommaOrDropsFillers)
{
    struct Case {
        const char *name;
        QString sentence;
        QString expected;
    };
    const QString eightWithComma = u"one two three four five six seven eight,"_s;
    // The first three inputs have 30 words, so 25 are looked at. A comma after word eight is a
    // good cut; one after word two is too early, and all 25 words stay (2 + 23). In the third,
    // words 23 to 25 are fillers, which leaves 22. Fillers also go from short sentences, but never
    // below five words, so "and" survives as the fifth.
    const Case cases[] = {
        {"cut after the last comma beyond five words", eightWithComma + u' ' + plainWords(21) + u" end."_s,
         u"one two three four five six seven eight."_s},
        {"a comma within the first five words is ignored", u"one two, "_s + plainWords(28), plainWords(23).prepend(u"one two, "_s) + u'.'},
        {"trailing fillers go", plainWords(22) + u" and the of "_s + plainWords(5), plainWords(22) + u'.'},
        {"fillers stay within five words", u"one two three four and the"_s, u"one two three four and."_s},
        {"semicolons and colons at the end go", plainWords(6) + u";:,"_s, plainWords(6) + u'.'},
        {"an exclamation ends it", plainWords(3) + u'!', plainWords(3) + u'!'},
        {"empty stays empty", u""_s, u""_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SpokenSentenceGuard::shorten(c.sentence), c.expected) << c.name;
}

TEST(SpokenSentenceGuard, SentencesEndOnlyAtPunctuationBeforeWhiteSpace)
{
    // Text after the last mark is still a sentence, and the double blank adds no empty entry.
    EXPECT_EQ(SpokenSentenceGuard::sentences(u"One. Two!  Three? four"_s),
              (QStringList{u"One."_s, u"Two!"_s, u"Three?"_s, u"four"_s}));
    EXPECT_EQ(SpokenSentenceGuard::sentences(u"It is 3.5 cm, e.g.big. Done."_s),
              (QStringList{u"It is 3.5 cm, e.g.big."_s, u"Done."_s}));
    // A mark on its own counts as a sentence; only white space yields an empty list.
    EXPECT_EQ(SpokenSentenceGuard::sentences(u" . ! "_s), (QStringList{u"."_s, u"!"_s}));
    EXPECT_TRUE(SpokenSentenceGuard::sentences(u"\t "_s).isEmpty());
    EXPECT_EQ(SpokenSentenceGuard::plainDigits(u"H\u2082O \u2080\u2089"_s), u"H2O 09"_s);
}

TEST(SpokenSentenceGuard, LongBlankRunsStayCheap)
{
    // A run of blanks used to be rescanned from every start position.
    const QString blanks(200000, u' ');
    // A dash swallows the whole run before it, whereas a run without a dash must come back at full
    // length. Rescanning from each of 200000 blanks would take about 20 billion steps.
    const SpokenSentenceGuard guard;
    EXPECT_EQ(guard.clean(u"Fine"_s + blanks + u"- yes."_s), u"Fine, yes."_s);
    EXPECT_EQ(guard.clean(u"Fine"_s + blanks + u"x."_s), u"Fine"_s + blanks + u"x."_s);
}
