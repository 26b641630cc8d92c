#include "LocalLLM/StreamingDetokenizer.h"

namespace kolu {

std::optional<QString> StreamingDetokenizer::next()
{
    const QString text = m_tokenizer.decode(m_segment, false);
    // An unfinished character decodes as U+FFFD at the end: wait for more.
    if (text.endsWith(QChar(QChar::ReplacementCharacter)) || text.size() <= m_text.size())
        return std::nullopt;
    QString piece = text.mid(m_text.size());
    if (text.endsWith(u'\n')) {
        // Decoding restarts after a line break so each step stays short.
        m_segment.clear();
        m_text.clear();
    } else {
        m_text = text;
    }
    return piece;
}

} // namespace kolu
