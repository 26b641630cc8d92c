#pragma once

#include "Engines/LanguageModel.h"
#include "LocalLLM/MLXChatError.h"
#include "LocalLLM/MLXChatRun.h"
#include "LocalLLM/SystemPrefix.h"
#include "Models/ModelPack.h"
#include "Models/Persona.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

namespace kolu {

namespace detail {
struct MLXChatState;
}

// The Thinker that runs on this machine from a model pack folder. It keeps,
// per answer format, the processed system prompt and a snapshot of the latest
// conversation up to the start of the answer's turn, so a follow-up question
// only processes what is new. All model work runs off the calling thread, one
// piece of work at a time.
class MLXChatModel final : public LanguageModel {
public:
    struct Sampled {
        float temperature = 0.7f;
        float topP = 0.8f;
        int topK = 20;
        std::optional<quint64> seed;
        bool operator==(const Sampled &) const = default;
    };
    struct Greedy {
        bool operator==(const Greedy &) const = default;
    };
    using Sampling = std::variant<Sampled, Greedy>;
    using Run = MLXChatRun;
    using Emit = std::function<void(const QString &)>;

    static constexpr QLatin1StringView engineName{"mlx"};
    // Temperature 0.7, top-p 0.8, top-k 20, no seed.
    [[nodiscard]] static Sampling standardSampling() { return Sampled{}; }

    // Throws MLXChatError::notAnMLXPack unless the pack is a language-model
    // pack of exactly the "mlx" engine with a folder.
    MLXChatModel(const ModelPack &pack, Persona persona, Sampling sampling = standardSampling());

    [[nodiscard]] const ModelManifest &manifest() const override;
    // Loads the folder and processes both formats' system prompts (the
    // warm-up). Does nothing when already loaded. Throws MLXChatError
    // (unreadable) or the error of building a system prefix.
    QCoro::Task<> load() override;
    // Drops the model and every cached state; the last run's statistics stay.
    QCoro::Task<> unload() override;

    [[nodiscard]] AsyncStream<QString> stream(ChatMessages messages) override;
    // Returns at once; the answer without its reasoning text, piece by piece.
    [[nodiscard]] AsyncStream<QString> stream(ChatMessages messages, ResponseFormat format) override;

    // Makes sure the format's system prefix exists.
    QCoro::Task<> prepare(ResponseFormat format);
    // The latest run that ended without an error.
    [[nodiscard]] std::optional<Run> lastRun() const;

    // The format's system prefix, built on first use; none when the chat
    // template gives no separable system part.
    QCoro::Task<std::shared_ptr<const SystemPrefix>> systemPrefix(ResponseFormat format);
    // One generation with deliver called for every visible piece (from a worker
    // thread). Without the caches it neither reuses nor stores any state.
    QCoro::Task<Run> generate(ChatMessages messages, ResponseFormat format, bool useCache, Emit deliver,
                              std::stop_token stop = {});

    // The cached states of a format, for diagnostics and tests.
    [[nodiscard]] std::shared_ptr<const SystemPrefix> cachedPrefix(const QString &formatId) const;
    [[nodiscard]] std::shared_ptr<const SystemPrefix> cachedSnapshot(const QString &formatId) const;
    [[nodiscard]] bool isLoaded() const;

private:
    std::shared_ptr<detail::MLXChatState> m_state;
};

} // namespace kolu
