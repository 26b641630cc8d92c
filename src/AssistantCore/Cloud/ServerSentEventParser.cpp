#include "Cloud/ServerSentEventParser.h"

#include "Cloud/LossyUtf8.h"

namespace kolu {

std::optional<ServerSentEvent> ServerSentEventParser::feed(char byte)
{
    if (byte != '\n') {
        m_line.append(byte);
        return std::nullopt;
    }
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    return endLine();
}

QList<ServerSentEvent> ServerSentEventParser::feed(QByteArrayView bytes)
{
    QList<ServerSentEvent> events;
    for (const char byte : bytes) {
        if (auto event = feed(byte))
            events.append(std::move(*event));
    }
    return events;
}

std::optional<ServerSentEvent> ServerSentEventParser::finish()
{
    // An unterminated last line is taken as it stands (no CR is dropped:
    // only a line feed ends a line). A non-empty line never dispatches, so
    // the event comes from the dispatch below.
    if (!m_line.isEmpty())
        (void)endLine();
    return dispatch();
}

std::optional<ServerSentEvent> ServerSentEventParser::endLine()
{
    // Decoding whole lines keeps a character split across reads intact.
    const QString text = decodeUtf8Lossy(m_line);
    m_line.resize(0);
    return process(text);
}

std::optional<ServerSentEvent> ServerSentEventParser::process(const QString &line)
{
    if (line.isEmpty())
        return dispatch();
    if (line.startsWith(u':'))
        return std::nullopt;
    const qsizetype colon = line.indexOf(u':');
    const QStringView field = colon < 0 ? QStringView(line) : QStringView(line).left(colon);
    QStringView value = colon < 0 ? QStringView() : QStringView(line).mid(colon + 1);
    if (value.startsWith(u' '))
        value = value.mid(1);
    if (field == u"event")
        m_name = value.toString();
    else if (field == u"data")
        m_data.append(value.toString());
    return std::nullopt;
}

std::optional<ServerSentEvent> ServerSentEventParser::dispatch()
{
    std::optional<ServerSentEvent> event;
    if (!m_data.isEmpty())
        event = ServerSentEvent{m_name, m_data.join(u'\n')};
    m_name.reset();
    m_data.clear();
    return event;
}

} // namespace kolu
