#pragma once

#include "LocalLLM/ModelConfig.h"
#include "LocalLLM/Tokenizer.h"
#include "LocalLLM/Transformer.h"

#include <memory>
#include <mutex>

namespace kolu {

// A model folder in memory: configuration, network and tokenizer, used by
// one piece of work at a time.
class LoadedModel {
public:
    struct Parts {
        const ModelConfig &config;
        const Transformer &network;
        const Tokenizer &tokenizer;
    };

    LoadedModel(std::shared_ptr<const Transformer> network, std::shared_ptr<const Tokenizer> tokenizer);

    // Reads config.json, the weights and, through the loader, the tokenizer.
    // Blocking; throws LocalModelError or the loader's error.
    [[nodiscard]] static std::shared_ptr<LoadedModel> load(const QString &folder, const TokenizerLoader &loader);

    // Runs work with exclusive access to the model; other callers wait.
    template<typename F>
    auto perform(F work) -> decltype(work(std::declval<const Parts &>()))
    {
        std::lock_guard lock(m_exclusive);
        return work(m_parts);
    }

private:
    std::shared_ptr<const Transformer> m_network;
    std::shared_ptr<const Tokenizer> m_tokenizer;
    Parts m_parts;
    std::mutex m_exclusive;
};

} // namespace kolu
