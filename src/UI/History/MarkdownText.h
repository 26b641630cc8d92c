#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace kolu {

// One block of an answer's light markdown.
struct MarkdownBlock {
    enum class Kind { Paragraph, Heading, Bullet, Numbered, Code };

    Kind kind = Kind::Paragraph;
    QString text;   // the block's text; code keeps its lines and indentation
    int level = 0;  // headings: 1 or 2
    QString number; // numbered items: the number as written

    bool operator==(const MarkdownBlock &) const = default;
};

// The small markdown subset that answers are written in: fenced code,
// two heading sizes, bullet and numbered items and paragraphs, with inline
// emphasis, code spans and links. Answer text is never trusted: every
// character of it reaches the views escaped, and only http(s) links open.
namespace MarkdownText {

// Removes the TeX math delimiters \( \) \[ \] $$ and every $, so that
// formulas read as plain text. Runs on the whole answer, code included.
[[nodiscard]] QString plainMath(const QString &source);

// The blocks of the source in order; one pass over its lines.
[[nodiscard]] QList<MarkdownBlock> parse(const QString &source);

// One block's text with its inline styling, as rich text of our own: the
// text is escaped, and the only markup is bold, italic, strike-through,
// code spans and links to http(s) addresses. Block syntax is not read.
[[nodiscard]] QString inlineHtml(const QString &text);

// Whether a link in an answer may be opened: http and https only.
[[nodiscard]] bool isOpenable(const QUrl &url);

} // namespace MarkdownText

} // namespace kolu
