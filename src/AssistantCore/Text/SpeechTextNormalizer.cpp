#include "Text/SpeechTextNormalizer.h"

#include "Text/Graphemes.h"
#include "Text/Regex.h"
#include "Text/Trim.h"
#include "Text/SpeakableMath.h"
#include "Text/SpeakableScience.h"
#include "Text/WordRewrite.h"

#include <QStringList>

#include <vector>

using namespace Qt::StringLiterals;

namespace kolu {
namespace {

QString nothing(const QStringList &)
{
    return QString();
}

QString group1(const QStringList &g)
{
    return g[1];
}

// Words the Speaker says wrong when read as written, with a phonetic
// spelling that makes it say them right; matched whatever their case.
const std::vector<WordRewrite> &pronunciations()
{
    static const std::vector<WordRewrite> table = [] {
        std::vector<WordRewrite> out;
        out.emplace_back(u"KOLU"_s, u"Koloo"_s, Qt::CaseInsensitive);
        return out;
    }();
    return table;
}

// A rule runs only when the text holds its needle, without which it cannot
// match: most answer sentences hold no markdown at all.
template<typename Needle, typename With>
void replaceWhere(QString &text, const Needle &needle, const Regex &rule, const With &with)
{
    if (text.contains(needle))
        text = rule.replace(text, with);
}

QString removeCodeImagesAndLinks(QString text)
{
    static const Regex fencedCode(uR"(```[\s\S]*?(```|\z))"_s, Regex::AnchorsMatchLines);
    static const Regex inlineCode(uR"(`([^`]+)`)"_s, Regex::AnchorsMatchLines);
    static const Regex image(uR"(!\[[^\]]*\]\([^)]*\))"_s, Regex::AnchorsMatchLines);
    static const Regex link(uR"(\[([^\]]+)\]\([^)]*\))"_s, Regex::AnchorsMatchLines);

    replaceWhere(text, u"```"_s, fencedCode, [](const QStringList &) { return u" "_s; });
    replaceWhere(text, u'`', inlineCode, group1);
    replaceWhere(text, u"!["_s, image, nothing);
    replaceWhere(text, u"]("_s, link, group1);
    return text;
}

// A dollar sign directly before a number is a price, never the opening of a
// formula: "$5" is read "5 dollars", "$1" "1 dollar", "$5-$10" "5 to 10
// dollars" and "$2 million" "2 million dollars".
QString speakDollarAmounts(const QString &text)
{
    if (!text.contains(u'$'))
        return text;
    static const Regex amount(
        uR"(\$(\d+(?:,\d{3})*(?:\.\d+)?)(?:-\$?(\d+(?:,\d{3})*(?:\.\d+)?))?(?:\s(thousand|million|billion|trillion)\b)?(?![\w$]))"_s,
        Regex::AnchorsMatchLines);
    return amount.replace(text, [](const QStringList &g) {
        QString out = g[1];
        if (!g[2].isEmpty())
            out += u" to "_s + g[2];
        if (!g[3].isEmpty())
            out += u' ' + g[3];
        const bool one = g[1] == u"1" && g[2].isEmpty() && g[3].isEmpty();
        return out + (one ? u" dollar"_s : u" dollars"_s);
    });
}

// Heading, quote and bullet marks at the start of a line.
const QString &blockMarkerPattern()
{
    static const QString pattern = uR"(^\s*(#{1,6}\s*|>\s*|[-*+]\s+))"_s;
    return pattern;
}

bool mayStartWithBlockMarker(QStringView line)
{
    for (const QChar ch : line) {
        if (ch == u'#' || ch == u'>' || ch == u'-' || ch == u'*' || ch == u'+')
            return true;
        if (!ch.isSpace())
            return false;
    }
    return false;
}

// The prose rules never see a block marker that starts a line: a bullet or
// quote mark before an equation would otherwise be read as "minus", "times",
// "plus" or "is greater than". The marker stays in place for joinLines().
QString speakProse(const QString &prose, bool startsLine)
{
    static const Regex leadingBlockMarker(blockMarkerPattern());
    const auto science = [](const QString &part) {
        return SpeakableScience::speakScience(speakDollarAmounts(part));
    };
    QString out;
    qsizetype done = 0;
    qsizetype lineStart = 0;
    if (!startsLine) {
        const qsizetype lineFeed = prose.indexOf(u'\n');
        lineStart = lineFeed < 0 ? -1 : lineFeed + 1;
    }
    while (lineStart >= 0) {
        const qsizetype lineEnd = prose.indexOf(u'\n', lineStart);
        const QStringView line = QStringView(prose).sliced(lineStart, (lineEnd < 0 ? prose.size() : lineEnd) - lineStart);
        if (mayStartWithBlockMarker(line)) {
            const QStringList marker = leadingBlockMarker.firstCaptures(line.toString());
            if (!marker.isEmpty()) {
                out += science(prose.mid(done, lineStart - done));
                out += marker[0];
                done = lineStart + marker[0].size();
            }
        }
        lineStart = lineEnd < 0 ? -1 : lineEnd + 1;
    }
    out += science(prose.mid(done));
    return out;
}

// True when a decimal digit (as the patterns' \d sees it) starts at index i.
bool digitAt(const QString &text, qsizetype i)
{
    return i < text.size() && QChar::isDigit(Graphemes::first(QStringView(text).sliced(i)));
}

// Math spans are read by the math reader, everything between them by the
// prose rules; neither ever sees the other's text.
QString speakMathAndScience(const QString &text)
{
    if (!text.contains(u'$') && !text.contains(u'\\'))
        return speakProse(text, true);

    // A "$" directly before a digit is a price, not the opening of a
    // formula ("$5 or $10" is no formula "5 or "), unless it opens a whole
    // formula on its line that ends on a non-blank character and whose
    // closing "$" is not itself a price sign ("$10$", "$2x + 1 = 5$").
    static const Regex mathSpan(
        uR"(\$\$([\s\S]+?)\$\$|\\\[([\s\S]+?)\\\]|\\\(([\s\S]+?)\\\)|\$(?!\d)([^$\n]+?)\$|\$(\d[^$\n]*?(?<!\s))\$(?!\d))"_s);
    const QList<QStringList> spans = mathSpan.captures(text);
    if (spans.isEmpty())
        return speakProse(text, true);

    QString out;
    out.reserve(text.size() + 64);
    qsizetype end = 0;
    for (const QStringList &span : spans) {
        // Where the match was found: the first occurrence of its text after
        // the previous match, since the pattern looks at nothing outside its
        // match except for a digit-led formula, whose closing sign must not
        // be followed by a digit.
        qsizetype start = text.indexOf(span[0], end);
        if (!span[5].isEmpty()) {
            while (start >= 0 && digitAt(text, start + span[0].size()))
                start = text.indexOf(span[0], start + 1);
        }
        if (start < 0)
            break;
        out += speakProse(text.mid(end, start - end), end == 0 || text[end - 1] == u'\n');
        const QString &inlineMath = !span[4].isEmpty() ? span[4] : span[5];
        if (!inlineMath.isEmpty()) {
            out += SpeakableMath::speakMath(inlineMath);
        } else {
            const QString &display = !span[1].isEmpty() ? span[1] : !span[2].isEmpty() ? span[2] : span[3];
            out += u' ' + SpeakableMath::speakMath(display) + u' ';
        }
        end = start + span[0].size();
    }
    out += speakProse(text.mid(end), end == 0 || text[end - 1] == u'\n');
    return out;
}

QString removeEmphasis(QString text)
{
    static const Regex strongStars(uR"(\*\*(.+?)\*\*)"_s, Regex::AnchorsMatchLines);
    static const Regex strongUnderscores(uR"(__(.+?)__)"_s, Regex::AnchorsMatchLines);
    static const Regex stars(uR"(\*(\S(?:.*?\S)?)\*)"_s, Regex::AnchorsMatchLines);
    static const Regex underscores(uR"((?<!\w)_(\S(?:.*?\S)?)_(?!\w))"_s, Regex::AnchorsMatchLines);

    replaceWhere(text, u'*', strongStars, group1);
    replaceWhere(text, u"__"_s, strongUnderscores, group1);
    replaceWhere(text, u'*', stars, group1);
    replaceWhere(text, u'_', underscores, group1);
    return text;
}

QString applyPronunciations(QString text)
{
    for (const WordRewrite &rewrite : pronunciations())
        text = rewrite.apply(text);
    return text;
}

// True when collapsing white-space runs could change the line: a white-space
// character other than a plain space, or two spaces in a row.
bool hasLooseWhitespace(const QString &line)
{
    bool previousSpace = false;
    for (const QChar ch : line) {
        const bool space = ch.isSpace();
        if (space && (ch != u' ' || previousSpace))
            return true;
        previousSpace = space;
    }
    return false;
}

// Strips heading, quote and bullet marks and joins the lines into one run of
// sentences, so a list or a heading is still heard as separate sentences.
QString joinLines(const QString &text)
{
    static const Regex blockMarker(blockMarkerPattern(), Regex::AnchorsMatchLines);
    static const Regex whitespaceRun(uR"(\s+)"_s, Regex::AnchorsMatchLines);

    QStringList kept;
    for (QString line : text.split(u'\n')) {
        if (mayStartWithBlockMarker(line))
            line = blockMarker.replace(line, nothing);
        if (hasLooseWhitespace(line))
            line = whitespaceRun.replace(line, [](const QStringList &) { return u" "_s; });
        line = trimmedOfSpacesAndTabs(line);
        if (!line.isEmpty())
            kept.append(line);
    }
    for (qsizetype i = 0; i + 1 < kept.size(); ++i) {
        static const QString closing = u".?!:;,"_s;
        if (!closing.contains(kept[i].back()))
            kept[i] += u'.';
    }
    return kept.join(u' ');
}

} // namespace

QString SpeechTextNormalizer::speakable(const QString &text)
{
    QString out = removeCodeImagesAndLinks(text);
    out = speakMathAndScience(out);
    // Again over the whole text: catches the carets the prose rules wrote
    // for superscript characters.
    out = SpeakableMath::speakPowers(out);
    out = removeEmphasis(out);
    out = applyPronunciations(out);
    return joinLines(out);
}

} // namespace kolu
