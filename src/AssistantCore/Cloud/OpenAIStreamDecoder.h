#pragma once

#include "Cloud/CloudUsage.h"
#include "Cloud/ServerSentEventParser.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kolu {

// Reads the typed server-sent events of one streamed responses answer. The
// model feeds the body to `parser` and passes each event to read(); at the
// end of the body an answer without a completion event was cut off.
struct OpenAIStreamDecoder {
    ServerSentEventParser parser;
    CloudUsage usage;
    bool finished = false; // a completion event has arrived

    // The text delta this event carries (an empty one too), if any. Throws
    // AnthropicError: unexpectedResponse for data that is not a JSON object,
    // refused for refusal events and a content-filtered answer, the mapped
    // code of "error" and "response.failed" events.
    std::optional<QString> read(const ServerSentEvent &event);
    // Takes the counts of a response object's "usage", where present.
    void readUsage(const std::optional<QJsonObject> &response);
};

} // namespace kolu
