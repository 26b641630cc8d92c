#pragma once

// Shared between the two halves of MLXChatModel's implementation.

#include "LocalLLM/GenerateParameters.h"
#include "LocalLLM/LoadedModel.h"
#include "LocalLLM/MLXChatModel.h"

#include <QHash>

#include <mutex>

namespace kolu::detail {

struct MLXChatState {
    ModelManifest manifest;
    QString directory;
    LLMSettings settings;
    Persona persona;
    MLXChatModel::Sampling sampling;

    mutable std::mutex mutex; // guards the four fields below, never held during model work
    std::shared_ptr<LoadedModel> container;
    QHash<QString, std::shared_ptr<const SystemPrefix>> prefixes;
    QHash<QString, std::shared_ptr<const SystemPrefix>> conversations;
    std::optional<MLXChatRun> lastRun;

    MLXChatState(ModelManifest m, QString dir, LLMSettings s, Persona p, MLXChatModel::Sampling sampling)
        : manifest(std::move(m)), directory(std::move(dir)), settings(std::move(s)), persona(std::move(p)),
          sampling(std::move(sampling))
    {
    }
};

using StatePtr = std::shared_ptr<MLXChatState>;

// The context of every template rendering: thinking switched off.
const QVariantMap &templateContext();
GenerateParameters parametersOf(const MLXChatState &state);
QString systemPromptOf(const MLXChatState &state, const ResponseFormat &format);
QCoro::Task<std::shared_ptr<const SystemPrefix>> systemPrefixOf(StatePtr state, ResponseFormat format);
void prefill(const TokenIds &tokens, KVCache &cache, const Transformer &network, int window);

// Where decoding of a prompt starts (run inside the model's exclusive section).
struct PromptState {
    KVCache cache;
    int reused = 0;
    std::shared_ptr<const SystemPrefix> snapshot;
    TokenIds left;
};
PromptState promptState(const LoadedModel::Parts &model, const TokenIds &prompt, const StatesBox &candidates,
                        const GenerateParameters &parameters, bool makeSnapshot);

} // namespace kolu::detail
