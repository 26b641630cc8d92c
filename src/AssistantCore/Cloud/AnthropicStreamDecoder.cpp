/*
 * Decodes one streamed answer event by event. handle() dispatches on the "type" in the event's
 * JSON, returns text pieces as they come and stores the model, usage, stop reason and fallback
 * facts in the fields. finish() drains the parser and decides whether the answer counts as
 * complete. Because the facts are stored before an exception leaves handle(), response() can still
 * be called after a failure to get what had arrived.
 */
#include "Cloud/AnthropicStreamDecoder.h"

#include "Cloud/AnthropicError.h"
#include "Cloud/JsonFields.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace kolu {

AnthropicStreamDecoder::AnthropicStreamDecoder(QString requestedModel)
    : requestedModel(std::move(requestedModel))
{
}

std::optional<QString> AnthropicStreamDecoder::handle(const ServerSentEvent &event)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(event.data.toUtf8(), &parseError);
    // Stricter than the checks below: broken JSON ends the answer, while a missing or unknown type
    // is merely ignored.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        throw AnthropicError(AnthropicError::Kind::UnexpectedResponse);
    const QJsonObject object = document.object();

    const std::optional<QString> type = JsonFields::string(object, "type"_L1);
    if (!type)
        return std::nullopt;

    if (*type == u"message_start") {
        const QJsonObject message = JsonFields::object(object, "message"_L1).value_or(QJsonObject());
        if (const auto model = JsonFields::string(message, "model"_L1)) {
            servedModel = model;
            // An exact comparison, so a served name that differs in any way from the requested one
            // counts as a fallback.
            if (*model != requestedModel)
                usedFallback = true;
        }
        readUsage(JsonFields::object(message, "usage"_L1));
        return std::nullopt;
    }

    if (*type == u"content_block_start") {
        const QJsonObject block = JsonFields::object(object, "content_block"_L1).value_or(QJsonObject());
        // An absent type also compares unequal to the string, so blocks without one are skipped
        // along with ordinary ones.
        if (JsonFields::string(block, "type"_L1) != u"fallback"_s)
            return std::nullopt;
        const auto to = JsonFields::object(block, "to"_L1);
        const auto model = to ? JsonFields::string(*to, "model"_L1) : std::nullopt;
        // Without a target model the block changes nothing: neither the flag nor the category is
        // set.
        if (!model)
            return std::nullopt;
        servedModel = model;
        usedFallback = true;
        if (const auto trigger = JsonFields::object(block, "trigger"_L1)) {
            if (const auto category = JsonFields::string(*trigger, "category"_L1))
                refusalCategory = category;
        }
        return std::nullopt;
    }

    if (*type == u"content_block_delta") {
        const QJsonObject delta = JsonFields::object(object, "delta"_L1).value_or(QJsonObject());
        if (JsonFields::string(delta, "type"_L1) != u"text_delta"_s)
            return std::nullopt;
        const auto piece = JsonFields::string(delta, "text"_L1);
        if (!piece || piece->isEmpty())
            return std::nullopt;
        // The piece is both appended and returned, so `text` equals all returned pieces joined,
        // plus one that finish() may take in.
        text += *piece;
        return piece;
    }

    if (*type == u"message_delta") {
        const QJsonObject delta = JsonFields::object(object, "delta"_L1).value_or(QJsonObject());
        if (const auto reason = JsonFields::string(delta, "stop_reason"_L1))
            stopReason = reason;
        // The details are looked for inside the delta first and beside it second; the first object
        // found is used, even if it has no category.
        auto details = JsonFields::object(delta, "stop_details"_L1);
        if (!details)
            details = JsonFields::object(object, "stop_details"_L1);
        if (details) {
            if (const auto category = JsonFields::string(*details, "category"_L1))
                refusalCategory = category;
        }
        const auto usageObject = JsonFields::object(object, "usage"_L1);
        // Usage and iterations are read before the refusal check below, so a refused answer still
        // has its tokens on record for pricing.
        readUsage(usageObject);
        readIterations(usageObject ? JsonFields::objects(*usageObject, "iterations"_L1) : std::nullopt);
        if (stopReason == u"refusal"_s)
            throw AnthropicError(AnthropicError::Kind::Refused);
        return std::nullopt;
    }

    if (*type == u"message_stop") {
        isComplete = true;
        return std::nullopt;
    }

    if (*type == u"error") {
        const auto error = JsonFields::object(object, "error"_L1);
        const QString errorType =
            (error ? JsonFields::string(*error, "type"_L1) : std::nullopt).value_or(u"unknown"_s);
        // Stored before the throw so that the raw type survives in the fields next to the error
        // made from it.
        streamErrorType = errorType;
        throw AnthropicError::fromStreamErrorType(errorType);
    }

    return std::nullopt;
}

void AnthropicStreamDecoder::finish()
{
    // A piece from this last event is already in `text`; nobody is left to
    // hand it to.
    if (const auto event = parser.finish())
        (void)handle(*event);
    // Tested before completeness, so a refusal is reported as refused rather than interrupted. The
    // stop reason stays set after handle() throws, so calling finish() afterwards throws the same
    // kind again.
    if (stopReason == u"refusal"_s)
        throw AnthropicError(AnthropicError::Kind::Refused);
    // Text alone is not proof of an end: a stream that closes after some pieces but before
    // "message_stop" is interrupted.
    if (!isComplete)
        throw AnthropicError(AnthropicError::Kind::Interrupted);
}

InferenceResponse AnthropicStreamDecoder::response(std::optional<QString> requestID) const
{
    return {text, stopReason, refusalCategory, usage, iterations, servedModel, usedFallback, std::move(requestID)};
}

void AnthropicStreamDecoder::readUsage(const std::optional<QJsonObject> &usageObject)
{
    if (usageObject)
        usage.update(*usageObject);
}

void AnthropicStreamDecoder::readIterations(const std::optional<QList<QJsonObject>> &list)
{
    // A report without a list leaves an earlier list in place; a new list, even an empty one,
    // replaces it whole.
    if (!list)
        return;
    QList<CloudIteration> read;
    read.reserve(list->size());
    for (const QJsonObject &element : *list)
        read.append(CloudIteration::fromJson(element));
    // A second sign of a fallback, independent of the model names and of a fallback block in the
    // stream.
    if (std::any_of(read.cbegin(), read.cend(), [](const CloudIteration &i) { return i.type == u"fallback_message"; }))
        usedFallback = true;
    iterations = std::move(read);
}

} // namespace kolu
