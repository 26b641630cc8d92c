#pragma once

#include "Cloud/AnthropicPricing.h"
#include "Cloud/CloudChoice.h"
#include "Cloud/CloudPack.h"
#include "Cloud/CloudUsage.h"
#include "Engines/LanguageModel.h"
#include "Models/ModelPack.h"
#include "Models/Persona.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kolu {

class TokenStore;
namespace detail {
struct AnthropicModelState;
}

// The Thinker of Cloud mode: answers stream from the maker's backend in the
// cloud messages format. Every failure of an answer reaches the caller as an
// AnthropicError, except cancellation; each request that is sent is priced
// and counted.
class AnthropicLanguageModel final : public LanguageModel {
public:
    class PackError : public CloudPackError {
    public:
        enum class Kind { NotACloudPack };

        [[nodiscard]] static PackError notACloudPack(const QString &packId);

        [[nodiscard]] Kind kind() const { return m_kind; }

    private:
        PackError(Kind kind, QString packId);

        Kind m_kind;
    };

    // May be called on any thread, once at the start of every answer.
    using ChoiceProvider = std::function<CloudChoice()>;

    // A cloud pack's manifest names this engine.
    static constexpr QLatin1StringView engineName{"anthropic"};
    // The secret-store account of a retired bring-your-own-key credential;
    // the application only ever deletes it.
    static constexpr QLatin1StringView keyAccount{"anthropic-api-key"};

    // The network session for cloud requests: it keeps and sends no cookies
    // and caches nothing.
    [[nodiscard]] static std::shared_ptr<QNetworkAccessManager> makeSession();

    // `endpoint` is the messages endpoint the credential from `keys` goes to;
    // there is no default on purpose. Without `choice` every answer uses the
    // pack's own choice. `requestTimeout`: seconds without data before a
    // request fails. Throws PackError unless the pack is a language-model
    // pack of the "anthropic" engine that names a model.
    AnthropicLanguageModel(const ModelPack &pack, Persona persona, std::shared_ptr<TokenStore> keys,
                           ChoiceProvider choice, std::shared_ptr<QNetworkAccessManager> session, QUrl endpoint,
                           double requestTimeout);

    [[nodiscard]] const ModelManifest &manifest() const override;
    // Nothing to prepare: a cloud model is ready once built.
    QCoro::Task<> load() override;
    QCoro::Task<> unload() override;

    // The spoken answer.
    [[nodiscard]] AsyncStream<QString> stream(ChatMessages messages) override;
    // Returns at once. A conversation that is empty or does not end with the
    // user's message once normalised gives an empty stream and no request.
    [[nodiscard]] AsyncStream<QString> stream(ChatMessages messages, ResponseFormat format) override;

    [[nodiscard]] const CloudChoice &packChoice() const;
    // Of the last request counted; nothing before the first.
    [[nodiscard]] std::optional<CloudUsage> lastUsage() const;
    [[nodiscard]] std::optional<double> lastCost() const;
    [[nodiscard]] std::optional<CloudChoice> lastChoice() const;
    // Since construction.
    [[nodiscard]] CloudSpend spent() const;

private:
    std::shared_ptr<detail::AnthropicModelState> m_state;
};

} // namespace kolu
