/*
 * Reduces a text to a few words fit for speech, or to nothing. The text is first rewritten:
 * humanized, spaced hyphens turned into commas, subscript digits made plain and known formulas
 * replaced by names. Only then is it split into sentences, since the check for notation would
 * reject one that still contains CO2. Speakable sentences are kept whole up to the word limit, and
 * a first sentence that exceeds it alone is shortened.
 */
#include "Sketch/SpokenSentenceGuard.h"

#include "Sketch/SketchText.h"
#include "Text/DisplayTextHumanizer.h"
#include "Text/Graphemes.h"
#include "Text/Regex.h"

#include <algorithm>
#include <array>
#include <memory>

using namespace Qt::StringLiterals;

namespace kolu {
namespace {

// Characters that mark notation rather than speech.
bool isSymbol(char32_t c)
{
    // Sorted once on first use, because the binary search needs order while the literal may list
    // its characters in any.
    static const std::u32string symbols = [] {
        std::u32string all = U"=<>^/\\×÷→←↔∑∫√∞≈≠≤≥±·_{}[]|θφλπΔδαβγμσΩω⁰¹²³⁴⁵⁶⁷⁸⁹";
        std::sort(all.begin(), all.end());
        return all;
    }();
    return std::binary_search(symbols.begin(), symbols.end(), c);
}

struct ChemicalName {
    std::unique_ptr<Regex> formula; // the formula, standing alone
    QString name;
};

const std::array<ChemicalName, 10> &chemicalNames()
{
    static const std::array<ChemicalName, 10> names = [] {
        const std::array<std::pair<const char16_t *, const char16_t *>, 10> pairs{{
            {u"C6H12O6", u"glucose"}, {u"CO2", u"carbon dioxide"}, {u"H2O", u"water"}, {u"O2", u"oxygen"},
            {u"H2", u"hydrogen"}, {u"N2", u"nitrogen"}, {u"NaCl", u"salt"}, {u"CH4", u"methane"},
            {u"H+", u"hydrogen ions"}, {u"OH-", u"hydroxide ions"},
        }};
        std::array<ChemicalName, 10> out;
        for (size_t i = 0; i < pairs.size(); ++i) {
            // The quoting makes the + of H+ a plain character instead of a repetition. The
            // conditions on both sides refuse a neighbouring letter or digit, so H2 is not found
            // inside H2O, nor O2 inside CO2.
            const QString pattern = u"(?<![A-Za-z0-9])\\Q"_s + QString::fromUtf16(pairs[i].first)
                + u"\\E(?![A-Za-z0-9])"_s;
            out[i] = {std::make_unique<Regex>(pattern), QString::fromUtf16(pairs[i].second)};
        }
        return out;
    }();
    return names;
}

bool isSpeakable(const QString &sentence)
{
    // Matches a letter directly before an opening bracket as in f(x), a + or * between digits as
    // in 2 + 3, and a capital with an optional small letter before a digit as in Fe2.
    static const Regex notation(QStringLiteral(R"([A-Za-z]\(|\d\s*[+*]\s*\d|[A-Z][a-z]?\d)"));
    if (sentence.endsWith(u'?'))
        return false;
    for (const char32_t c : Graphemes::codePoints(sentence)) {
        if (isSymbol(c))
            return false;
    }
    return !notation.search(sentence);
}

// What \s matches in the regular expressions of the text rules: [\t\n\f\r\p{Z}].
bool isPatternSpace(QChar c)
{
    switch (c.category()) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
    }
}

// "\s+-+\s+" replaced by ", ", scanned in one pass: a regular expression
// would backtrack over every start inside a long run of blanks.
QString commaForSpacedHyphens(const QString &text)
{
    if (!text.contains(u'-'))
        return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    const auto blanksFrom = [&](qsizetype i) {
        while (i < n && isPatternSpace(text[i]))
            ++i;
        return i;
    };
    qsizetype i = 0;
    while (i < n) {
        if (!isPatternSpace(text[i])) {
            out.append(text[i++]);
            continue;
        }
        // Measures blanks, then hyphens, then blanks again. In "a - b" the three ends are 2, 3 and
        // 4, so the stretch becomes ", " and scanning resumes at b. In "a -b" no blank follows the
        // hyphen, so the text stays as it is.
        const qsizetype hyphens = blanksFrom(i);
        qsizetype after = hyphens;
        while (after < n && text[after] == u'-')
            ++after;
        const qsizetype end = blanksFrom(after);
        if (after > hyphens && end > after) {
            out.append(u", ");
            i = end;
        } else {
            // No match can start anywhere in this run of blanks.
            out.append(QStringView(text).mid(i, hyphens - i));
            i = hyphens;
        }
    }
    return out;
}

bool isFiller(const QString &word)
{
    static const QStringList fillers = {u"and"_s, u"or"_s, u"the"_s, u"a"_s, u"an"_s, u"to"_s, u"of"_s,
                                        u"but"_s, u"so"_s, u"with"_s, u"including"_s, u"in"_s, u"on"_s};
    return fillers.contains(word.toLower());
}

} // namespace

QString SpokenSentenceGuard::plainDigits(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        // The subscripts ₀ to ₉ are consecutive, so the offset from the first is the digit: 0x2082
        // becomes 2. Superscripts are left alone and later count as symbols.
        if (c.unicode() >= 0x2080 && c.unicode() <= 0x2089)
            c = QChar(u'0' + (c.unicode() - 0x2080));
    }
    return out;
}

QStringList SpokenSentenceGuard::sentences(const QString &text)
{
    QStringList out;
    qsizetype sentenceStart = 0;
    const auto end = [&](qsizetype at) {
        const QString sentence = SketchText::trimBlanks(QStringView(text).mid(sentenceStart, at - sentenceStart));
        if (!sentence.isEmpty())
            out.append(sentence);
        sentenceStart = at;
    };
    bool afterStop = false;
    Graphemes::forEach(text, [&](qsizetype start, qsizetype length) {
        const QStringView c = QStringView(text).mid(start, length);
        // A stop ends a sentence only when white space follows directly. "3.5" stays whole,
        // "Wait... now" is split once after the third dot, and a stop before a closing quote does
        // not split.
        if (afterStop && Graphemes::isWhitespace(c))
            end(start);
        afterStop = c == u"." || c == u"!" || c == u"?";
    });
    // Text after the last stop is a sentence too, even without a stop of its own.
    end(text.size());
    return out;
}

QString SpokenSentenceGuard::shorten(const QString &sentence)
{
    QStringList words = SketchText::words(sentence);
    if (words.size() > maxWords)
        words = words.mid(0, maxWords);
    // Only the last comma within the limit is considered. If it is on the eighth word, the text
    // ends there; if it is on the third, too little would remain and the cut stays at the limit.
    for (qsizetype i = words.size() - 1; i >= 0; --i) {
        if (words[i].endsWith(u',')) {
            if (i + 1 > 5)
                words = words.mid(0, i + 1);
            break;
        }
    }
    QString text = words.join(u' ');
    while (text.endsWith(u',') || text.endsWith(u';') || text.endsWith(u':'))
        text.chop(1);
    // Splitting again after the punctuation is gone lets a final "and," be recognised as the
    // filler "and".
    words = text.split(u' ');
    // Fillers are taken off one by one, so an ending "heart and to the" shrinks to "heart", but
    // never below five words.
    while (words.size() > 5 && isFiller(words.last()))
        words.removeLast();
    text = words.join(u' ');
    // An empty text gets no full stop, so that clean can still report it as nothing.
    if (!text.isEmpty() && !text.endsWith(u'.') && !text.endsWith(u'!'))
        text.append(u'.');
    return text;
}

std::optional<QString> SpokenSentenceGuard::clean(const QString &text) const
{
    QString t = commaForSpacedHyphens(DisplayTextHumanizer().humanize(text));
    // Must come before the formulas, which are written with plain digits: CO₂ becomes CO2 and then
    // carbon dioxide.
    t = plainDigits(t);
    for (const ChemicalName &chemical : chemicalNames())
        t = chemical.formula->replace(t, [&](const QStringList &) { return chemical.name; });

    QStringList kept;
    qsizetype words = 0;
    for (const QString &sentence : sentences(t)) {
        // A rejected sentence is skipped without using up any of the word limit.
        if (!isSpeakable(sentence))
            continue;
        const qsizetype count = SketchText::words(sentence).size();
        // The first sentence that does not fit ends the loop, even if a shorter one follows. It is
        // shortened only when nothing has been kept; otherwise it is left out whole.
        if (words + count > maxWords) {
            if (kept.isEmpty())
                kept.append(shorten(sentence));
            break;
        }
        kept.append(sentence);
        words += count;
    }
    const QString result = SketchText::trimBlanks(kept.join(u' '));
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

} // namespace kolu
