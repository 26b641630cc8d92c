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
                output += QStringView(m_buffer).left(m_buffer.size() - held);
                m_buffer = m_buffer.right(held);
                break;
            }
            output += QStringView(m_buffer).left(open);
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
        m_trimLeading = true;
    }
    return release(std::move(output));
}

QString ThinkingFilter::flush()
{
    QString result = m_thinking ? QString() : release(m_buffer);
    m_buffer.clear();
    return result;
}

QString ThinkingFilter::release(QString output)
{
    if (m_trimLeading) {
        qsizetype start = 0;
        while (start < output.size() && output[start].isSpace())
            ++start;
        output.remove(0, start);
        if (!output.isEmpty())
            m_trimLeading = false;
    }
    return output;
}

} // namespace kolu
