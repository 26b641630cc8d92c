#pragma once

#include "Cloud/CloudPack.h"
#include "Cloud/GeminiChoice.h"
#include "Cloud/KeyedCloudModel.h"

#include <QLatin1StringView>

namespace kolu {

// A Thinker that answers from the generate-content provider's streaming API
// with the user's own key. The application builds none; the provider router
// and the key check use it.
class GeminiLanguageModel final : public KeyedCloudModel {
public:
    class PackError : public CloudPackError {
    public:
        enum class Kind { NotAGeminiPack };

        [[nodiscard]] static PackError notAGeminiPack(const QString &packId);
        [[nodiscard]] Kind kind() const { return m_kind; }

    private:
        PackError(Kind kind, QString packId);
        Kind m_kind;
    };

    // May be called on any thread, once at the start of every answer.
    using ChoiceProvider = std::function<GeminiChoice()>;

    static constexpr QLatin1StringView engineName{"gemini"};
    // The secret-store account of a retired key; the application only ever
    // deletes it.
    static constexpr QLatin1StringView keyAccount{"gemini-api-key"};
    // The provider's API base address.
    [[nodiscard]] static QUrl defaultEndpoint();

    // Without `choice` every answer uses the pack's model at low thinking.
    // Throws PackError unless the pack is a language-model pack of the
    // "gemini" engine that names a model.
    GeminiLanguageModel(const ModelPack &pack, Persona persona, std::shared_ptr<TokenStore> keys,
                        ChoiceProvider choice, std::shared_ptr<QNetworkAccessManager> session, QUrl endpoint,
                        double requestTimeout);

    // Any language-model pack made into one this model accepts: engine
    // "gemini", model "gemini-3.8-flash".
    [[nodiscard]] static ModelPack pack(const ModelPack &from);

    // The streamed request for normalised messages, a validated choice and
    // the key, which goes into its header as it is.
    [[nodiscard]] HttpRequest request(const ChatMessages &messages, const ResponseFormat &format,
                                      const GeminiChoice &choice, const QString &key) const;

    // The error of a rejected request, and of an error object inside the
    // stream with its code in place of the status.
    [[nodiscard]] static AnthropicError error(int status, const QByteArray &body);
};

} // namespace kolu
