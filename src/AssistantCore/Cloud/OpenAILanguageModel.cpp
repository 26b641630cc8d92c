/*
 * Supplies the provider's half of a keyed answer: the request, the reading of its events and the
 * meaning of its errors. For each answer begin() asks for the current choice, validates it and
 * builds an object that holds the finished request and a fresh decoder. The base class sends that
 * request, passes the parsed events to read() and calls finish() once the body has ended. Error
 * codes and HTTP statuses are mapped separately onto the same error kinds.
 */
#include "Cloud/OpenAILanguageModel.h"

#include "Cloud/LossyUtf8.h"
#include "Cloud/OpenAICatalog.h"
#include "Cloud/OpenAIStreamDecoder.h"
#include "Models/SystemPrompt.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace kolu {
namespace {

// Shared by begin() and the public request(), so both give the same body and headers. The choice
// is used as it comes; begin() validates it beforehand, and a caller of request() has to do the
// same.
HttpRequest makeRequest(const KeyedCloudModel::Setup &setup, const ChatMessages &messages,
                        const ResponseFormat &format, const OpenAIChoice &choice, const QString &key)
{
    // Only the conversation goes in here, in its own order; the system prompt travels apart from
    // it as the instructions.
    QJsonArray input;
    for (const ChatMessage &message : messages)
        input.append(QJsonObject{{u"role"_s, toString(message.role)}, {u"content"_s, message.text}});
    const QJsonObject body{
        {u"model"_s, choice.model},
        {u"instructions"_s, SystemPrompt::compose(setup.persona, setup.settings.systemPrompt, format)},
        {u"input"_s, input},
        {u"stream"_s, true},
        {u"store"_s, false},
        {u"max_output_tokens"_s, setup.settings.maxTokens},
        {u"reasoning"_s, QJsonObject{{u"effort"_s, toString(choice.effort)}}},
    };

    HttpRequest http = HttpRequest::make("POST", appendingPath(setup.endpoint, u"v1/responses"_s),
                                         setup.requestTimeout, QJsonDocument(body).toJson(QJsonDocument::Compact));
    http.request.setRawHeader("Content-Type", "application/json");
    // The key is not filtered here. answer() tests it for control characters before it calls
    // begin(), and a caller of request() must bring one that fits a header.
    http.request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    return http;
}

// The decoder gathers the usage and the finished flag over the whole stream, so one object serves
// one answer.
class OpenAIAnswer final : public KeyedCloudModel::Answer {
public:
    OpenAIAnswer(OpenAIChoice choice, HttpRequest http) : m_choice(std::move(choice)), m_http(std::move(http)) {}

    const QString &model() const override { return m_choice.model; }
    const HttpRequest &request() const override { return m_http; }
    AnthropicError rejection(int status, const QByteArray &body) const override
    {
        return OpenAILanguageModel::error(status, body);
    }
    ServerSentEventParser &parser() override { return m_decoder.parser; }
    void read(const ServerSentEvent &event, const Yield &yield) override
    {
        // An event that gives no text yields nothing, not an empty piece.
        if (const std::optional<QString> piece = m_decoder.read(event))
            yield(*piece);
    }
    // A delta in an event without its closing blank line still counts, even
    // when the answer then turns out to be cut off.
    void finish(const Yield &yield) override
    {
        // The leftover event is read before the flag is tested, since it may be the very one that
        // sets it.
        if (const std::optional<ServerSentEvent> event = m_decoder.parser.finish())
            read(*event, yield);
        // A successful status and text already handed on are not enough: without the flag the
        // answer counts as interrupted.
        if (!m_decoder.finished)
            throw AnthropicError(AnthropicError::Kind::Interrupted);
    }
    CloudUsage usage() const override { return m_decoder.usage; }
    double dollars(const CloudUsage &usage) const override { return m_choice.dollars(usage); }

private:
    OpenAIChoice m_choice;
    HttpRequest m_http;
    OpenAIStreamDecoder m_decoder;
};

class OpenAIProvider final : public KeyedCloudModel::Provider {
public:
    explicit OpenAIProvider(OpenAILanguageModel::ChoiceProvider choice) : m_choice(std::move(choice)) {}

    QString name() const override { return u"openai"_s; }
    std::unique_ptr<KeyedCloudModel::Answer> begin(const KeyedCloudModel::Setup &setup, const ChatMessages &messages,
                                                   const ResponseFormat &format, const QString &key) const override
    {
        // Asked anew for every answer, so a changed choice applies from the next answer on and not
        // to one under way. The validated copy goes into both the request and the answer, so the
        // body, the log and the price name the same model.
        const OpenAIChoice choice = m_choice().validated();
        return std::make_unique<OpenAIAnswer>(choice, makeRequest(setup, messages, format, choice, key));
    }

private:
    OpenAILanguageModel::ChoiceProvider m_choice;
};

} // namespace

OpenAILanguageModel::PackError::PackError(Kind kind, QString packId)
    : CloudPackError(std::move(packId), u"an OpenAI"_s)
    , m_kind(kind)
{
}

OpenAILanguageModel::PackError OpenAILanguageModel::PackError::notAnOpenAIPack(const QString &packId)
{
    return {Kind::NotAnOpenAIPack, packId};
}

QUrl OpenAILanguageModel::defaultEndpoint()
{
    return QUrl(u"https://api.openai.com/"_s);
}

// The order in which the two base arguments are evaluated is unspecified, so packModel() may see a
// pack that setupFor() is about to refuse; it then returns an empty string and the refusal still
// decides.
OpenAILanguageModel::OpenAILanguageModel(const ModelPack &pack, Persona persona, std::shared_ptr<TokenStore> keys,
                                         ChoiceProvider choice, std::shared_ptr<QNetworkAccessManager> session,
                                         QUrl endpoint, double requestTimeout)
    : KeyedCloudModel(setupFor(pack, engineName, PackError::notAnOpenAIPack(pack.id()), std::move(persona),
                               std::move(keys), std::move(session), std::move(endpoint), requestTimeout),
                      std::make_shared<OpenAIProvider>(
                          choice ? std::move(choice)
                                 : ChoiceProvider([packChoice = OpenAIChoice{packModel(pack), OpenAIEffort::Low}] {
                                       return packChoice;
                                   })))
{
}

ModelPack OpenAILanguageModel::pack(const ModelPack &from)
{
    return CloudPack::retargeted(from, engineName, OpenAICatalog::terra().id);
}

HttpRequest OpenAILanguageModel::request(const ChatMessages &messages, const ResponseFormat &format,
                                         const OpenAIChoice &choice, const QString &key) const
{
    return makeRequest(setup(), messages, format, choice, key);
}

AnthropicError OpenAILanguageModel::error(const std::optional<QString> &code)
{
    using Kind = AnthropicError::Kind;
    // A missing code equals none of these texts and ends as UnexpectedResponse, just like an
    // unknown one.
    if (code == u"rate_limit_exceeded"_s || code == u"slow_down"_s)
        return Kind::RateLimited;
    if (code == u"insufficient_quota"_s || code == u"credit_balance_exhausted"_s)
        return Kind::OutOfCredit;
    if (code == u"server_is_overloaded"_s)
        return Kind::Overloaded;
    if (code == u"server_error"_s)
        return Kind::Unavailable;
    if (code == u"invalid_api_key"_s)
        return Kind::KeyRejected;
    return Kind::UnexpectedResponse;
}

AnthropicError OpenAILanguageModel::error(int status, const QByteArray &body)
{
    using Kind = AnthropicError::Kind;
    switch (status) {
    case 401:
    case 403:
        return Kind::KeyRejected;
    // This status stands for a passing rate limit as well as for an exhausted account, and only
    // the body tells them apart. The names are searched anywhere in the text and not in a parsed
    // field, so a body that is not valid JSON works too: one containing "insufficient_quota" gives
    // OutOfCredit, an empty one RateLimited.
    case 429: {
        const QString text = decodeUtf8Lossy(body);
        for (const QString &exhausted : {u"insufficient_quota"_s, u"credit_balance_exhausted"_s,
                                         u"spend_limit_exceeded"_s, u"usage_limit_exceeded"_s}) {
            if (text.contains(exhausted))
                return Kind::OutOfCredit;
        }
        return Kind::RateLimited;
    }
    case 408:
    case 504:
        return Kind::TimedOut;
    case 503:
        return Kind::Overloaded;
    default:
        // The cases above take precedence within the range: 503 is Overloaded and 504 TimedOut,
        // while 500 and 502 are Unavailable. Outside it, 404 or 302 gives UnexpectedResponse.
        return status >= 500 && status <= 599 ? Kind::Unavailable : Kind::UnexpectedResponse;
    }
}

} // namespace kolu
