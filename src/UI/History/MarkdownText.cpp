#include "UI/History/MarkdownText.h"

#include "Text/Trim.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <unicode/uchar.h>

#include <algorithm>
#include <optional>

namespace kolu {

namespace {

// Spaces, tabs and the other horizontal spaces of Unicode; line breaks (a
// carriage return included) are content.
bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Any character with a Unicode numeric value: "٣" and "五" count as well as "3".
bool isAllNumeric(QStringView text)
{
    const QList<uint> codePoints = text.toUcs4();
    return std::all_of(codePoints.cbegin(), codePoints.cend(), [](uint c) {
        return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    });
}

// The numbered-item split of a trimmed line: the text before the first "."
// when it is all numeric and ". " follows it.
std::optional<qsizetype> numberedDot(QStringView trimmed)
{
    const qsizetype dot = trimmed.indexOf(u'.');
    if (dot <= 0 || dot + 1 >= trimmed.size() || trimmed[dot + 1] != u' ')
        return std::nullopt;
    if (!isAllNumeric(trimmed.first(dot)))
        return std::nullopt;
    return dot;
}

// --- Inline styling ---

// md4c's strike-through switch, which Qt hands on to it unchanged; Qt 6.4
// names it only as part of the whole GitHub dialect.
constexpr int markdownStrikethrough = 0x0200;

// Qt's reader slows down with the square of the styled runs in a line (a
// thousand runs take a tenth of a second), and answers are re-read at every
// streamed piece. Beyond these bounds a line is shown unstyled, as a line
// the reader could not take.
constexpr qsizetype styledLengthLimit = 20000;
constexpr qsizetype styledMarkLimit = 400;

bool fitsTheReader(QStringView line)
{
    if (line.size() > styledLengthLimit)
        return false;
    qsizetype marks = 0;
    for (QChar c : line) {
        if (c == u'*' || c == u'_' || c == u'`' || c == u'~' || c == u'[' || c == u'<')
            ++marks;
    }
    return marks <= styledMarkLimit;
}

// The markdown reader also knows block syntax; a block's text is one line,
// so only the way that line starts can turn it into another block. This
// escapes such a start, and nothing else.
QString guardBlockStart(const QString &line)
{
    if (line.isEmpty())
        return line;
    const QChar first = line.front();
    const auto spaceOrEndAt = [&](qsizetype i) { return i >= line.size() || line[i] == u' ' || line[i] == u'\t'; };
    const QString escaped = QLatin1Char('\\') + line;

    if (first == u'>')
        return escaped; // block quote
    if (first == u'#') {
        qsizetype n = 0;
        while (n < line.size() && line[n] == u'#')
            ++n;
        if (n <= 6 && spaceOrEndAt(n))
            return escaped; // heading
    }
    if ((first == u'-' || first == u'+' || first == u'*') && spaceOrEndAt(1))
        return escaped; // list item
    if (first == u'-' || first == u'*' || first == u'_') {
        // A line of three or more of the same mark (spaces between allowed) is a rule.
        qsizetype marks = 0;
        bool onlyMarks = true;
        for (QChar c : line) {
            if (c == first)
                ++marks;
            else if (c != u' ' && c != u'\t')
                onlyMarks = false;
        }
        if (onlyMarks && marks >= 3)
            return escaped;
    }
    if (line.startsWith(QLatin1String("~~~")))
        return escaped; // fence
    if (line.startsWith(QLatin1String("```"))) {
        qsizetype ticks = 0;
        while (ticks < line.size() && line[ticks] == u'`')
            ++ticks;
        if (line.indexOf(u'`', ticks) < 0)
            return escaped; // fence: its info string has no backtick
    }
    if (first.isDigit()) {
        qsizetype n = 0;
        while (n < line.size() && n < 10 && line[n] >= u'0' && line[n] <= u'9')
            ++n;
        if (n <= 9 && n < line.size() && (line[n] == u'.' || line[n] == u')') && spaceOrEndAt(n + 1))
            return line.first(n) + QLatin1Char('\\') + line.mid(n); // ordered list item
    }
    if (first == u'[') {
        // "[label]: address" would be taken as a link definition and vanish.
        const qsizetype close = line.indexOf(QLatin1String("]:"));
        if (close > 0)
            return escaped;
    }
    return line;
}

QString runHtml(const QTextFragment &fragment)
{
    const QTextCharFormat format = fragment.charFormat();
    QString html = fragment.text().toHtmlEscaped();
    // The document stands in line separators for soft breaks; keep them as spaces.
    html.replace(QChar::LineSeparator, u' ');
    if (format.fontFixedPitch())
        html = QStringLiteral("<code>%1</code>").arg(html);
    if (format.fontStrikeOut())
        html = QStringLiteral("<s>%1</s>").arg(html);
    if (format.fontItalic())
        html = QStringLiteral("<i>%1</i>").arg(html);
    if (format.fontWeight() >= QFont::DemiBold)
        html = QStringLiteral("<b>%1</b>").arg(html);
    if (format.isAnchor()) {
        const QString href = format.anchorHref();
        if (MarkdownText::isOpenable(QUrl(href)))
            html = QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), html);
    }
    return html;
}

} // namespace

QString MarkdownText::plainMath(const QString &source)
{
    QString text = source;
    for (const QLatin1String delimiter : {QLatin1String("\\("), QLatin1String("\\)"), QLatin1String("\\["),
                                          QLatin1String("\\]"), QLatin1String("$$"), QLatin1String("$")})
        text.remove(delimiter);
    return text;
}

QList<MarkdownBlock> MarkdownText::parse(const QString &source)
{
    QList<MarkdownBlock> blocks;
    QStringList paragraph;
    std::optional<QStringList> code;

    const auto flush = [&] {
        if (paragraph.isEmpty())
            return;
        blocks.append({MarkdownBlock::Kind::Paragraph, paragraph.join(u' ')});
        paragraph.clear();
    };

    const QStringList lines = source.split(u'\n');
    for (const QString &line : lines) {
        const QString trimmed = trimmedWhere(line, isHorizontalSpace);

        if (trimmed.startsWith(QLatin1String("```"))) {
            if (code) {
                blocks.append({MarkdownBlock::Kind::Code, code->join(u'\n')});
                code.reset();
            } else {
                flush();
                code.emplace();
            }
            continue;
        }
        if (code) {
            code->append(line);
            continue;
        }
        if (trimmed.isEmpty()) {
            flush();
            continue;
        }
        if (trimmed.front() == u'#') {
            qsizetype hashes = 0;
            while (hashes < trimmed.size() && trimmed[hashes] == u'#')
                ++hashes;
            if (hashes < trimmed.size() && trimmed[hashes] == u' ') {
                flush();
                blocks.append({MarkdownBlock::Kind::Heading, trimmed.mid(hashes + 1), hashes == 1 ? 1 : 2});
                continue;
            }
        }
        if (trimmed.startsWith(QLatin1String("- ")) || trimmed.startsWith(QLatin1String("* "))) {
            flush();
            blocks.append({MarkdownBlock::Kind::Bullet, trimmed.mid(2)});
            continue;
        }
        if (const std::optional<qsizetype> dot = numberedDot(trimmed)) {
            flush();
            blocks.append({MarkdownBlock::Kind::Numbered, trimmed.mid(*dot + 2), 0, trimmed.first(*dot)});
            continue;
        }
        paragraph.append(trimmed);
    }
    if (code)
        blocks.append({MarkdownBlock::Kind::Code, code->join(u'\n')});
    flush();
    return blocks;
}

QString MarkdownText::inlineHtml(const QString &text)
{
    // Leading and trailing blanks would be dropped or read as syntax by the
    // reader: they stay outside it, as written.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isHorizontalSpace(text[start]))
        ++start;
    while (end > start && isHorizontalSpace(text[end - 1]))
        --end;

    QString body;
    if (start < end && !fitsTheReader(QStringView(text).mid(start, end - start))) {
        body = text.mid(start, end - start).toHtmlEscaped();
    } else if (start < end) {
        QString line = text.mid(start, end - start);
        // A carriage return would end the reader's line and let the next
        // part start a block of its own.
        line.replace(u'\r', u' ');
        QTextDocument document;
        document.setMarkdown(guardBlockStart(line), QTextDocument::MarkdownFeatures(
                                                        QTextDocument::MarkdownNoHTML | markdownStrikethrough));
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            if (block != document.begin())
                body += u' ';
            for (auto it = block.begin(); !it.atEnd(); ++it)
                body += runHtml(it.fragment());
        }
    }
    return QStringLiteral("<span style=\"white-space:pre-wrap\">%1%2%3</span>")
        .arg(text.first(start).toHtmlEscaped(), body, text.mid(end).toHtmlEscaped());
}

bool MarkdownText::isOpenable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace kolu
