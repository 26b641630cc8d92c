/*
 * Builds the HTTP request for one streamed answer. body() turns the choice, the system text and
 * the conversation into JSON, and make() serialises that and adds the credential and format
 * headers. normalized() is a separate step that neither of them calls, so a caller that wants a
 * cleaned conversation has to run it first.
 */
#include "Cloud/AnthropicRequest.h"

#include <QJsonArray>
#include <QJsonDocument>


using namespace Qt::StringLiterals;

namespace kolu::AnthropicRequest {
HttpRequest make(const QUrl &endpoint, const QString &apiKey, const CloudChoice &choice, const QString &system,
                 const ChatMessages &messages, qint64 maxTokens, double timeout)
{
    HttpRequest http = HttpRequest::make("POST", endpoint, timeout,
                                         QJsonDocument(body(choice, system, messages, maxTokens)).toJson(QJsonDocument::Compact));
    QNetworkRequest &request = http.request;
    request.setRawHeader("x-api-key", apiKey.toUtf8());
    request.setRawHeader("anthropic-version", QByteArray(apiVersion.data(), apiVersion.size()));
    request.setRawHeader("anthropic-beta", QByteArray(fallbackBeta.data(), fallbackBeta.size()));
    request.setRawHeader("content-type", "application/json");
    request.setRawHeader("accept", "text/event-stream");
    return http;
}

QJsonObject body(const CloudChoice &choice, const QString &system, const ChatMessages &messages, qint64 maxTokens)
{
    // Pricing validates the choice in the same way, so a fast flag dropped here is not charged for
    // either.
    const CloudChoice valid = choice.validated();

    QJsonArray wireMessages;
    for (const ChatMessage &message : messages)
        wireMessages.append(QJsonObject{{u"role"_s, toString(message.role)}, {u"content"_s, message.text}});

    // The system block is sent even when empty so that the cached prefix
    // always has the same shape.
    const QJsonObject systemBlock{{u"type"_s, u"text"_s},
                                  {u"text"_s, system},
                                  {u"cache_control"_s, QJsonObject{{u"type"_s, u"ephemeral"_s}}}};

    QJsonObject out{
        {u"model"_s, valid.model},
        {u"stream"_s, true},
        {u"max_tokens"_s, maxTokens},
        {u"system"_s, QJsonArray{systemBlock}},
        {u"messages"_s, wireMessages},
        {u"output_config"_s, QJsonObject{{u"effort"_s, toString(valid.effort)}}},
        {u"fallbacks"_s, u"default"_s},
    };
    if (valid.fast)
        out.insert(u"speed"_s, u"fast"_s);
    if (valid.thinkingOff) {
        // The type string comes from the catalog because it belongs to the model; without it the
        // field is left out of the body.
        if (const auto model = valid.catalogModel(); model && model->skipThinkingType)
            out.insert(u"thinking"_s, QJsonObject{{u"type"_s, *model->skipThinkingType}});
    }
    return out;
}

ChatMessages normalized(const ChatMessages &messages)
{
    ChatMessages out;
    for (const ChatMessage &message : messages) {
        const QString text = message.text.trimmed();
        // Skipped before the roles are compared, so a blank message does not separate its
        // neighbours: user "a", assistant " ", user "b" becomes one user message "a", blank line,
        // "b".
        if (text.isEmpty())
            continue;
        // Holds until the first message is kept, so a result that is not empty never starts with
        // the assistant.
        if (out.isEmpty() && message.role == ChatMessage::Role::Assistant)
            continue;
        if (!out.isEmpty() && out.last().role == message.role)
            out.last().text += u"\n\n"_s + text;
        else
            out.append(ChatMessage(message.role, text));
    }
    return out;
}

} // namespace kolu::AnthropicRequest
