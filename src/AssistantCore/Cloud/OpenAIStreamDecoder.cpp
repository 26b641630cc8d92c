/*
 * Turns each parsed server-sent event into a text delta, a recorded state change or a thrown
 * error. Deltas go straight back to the caller, while token counts and the finished flag gather in
 * the struct across calls to read(). For completed and incomplete answers readUsage() runs before
 * any throw, so a content-filtered answer still leaves its counts behind.
 */
#include "Cloud/OpenAIStreamDecoder.h"

#include "Cloud/AnthropicError.h"
#include "Cloud/JsonFields.h"
#include "Cloud/OpenAILanguageModel.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace kolu {

std::optional<QString> OpenAIStreamDecoder::read(const ServerSentEvent &event)
{
    const QString data = event.data.trimmed();
    // The "[DONE]" sentinel is not JSON, so it has to be caught before parsing; it does not set
    // `finished`.
    if (data.isEmpty() || data == u"[DONE]")
        return std::nullopt;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw AnthropicError(AnthropicError::Kind::UnexpectedResponse);
    const QJsonObject object = document.object();

    const std::optional<QJsonObject> response = JsonFields::object(object, "response"_L1);
    // The JSON "type" wins; the event field's name is used only when that is absent.
    const QString type = JsonFields::string(object, "type"_L1).value_or(event.event.value_or(QString()));

    if (type == u"response.output_text.delta")
        return JsonFields::string(object, "delta"_L1);
    if (type == u"response.refusal.delta" || type == u"response.refusal.done")
        throw AnthropicError(AnthropicError::Kind::Refused);
    if (type == u"response.completed") {
        readUsage(response);
        finished = true;
    } else if (type == u"response.incomplete") {
        readUsage(response);
        const auto details = response ? JsonFields::object(*response, "incomplete_details"_L1) : std::nullopt;
        // A missing reason compares unequal, so it ends the answer normally, like any reason other
        // than "content_filter".
        if (details && JsonFields::string(*details, "reason"_L1) == u"content_filter"_s)
            throw AnthropicError(AnthropicError::Kind::Refused);
        finished = true;
    } else if (type == u"response.failed") {
        const auto error = response ? JsonFields::object(*response, "error"_L1) : std::nullopt;
        throw OpenAILanguageModel::error(error ? JsonFields::string(*error, "code"_L1) : std::nullopt);
    } else if (type == u"error") {
        throw OpenAILanguageModel::error(JsonFields::string(object, "code"_L1));
    }
    // Unrecognised event types are skipped, not treated as errors.
    return std::nullopt;
}

void OpenAIStreamDecoder::readUsage(const std::optional<QJsonObject> &response)
{
    const auto counts = response ? JsonFields::object(*response, "usage"_L1) : std::nullopt;
    if (!counts)
        return;
    // Counts replace earlier ones rather than adding up, and an absent count leaves the old value.
    if (const auto input = JsonFields::integer(*counts, "input_tokens"_L1))
        usage.input = *input;
    if (const auto output = JsonFields::integer(*counts, "output_tokens"_L1))
        usage.output = *output;
    const auto details = JsonFields::object(*counts, "input_tokens_details"_L1);
    if (const auto cached = details ? JsonFields::integer(*details, "cached_tokens"_L1) : std::nullopt)
        usage.cacheRead = *cached;
}

} // namespace kolu
