#pragma once

#include "Cloud/CloudUsage.h"
#include "Cloud/InferenceResponse.h"
#include "Cloud/ServerSentEventParser.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kolu {

// Turns the server-sent events of one streamed answer in the cloud messages
// format into text pieces and the answer's facts. The client feeds the body
// to `parser`, passes each event to handle() and calls finish() at the end;
// everything gathered before an error stays in the fields for the partial
// response.
struct AnthropicStreamDecoder {
    QString text;
    QString requestedModel;
    std::optional<QString> servedModel;
    bool usedFallback = false; // once set, never cleared
    std::optional<QString> stopReason;
    std::optional<QString> refusalCategory; // of a refusal or of a fallback's trigger
    CloudUsage usage;
    std::optional<QList<CloudIteration>> iterations;
    std::optional<QString> streamErrorType;
    bool isComplete = false; // "message_stop" arrived
    ServerSentEventParser parser;

    explicit AnthropicStreamDecoder(QString requestedModel);

    // The text piece this event carries, if any. Throws AnthropicError for
    // data that is not a JSON object, an "error" event, or a refusal.
    std::optional<QString> handle(const ServerSentEvent &event);
    // Handles an event still held by the parser, then throws `refused` or
    // `interrupted` unless the answer completed.
    void finish();

    [[nodiscard]] InferenceResponse response(std::optional<QString> requestID = std::nullopt) const;

private:
    void readUsage(const std::optional<QJsonObject> &usageObject);
    void readIterations(const std::optional<QList<QJsonObject>> &list);
};

} // namespace kolu
