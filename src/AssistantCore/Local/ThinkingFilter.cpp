#include "Local/ThinkingFilter.h"

#include <algorithm>

namespace kolu {
namespace {

constexpr QLatin1StringView openTag("<think>");
constexpr QLatin1StringView closeTag("</think>");

// The length of the longest ending of text, shorter than tag, that begins the
// tag (0 when none). The tags are ASCII and begin with '<', which never joins
// the character before it, so counting UTF-16 units never splits a character.
qsizetype heldBackLength(const QString &text, QLatin1StringView tag)
{
    for (qsizetype n = std::min(tag.size() - 1, text.size()); n > 0; --n) {
        if (tag.startsWith(QStringView(text).right(n)))
            return n;
    }
    return 0;
}

} // namespace

QString ThinkingFilter::filter(const QString &piece)
{
    m_buffer += piece;
    QString output;
    for (;;) {
        if (!m_thinking) {
            const qsizetype open = m_buffer.indexOf(openTag);
            if (open < 0) {
                const qsizetype held = heldBackLength(m_buffer, openTag);
                show(QStringView(m_buffer).left(m_buffer.size() - held), output);
                m_buffer = m_buffer.right(held);
                break;
            }
            show(QStringView(m_buffer).left(open), output);
            m_buffer.remove(0, open + openTag.size());
            m_thinking = true;
        }
        const qsizetype close = m_buffer.indexOf(closeTag);
        if (close < 0) {
            m_buffer = m_buffer.right(heldBackLength(m_buffer, closeTag));
            break;
        }
        m_buffer.remove(0, close + closeTag.size());
        m_thinking = false;
        // A block between two stretches of answer keeps the white space that
        // follows it, as it would have been written without the block.
        m_trimLeading = !(m_closedBefore && m_shownSinceClose);
        m_closedBefore = true;
        m_shownSinceClose = false;
    }
    return output;
}

QString ThinkingFilter::flush()
{
    QString result;
    if (!m_thinking)
        show(m_buffer, result);
    m_buffer.clear();
    return result;
}

// Decided character by character in the order of the text, so the result
// never depends on where the pieces were cut.
void ThinkingFilter::show(QStringView text, QString &output)
{
    if (m_trimLeading) {
        qsizetype start = 0;
        while (start < text.size() && text[start].isSpace())
            ++start;
        text = text.mid(start);
        if (text.isEmpty())
            return;
        m_trimLeading = false;
    }
    if (!text.isEmpty())
        m_shownSinceClose = true;
    output += text;
}

} // namespace kolu
