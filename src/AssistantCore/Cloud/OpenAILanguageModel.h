#pragma once

#include "Cloud/CloudPack.h"
#include "Cloud/KeyedCloudModel.h"
#include "Cloud/OpenAIChoice.h"

#include <QLatin1StringView>

namespace kolu {

// A Thinker that answers from the responses provider's streaming API with
// the user's own key. The application builds none; the provider router and
// the key check use it.
class OpenAILanguageModel final : public KeyedCloudModel {
public:
    class PackError : public CloudPackError {
    public:
        enum class Kind { NotAnOpenAIPack };

        [[nodiscard]] static PackError notAnOpenAIPack(const QString &packId);
        [[nodiscard]] Kind kind() const { return m_kind; }

    private:
        PackError(Kind kind, QString packId);
        Kind m_kind;
    };

    // May be called on any thread, once at the start of every answer.
    using ChoiceProvider = std::function<OpenAIChoice()>;

    static constexpr QLatin1StringView engineName{"openai"};
    // The secret-store account of a retired key; the application only ever
    // deletes it.
    static constexpr QLatin1StringView keyAccount{"openai-api-key"};
    // The provider's API base address.
    [[nodiscard]] static QUrl defaultEndpoint();

    // Without `choice` every answer uses the pack's model at low effort.
    // Throws PackError unless the pack is a language-model pack of the
    // "openai" engine that names a model.
    OpenAILanguageModel(const ModelPack &pack, Persona persona, std::shared_ptr<TokenStore> keys,
                        ChoiceProvider choice, std::shared_ptr<QNetworkAccessManager> session, QUrl endpoint,
                        double requestTimeout);

    // Any language-model pack made into one this model accepts: engine
    // "openai", model "gpt-6.1-terra".
    [[nodiscard]] static ModelPack pack(const ModelPack &from);

    // The streamed request for normalised messages, a validated choice and
    // the key, which goes into its header as it is.
    [[nodiscard]] HttpRequest request(const ChatMessages &messages, const ResponseFormat &format,
                                      const OpenAIChoice &choice, const QString &key) const;

    // The error of a provider's error code, from an event of the stream.
    [[nodiscard]] static AnthropicError error(const std::optional<QString> &code);
    // The error of a rejected request.
    [[nodiscard]] static AnthropicError error(int status, const QByteArray &body);
};

} // namespace kolu
