#pragma once

#include "Cloud/AnthropicError.h"
#include "Cloud/AnthropicPricing.h"
#include "Cloud/CloudPack.h"
#include "Cloud/CloudUsage.h"
#include "Cloud/HttpRequest.h"
#include "Cloud/ServerSentEventParser.h"
#include "Engines/LanguageModel.h"
#include "Models/Persona.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kolu {

class TokenStore;
namespace detail {
struct KeyedModelState;
}

// The shared answer path of the Thinkers that answer with the user's own key
// for an outside provider: the key is read at every request and goes out as
// stored, one streamed request per answer, every failure ends the stream as
// an AnthropicError (cancellation ends it quietly), a rejected request is
// written to the cloud failure log, and every request that got a successful
// status is counted and priced, however it ends. Subclasses bring the
// provider's request and event stream.
class KeyedCloudModel : public LanguageModel {
public:
    // What every keyed model is built from.
    struct Setup {
        ModelManifest manifest;
        LLMSettings settings; // the pack's: its prompt and output limit are used
        Persona persona;
        std::shared_ptr<TokenStore> keys;
        std::shared_ptr<QNetworkAccessManager> session;
        QUrl endpoint;
        double requestTimeout = 60; // seconds without data before a request fails
    };

    // One answer as the provider sees it, from its request to the end of
    // its event stream.
    class Answer {
    public:
        using Yield = std::function<void(const QString &)>;
        virtual ~Answer() = default;

        [[nodiscard]] virtual const QString &model() const = 0; // validated, for the log and the price
        [[nodiscard]] virtual const HttpRequest &request() const = 0;
        [[nodiscard]] virtual AnthropicError rejection(int status, const QByteArray &body) const = 0;
        [[nodiscard]] virtual ServerSentEventParser &parser() = 0;
        // Hands on the text pieces of one event; throws AnthropicError.
        virtual void read(const ServerSentEvent &event, const Yield &yield) = 0;
        // The body has ended; throws AnthropicError when the answer is not whole.
        virtual void finish(const Yield &yield) = 0;
        [[nodiscard]] virtual CloudUsage usage() const = 0;
        [[nodiscard]] virtual double dollars(const CloudUsage &usage) const = 0;
    };

    // The provider's half; called from the answer's task on any thread.
    class Provider {
    public:
        virtual ~Provider() = default;
        [[nodiscard]] virtual QString name() const = 0; // in the failure log: "gemini", "openai"
        // Asks the choice and builds the request for a normalised conversation
        // that ends with the user's message.
        [[nodiscard]] virtual std::unique_ptr<Answer> begin(const Setup &setup, const ChatMessages &messages,
                                                            const ResponseFormat &format, const QString &key) const = 0;
    };

    [[nodiscard]] const ModelManifest &manifest() const override;
    // Nothing to prepare: a cloud model is ready once built.
    QCoro::Task<> load() override;
    QCoro::Task<> unload() override;

    // The spoken answer.
    [[nodiscard]] AsyncStream<QString> stream(ChatMessages messages) override;
    // Returns at once. A conversation that is empty or does not end with the
    // user's message once normalised gives an empty stream and no request.
    [[nodiscard]] AsyncStream<QString> stream(ChatMessages messages, ResponseFormat format) override;

    [[nodiscard]] const Setup &setup() const;
    // Of the latest answer counted; nothing before the first.
    [[nodiscard]] std::optional<CloudUsage> lastUsage() const;
    // Since construction.
    [[nodiscard]] CloudSpend spent() const;

protected:
    KeyedCloudModel(Setup setup, std::shared_ptr<const Provider> provider);

    // The setup from a pack that must be a language-model pack of `engine`
    // naming a model; throws `refusal` otherwise.
    template<typename PackError>
    [[nodiscard]] static Setup setupFor(const ModelPack &pack, QLatin1StringView engine, PackError refusal,
                                        Persona persona, std::shared_ptr<TokenStore> keys,
                                        std::shared_ptr<QNetworkAccessManager> session, QUrl endpoint,
                                        double requestTimeout)
    {
        if (!CloudPack::fits(pack.manifest, engine))
            throw refusal;
        return {pack.manifest,      *pack.manifest.llm,  std::move(persona), std::move(keys),
                std::move(session), std::move(endpoint), requestTimeout};
    }
    // The model a pack names, empty when it names none.
    [[nodiscard]] static QString packModel(const ModelPack &pack);

private:
    std::shared_ptr<detail::KeyedModelState> m_state;
};

} // namespace kolu
