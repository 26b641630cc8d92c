#pragma once

#include "LocalLLM/GenerateParameters.h"
#include "LocalLLM/KVCache.h"
#include "LocalLLM/Sampler.h"
#include "LocalLLM/Tokenizer.h"

#include <optional>
#include <vector>

namespace kolu {

class Transformer;

// Produces an answer's tokens one at a time. Creating it runs the input
// through the network (in windows of the prefill step) and samples the first
// token; each later token costs one step of the network on the one before.
class TokenIterator {
public:
    // input must not be empty. network and cache must outlive the iterator.
    TokenIterator(const TokenIds &input, const Transformer &network, KVCache &cache,
                  const GenerateParameters &parameters);

    // The next token, or none once maxTokens have been produced.
    [[nodiscard]] std::optional<int> next();

private:
    const Transformer &m_network;
    KVCache &m_cache;
    GenerateParameters m_parameters;
    Sampler m_sampler;
    std::vector<float> m_logits; // reused for every token
    int m_pending = 0;
    int m_produced = 0;
};

} // namespace kolu
