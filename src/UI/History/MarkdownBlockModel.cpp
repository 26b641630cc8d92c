/*
 * Turns the markdown source of one answer into list rows for QML. setSource strips the math
 * delimiters, parses the whole text, pairs each block with its styled HTML and lets syncRows bring
 * m_blocks in line, which also reports the row changes. data then only reads m_blocks and parses
 * nothing.
 */
#include "UI/History/MarkdownBlockModel.h"

#include <QDesktopServices>
#include <QUrl>

namespace kolu {

MarkdownBlockModel::MarkdownBlockModel(QObject *parent)
    : RowSyncModel(parent)
{
}

int MarkdownBlockModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant MarkdownBlockModel::data(const QModelIndex &index, int role) const
{
    // Also turns down a row past the end, so the at() below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row &row = m_blocks.at(index.row());
    switch (role) {
    case KindRole:
        return kindName(row.block.kind);
    case LevelRole:
        return row.block.level;
    case NumberRole:
        return row.block.number;
    case TextRole:
        return row.block.text;
    case HtmlRole:
        return row.html;
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkdownBlockModel::roleNames() const
{
    return {{KindRole, "kind"}, {LevelRole, "level"}, {NumberRole, "number"}, {TextRole, "text"}, {HtmlRole, "html"}};
}

void MarkdownBlockModel::setSource(const QString &source)
{
    if (source == m_source)
        return;
    m_source = source;

    QList<Row> rows;
    const QList<MarkdownBlock> blocks = MarkdownText::parse(MarkdownText::plainMath(source));
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const MarkdownBlock &block = blocks.at(i);
        const bool styled = block.kind != MarkdownBlock::Kind::Code;
        QString html;
        // Old HTML is matched by position and text, not by kind, because inlineHtml depends on the
        // text alone. It wraps even an empty text in a span, so empty HTML marks a code row, which
        // has nothing to reuse if that row becomes a paragraph.
        if (!styled)
            html.clear();
        else if (i < m_blocks.size() && !m_blocks.at(i).html.isEmpty() && m_blocks.at(i).block.text == block.text)
            html = m_blocks.at(i).html; // while an answer streams, only its last block grows
        else
            html = MarkdownText::inlineHtml(block.text);
        rows.append({block, html});
    }

    // Taken first because syncRows edits m_blocks itself. When "a", blank line, "b" grows to end
    // in "bc", row 1 alone reports a change and the count stays 2.
    const qsizetype before = m_blocks.size();
    syncRows(m_blocks, rows);
    if (m_blocks.size() != before)
        emit countChanged();
    emit sourceChanged();
}

bool MarkdownBlockModel::openLink(const QString &link)
{
    // Strict parsing makes a malformed link invalid instead of repairing it, and isOpenable then
    // refuses it.
    const QUrl url(link, QUrl::StrictMode);
    if (!MarkdownText::isOpenable(url))
        return false;
    return QDesktopServices::openUrl(url);
}

QString MarkdownBlockModel::kindName(MarkdownBlock::Kind kind)
{
    switch (kind) {
    case MarkdownBlock::Kind::Paragraph:
        return QStringLiteral("paragraph");
    case MarkdownBlock::Kind::Heading:
        return QStringLiteral("heading");
    case MarkdownBlock::Kind::Bullet:
        return QStringLiteral("bullet");
    case MarkdownBlock::Kind::Numbered:
        return QStringLiteral("numbered");
    case MarkdownBlock::Kind::Code:
        return QStringLiteral("code");
    }
    return {};
}

} // namespace kolu
