/*
 * Turns each event of a streamed answer into text pieces and keeps the latest token counts and
 * finish reason. read() checks for an error and a blocked prompt first, then stores the usage,
 * then walks the candidates, so a refusing finish reason still leaves that event's counts in
 * `usage`. finish() must come last: it passes any event the parser still held through read() and
 * then demands a finish reason.
 */
#include "Cloud/GeminiStreamDecoder.h"

#include "Cloud/AnthropicError.h"
#include "Cloud/GeminiLanguageModel.h"
#include "Cloud/JsonFields.h"
#include "Models/Saturating.h"

#include <QJsonDocument>

#include <climits>

using namespace Qt::StringLiterals;

namespace kolu {
const QSet<QString> &GeminiStreamDecoder::refusals()
{
    // A reason not listed here, such as "STOP", is recorded as an ordinary end.
    static const QSet<QString> reasons{u"SAFETY"_s, u"PROHIBITED_CONTENT"_s, u"BLOCKLIST"_s,
                                       u"SPII"_s,   u"RECITATION"_s,         u"IMAGE_SAFETY"_s};
    return reasons;
}

QStringList GeminiStreamDecoder::read(const ServerSentEvent &event)
{
    const QString data = event.data.trimmed();
    // Neither form is a JSON object, so without this test both would throw below.
    if (data.isEmpty() || data == u"[DONE]")
        return {};
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw AnthropicError(AnthropicError::Kind::UnexpectedResponse);
    const QJsonObject object = document.object();

    if (const auto error = JsonFields::object(object, "error"_L1)) {
        // An error without a code counts as 500 and so maps to Unavailable. A code outside the int
        // range becomes 0, since a plain cast could wrap it into a real status: 4294967697 would
        // turn into 401.
        const qint64 code = JsonFields::integer(*error, "code"_L1).value_or(500);
        const int status = code >= INT_MIN && code <= INT_MAX ? int(code) : 0;
        throw GeminiLanguageModel::error(status, data.toUtf8());
    }
    // The presence of the key decides, whatever its value.
    if (const auto feedback = JsonFields::object(object, "promptFeedback"_L1);
        feedback && feedback->contains("blockReason"_L1))
        throw AnthropicError(AnthropicError::Kind::Refused);

    // Counts replace earlier ones and are not added up. Output is recomputed whole, with a missing
    // part as 0: 25 candidate and 40 thought tokens give 65. Input and cached counts keep their
    // last value when an event omits them.
    if (const auto metadata = JsonFields::object(object, "usageMetadata"_L1)) {
        if (const auto prompt = JsonFields::integer(*metadata, "promptTokenCount"_L1))
            usage.input = *prompt;
        // Counts come from the network: a sum past 2^63 saturates.
        usage.output = saturatingAdd(JsonFields::integer(*metadata, "candidatesTokenCount"_L1).value_or(0),
                                     JsonFields::integer(*metadata, "thoughtsTokenCount"_L1).value_or(0));
        if (const auto cached = JsonFields::integer(*metadata, "cachedContentTokenCount"_L1))
            usage.cacheRead = *cached;
    }

    QStringList pieces;
    for (const QJsonObject &candidate : JsonFields::objects(object, "candidates"_L1).value_or(QList<QJsonObject>())) {
        const auto content = JsonFields::object(candidate, "content"_L1);
        const auto parts = content ? JsonFields::objects(*content, "parts"_L1) : std::nullopt;
        for (const QJsonObject &part : parts.value_or(QList<QJsonObject>())) {
            // Only a JSON true marks a thought; a part with the field missing or null counts as
            // answer text.
            if (part.value("thought"_L1) == QJsonValue(true))
                continue;
            if (const auto text = JsonFields::string(part, "text"_L1); text && !text->isEmpty())
                pieces.append(*text);
        }
        if (const auto reason = JsonFields::string(candidate, "finishReason"_L1)) {
            // The throw also drops the pieces already gathered from this event.
            if (refusals().contains(*reason))
                throw AnthropicError(AnthropicError::Kind::Refused);
            finishReason = reason;
        }
    }
    return pieces;
}

QStringList GeminiStreamDecoder::finish()
{
    QStringList pieces;
    if (const std::optional<ServerSentEvent> event = parser.finish())
        pieces = read(*event);
    // Checked after the held event is read, because that event may be the one that brings the
    // reason.
    if (!finishReason)
        throw AnthropicError(AnthropicError::Kind::Interrupted);
    return pieces;
}

} // namespace kolu
