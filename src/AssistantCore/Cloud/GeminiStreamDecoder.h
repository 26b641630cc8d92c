#pragma once

#include "Cloud/CloudUsage.h"
#include "Cloud/ServerSentEventParser.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace kolu {

// Reads the server-sent events of one streamed generate-content answer. The
// model feeds the body to `parser`, passes each event to read() and calls
// finish() once the body has ended.
struct GeminiStreamDecoder {
    ServerSentEventParser parser;
    CloudUsage usage;
    std::optional<QString> finishReason; // the latest one seen

    // Finish reasons that mean the provider would not answer.
    [[nodiscard]] static const QSet<QString> &refusals();

    // The text pieces of one event, thought parts left out (reasoning is
    // never spoken). Throws AnthropicError: unexpectedResponse for data that
    // is not a JSON object, the mapped code of an in-stream error, refused
    // for a blocked prompt or a refusing finish reason.
    QStringList read(const ServerSentEvent &event);
    // Reads an event the parser still held, then throws interrupted unless
    // a finish reason arrived.
    QStringList finish();
};

} // namespace kolu
