#include "Text/DisplayTextHumanizer.h"

#include "Text/Regex.h"

namespace kolu {
namespace {

// Which kinds of touched characters a text holds; each step below is
// skipped when the characters it looks for are absent.
struct Presence {
    bool any = false;
    bool ellipsis = false;
    bool doubleQuote = false;
    bool singleQuote = false;
    bool dash = false;
};

Presence scan(const QString &text)
{
    Presence p;
    for (const QChar ch : text) {
        switch (ch.unicode()) {
        case u'\u2026':
            p.ellipsis = true;
            break;
        case u'\u201C': case u'\u201D': case u'\u201E': case u'\u00AB': case u'\u00BB':
            p.doubleQuote = true;
            break;
        case u'\u2018': case u'\u2019': case u'\u201A':
            p.singleQuote = true;
            break;
        case u'\u2013': case u'\u2014':
            p.dash = true;
            break;
        default:
            continue;
        }
        p.any = true;
    }
    return p;
}

QString replaceWith(const Regex &regex, const QString &text, const QString &replacement)
{
    return regex.replace(text, [&](const QStringList &) { return replacement; });
}

bool isDash(QChar ch)
{
    return ch == u'\u2013' || ch == u'\u2014';
}

bool isSpaceTabOrDash(QChar ch)
{
    return ch == u' ' || ch == u'\t' || isDash(ch);
}

// Wider than the regex's \s on purpose: a run taken too wide only hands the
// pattern more of the same text.
bool isWhiteSpaceOrDash(QChar ch)
{
    return ch.isSpace() || isDash(ch);
}

// The same result as regex.replace(text, with) for a pattern without anchors
// or lookaround whose every match lies within one maximal run of inRun
// characters holding a dash, plus up to `trailing` characters after the run.
// Only those stretches are searched: on a long answer the pattern would
// otherwise be tried at every space.
QString replaceInDashRuns(const QString &text, const Regex &regex, bool (*inRun)(QChar), qsizetype trailing,
                          const std::function<QString(const QStringList &)> &with)
{
    QString out;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isDash(text[i]))
            continue;
        qsizetype start = i;
        while (start > copied && inRun(text[start - 1]))
            --start;
        qsizetype end = i;
        while (end < text.size() && inRun(text[end]))
            ++end;
        end = std::min(end + trailing, text.size());
        out += QStringView(text).sliced(copied, start - copied);
        out += regex.replace(text.sliced(start, end - start), with);
        copied = end;
        i = end - 1;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).sliced(copied);
    return out;
}

} // namespace

QString DisplayTextHumanizer::humanize(const QString &text) const
{
    const Presence p = scan(text);
    if (!p.any)
        return text;

    // Multi-line mode everywhere, as for every text rule; only the list
    // marker rule depends on it.
    static const Regex doubleQuotes(QStringLiteral(R"([“”„«»])"), Regex::AnchorsMatchLines);
    static const Regex singleQuotes(QStringLiteral(R"([‘’‚])"), Regex::AnchorsMatchLines);
    static const Regex dashBetweenDigits(QStringLiteral(R"((\d)\s*[–—]\s*(\d))"), Regex::AnchorsMatchLines);
    static const Regex dashBeforePunctuation(QStringLiteral(R"(\s*[–—]+\s*([.!?,;:]))"), Regex::AnchorsMatchLines);
    static const Regex dashStartingLine(QStringLiteral(R"((?m)^([ \t]*)[–—][ \t]*)"), Regex::AnchorsMatchLines);
    static const Regex otherDashes(QStringLiteral(R"([ \t]*[–—]+[ \t]*)"), Regex::AnchorsMatchLines);
    static const Regex doubledComma(QStringLiteral(R"(,\s*,)"), Regex::AnchorsMatchLines);

    QString out = text;
    if (p.ellipsis)
        out.replace(u'\u2026', QStringLiteral("..."));
    if (p.doubleQuote)
        out = replaceWith(doubleQuotes, out, QStringLiteral("\""));
    if (p.singleQuote)
        out = replaceWith(singleQuotes, out, QStringLiteral("'"));
    if (p.dash) {
        out = dashBetweenDigits.replace(out, [](const QStringList &c) { return c[1] + u'-' + c[2]; });
        // A match is white space and dashes, then one punctuation mark.
        out = replaceInDashRuns(out, dashBeforePunctuation, isWhiteSpaceOrDash, 1,
                                [](const QStringList &c) { return c[1]; });
        out = dashStartingLine.replace(out, [](const QStringList &c) { return c[1] + QStringLiteral("- "); });
        out = replaceInDashRuns(out, otherDashes, isSpaceTabOrDash, 0,
                                [](const QStringList &) { return QStringLiteral(", "); });
    }
    // Runs whenever the slow path runs, not only after dashes: a doubled
    // comma already in the text collapses too.
    if (out.contains(u','))
        out = replaceWith(doubledComma, out, QStringLiteral(","));
    return out;
}

} // namespace kolu
