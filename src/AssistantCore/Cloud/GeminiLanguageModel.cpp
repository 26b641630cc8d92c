/*
 * Connects the shared keyed-model machinery to the generate-content API. GeminiProvider starts
 * each answer: it asks for the choice, validates it and builds the request. The resulting
 * GeminiAnswer keeps that choice, the request and a decoder of its own, so model name, price and
 * stream state belong to one answer. Events pass through the decoder and their text goes to the
 * yield callback. Both a rejected response and an error inside the stream are mapped by error().
 */
#include "Cloud/GeminiLanguageModel.h"

#include "Cloud/GeminiCatalog.h"
#include "Cloud/GeminiStreamDecoder.h"
#include "Cloud/LossyUtf8.h"
#include "Models/SystemPrompt.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace kolu {
namespace {

HttpRequest makeRequest(const KeyedCloudModel::Setup &setup, const ChatMessages &messages,
                        const ResponseFormat &format, const GeminiChoice &choice, const QString &key)
{
    // Percent-encoding keeps the model name in one path segment: "a/b" becomes "a%2Fb". The colon
    // and the method name are added after it, so they stay unencoded.
    QUrl url = appendingPath(setup.endpoint, u"v1beta/models/"_s + QString::fromLatin1(QUrl::toPercentEncoding(choice.model))
                                                 + u":streamGenerateContent"_s);
    QUrlQuery query;
    // Asks for server-sent events, the format GeminiStreamDecoder reads.
    query.addQueryItem(u"alt"_s, u"sse"_s);
    url.setQuery(query);
    // An address that could not be built stops here, before the key is attached to a request.
    if (!url.isValid())
        throw AnthropicError(AnthropicError::Kind::UnexpectedResponse);

    const auto textParts = [](const QString &text) { return QJsonArray{QJsonObject{{u"text"_s, text}}}; };
    QJsonArray contents;
    for (const ChatMessage &message : messages) {
        // The API calls the assistant's side "model"; every role other than Assistant is sent as
        // "user".
        const QString role = message.role == ChatMessage::Role::Assistant ? u"model"_s : u"user"_s;
        contents.append(QJsonObject{{u"role"_s, role}, {u"parts"_s, textParts(message.text)}});
    }
    // The system prompt travels in its own field and not as a turn in `contents`.
    const QString system = SystemPrompt::compose(setup.persona, setup.settings.systemPrompt, format);
    const QJsonObject body{
        {u"systemInstruction"_s, QJsonObject{{u"parts"_s, textParts(system)}}},
        {u"contents"_s, contents},
        {u"generationConfig"_s,
         QJsonObject{{u"maxOutputTokens"_s, setup.settings.maxTokens},
                     {u"thinkingConfig"_s, QJsonObject{{u"thinkingLevel"_s, toString(choice.thinking)}}}}},
    };

    HttpRequest http = HttpRequest::make("POST", url, setup.requestTimeout,
                                         QJsonDocument(body).toJson(QJsonDocument::Compact));
    http.request.setRawHeader("Content-Type", "application/json");
    // The key goes into a header and not into the query, so the address itself holds no secret.
    http.request.setRawHeader("x-goog-api-key", key.toUtf8());
    return http;
}

// The state of one answer. The choice is held by value, so a change of the user's settings during
// the stream alters neither the reported model nor the price.
class GeminiAnswer final : public KeyedCloudModel::Answer {
public:
    GeminiAnswer(GeminiChoice choice, HttpRequest http) : m_choice(std::move(choice)), m_http(std::move(http)) {}

    const QString &model() const override { return m_choice.model; }
    const HttpRequest &request() const override { return m_http; }
    AnthropicError rejection(int status, const QByteArray &body) const override
    {
        return GeminiLanguageModel::error(status, body);
    }
    ServerSentEventParser &parser() override { return m_decoder.parser; }
    void read(const ServerSentEvent &event, const Yield &yield) override
    {
        // The decoder handles the whole event before the first piece is yielded, so an event that
        // throws yields none of its text.
        for (const QString &piece : m_decoder.read(event))
            yield(piece);
    }
    void finish(const Yield &yield) override
    {
        // An event held back until the end can still carry text; it is yielded only if a finish
        // reason has arrived, since finish() throws otherwise.
        for (const QString &piece : m_decoder.finish())
            yield(piece);
    }
    CloudUsage usage() const override { return m_decoder.usage; }
    double dollars(const CloudUsage &usage) const override { return m_choice.dollars(usage); }

private:
    GeminiChoice m_choice;
    HttpRequest m_http;
    GeminiStreamDecoder m_decoder;
};

class GeminiProvider final : public KeyedCloudModel::Provider {
public:
    explicit GeminiProvider(GeminiLanguageModel::ChoiceProvider choice) : m_choice(std::move(choice)) {}

    QString name() const override { return u"gemini"_s; }
    std::unique_ptr<KeyedCloudModel::Answer> begin(const KeyedCloudModel::Setup &setup, const ChatMessages &messages,
                                                   const ResponseFormat &format, const QString &key) const override
    {
        // Asked for once per answer. The same validated value goes into the request and the
        // answer, so the price is worked out for the model that was asked.
        const GeminiChoice choice = m_choice().validated();
        return std::make_unique<GeminiAnswer>(choice, makeRequest(setup, messages, format, choice, key));
    }

private:
    GeminiLanguageModel::ChoiceProvider m_choice;
};

} // namespace

GeminiLanguageModel::PackError::PackError(Kind kind, QString packId)
    : CloudPackError(std::move(packId), u"a Gemini"_s)
    , m_kind(kind)
{
}

GeminiLanguageModel::PackError GeminiLanguageModel::PackError::notAGeminiPack(const QString &packId)
{
    return {Kind::NotAGeminiPack, packId};
}

QUrl GeminiLanguageModel::defaultEndpoint()
{
    return QUrl(u"https://generativelanguage.googleapis.com/"_s);
}

// An empty `choice` is replaced by a lambda that holds the pack's model by value, so it does not
// depend on `pack` after construction. That model still passes through validated() in begin(), so
// one outside the catalog is answered by the fallback model.
GeminiLanguageModel::GeminiLanguageModel(const ModelPack &pack, Persona persona, std::shared_ptr<TokenStore> keys,
                                         ChoiceProvider choice, std::shared_ptr<QNetworkAccessManager> session,
                                         QUrl endpoint, double requestTimeout)
    : KeyedCloudModel(setupFor(pack, engineName, PackError::notAGeminiPack(pack.id()), std::move(persona),
                               std::move(keys), std::move(session), std::move(endpoint), requestTimeout),
                      std::make_shared<GeminiProvider>(
                          choice ? std::move(choice)
                                 : ChoiceProvider([packChoice = GeminiChoice{packModel(pack), GeminiThinking::Low}] {
                                       return packChoice;
                                   })))
{
}

ModelPack GeminiLanguageModel::pack(const ModelPack &from)
{
    return CloudPack::retargeted(from, engineName, GeminiCatalog::flash().id);
}

HttpRequest GeminiLanguageModel::request(const ChatMessages &messages, const ResponseFormat &format,
                                         const GeminiChoice &choice, const QString &key) const
{
    // Unlike begin(), this uses the choice as given: an unknown model would go into the path
    // unchanged.
    return makeRequest(setup(), messages, format, choice, key);
}

AnthropicError GeminiLanguageModel::error(int status, const QByteArray &body)
{
    using Kind = AnthropicError::Kind;
    switch (status) {
    case 400:
        // Status 400 covers a bad key as well as a malformed request, so the body decides. It is
        // searched as plain text, which works for a response body and for the data of a stream
        // event alike.
        return decodeUtf8Lossy(body).contains(u"API_KEY_INVALID"_s) ? Kind::KeyRejected : Kind::UnexpectedResponse;
    case 401:
    case 403:
        return Kind::KeyRejected;
    case 408:
    case 504:
        return Kind::TimedOut;
    case 429:
        return Kind::RateLimited;
    case 503:
        return Kind::Overloaded;
    default:
        // 503 is handled above, so 500 and 502 land here as Unavailable. A 404, or the 0 the
        // stream decoder passes for a code that does not fit, becomes UnexpectedResponse.
        return status >= 500 && status <= 599 ? Kind::Unavailable : Kind::UnexpectedResponse;
    }
}

} // namespace kolu
