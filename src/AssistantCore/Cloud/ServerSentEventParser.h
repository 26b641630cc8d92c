#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kolu {

// One dispatched event of a text/event-stream body.
struct ServerSentEvent {
    std::optional<QString> event; // the last "event" field's value
    QString data;                 // the "data" values joined with "\n"

    bool operator==(const ServerSentEvent &) const = default;
};

// Reads a text/event-stream body byte by byte as it arrives. Only "event",
// "data" and comments are understood; only a line feed ends a line (one CR
// before it is dropped). Never fails. Copying it copies the parse state.
class ServerSentEventParser {
public:
    // The event this byte completed, if any.
    std::optional<ServerSentEvent> feed(char byte);
    // The events these bytes completed, in order.
    QList<ServerSentEvent> feed(QByteArrayView bytes);
    // Call once when the body has ended: takes an unterminated last line and
    // returns the event still being built. Leaves the parser empty for reuse.
    std::optional<ServerSentEvent> finish();

private:
    std::optional<ServerSentEvent> endLine();
    std::optional<ServerSentEvent> process(const QString &line);
    std::optional<ServerSentEvent> dispatch();

    QByteArray m_line; // without its terminator; keeps its capacity between lines
    std::optional<QString> m_name;
    QStringList m_data;
};

} // namespace kolu
