#pragma once

#include "LocalLLM/ComputePool.h"
#include "LocalLLM/KVCache.h"
#include "LocalLLM/Linear.h"
#include "LocalLLM/ModelConfig.h"
#include "LocalLLM/Tokenizer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kolu {

class WeightSet;

// The decoder-only network of the Qwen3, Qwen2 and Llama families:
// RMSNorm, grouped-query attention with rotary positions (plus per-head
// query/key norms for Qwen3 and query/key/value biases where the weights have
// them), a SwiGLU feed-forward block, and tied or separate output weights.
// Immutable once built; each call works on the cache it is given.
class Transformer {
public:
    // Copies what it needs out of weights (which may go afterwards). Throws
    // LocalModelError naming a missing or misshapen tensor.
    [[nodiscard]] static std::shared_ptr<const Transformer> build(const ModelConfig &config, const WeightSet &weights,
                                                                  ComputePool *pool = nullptr);

    [[nodiscard]] const ModelConfig &config() const { return m_config; }
    [[nodiscard]] KVCache newCache() const;

    // Runs whole windows of tokens into the cache while more than one
    // window is left and returns the tokens still to run (the last window).
    [[nodiscard]] TokenIds prepare(const TokenIds &tokens, KVCache &cache, int window) const;

    // Runs tokens (at the positions after those in the cache) and extends the
    // cache. Returns the logits of the last position (vocabulary size), or
    // of every position one after the other. Throws LocalModelError for a
    // token id outside the vocabulary.
    [[nodiscard]] std::vector<float> forward(const TokenIds &tokens, KVCache &cache, bool allPositions = false) const;
    // The same into logits, whose room is reused: decoding token after
    // token into one vector takes no fresh memory for each token's logits.
    void forward(const TokenIds &tokens, KVCache &cache, std::vector<float> &logits, bool allPositions = false) const;

    // Weight bytes one decoding step reads.
    [[nodiscard]] std::int64_t bytesPerToken() const;

    struct Layer {
        Linear q, k, v, o, gate, up, down;
        std::vector<float> inputNorm, postNorm, qNorm, kNorm;
    };

private:
    Transformer() = default;
    // ahead: what threads fetch once done (the read-ahead for o).
    void attention(const float *q, const KVCacheLayer &cache, int count, float *out,
                   std::span<const ComputePool::ReadAhead> ahead) const;
    // Attention of key-value head kh's query heads for new tokens t0..t1-1
    // of the count just appended to the cache.
    void attendHead(const float *q, const KVCacheLayer &cache, int count, int kh, int t0, int t1, float *out) const;

    ModelConfig m_config;
    ComputePool *m_pool = nullptr;
    Linear m_embedding;
    Linear m_head; // empty when tied to the embedding
    // The output layer's weights: m_head, or the embedding it is tied to.
    [[nodiscard]] const Linear &output() const { return m_head.rows() ? m_head : m_embedding; }
    std::vector<Layer> m_layers;
    // Per layer, the read-ahead of each of its loops after the first, and
    // of the loop after its last (the next layer's q, k and v, or the
    // output layer's): a decoding step runs each of them once per token.
    struct ReadAheads {
        std::vector<ComputePool::ReadAhead> o, gateUp, down, next;
    };
    std::vector<ReadAheads> m_readAheads;
    std::vector<float> m_finalNorm;
    std::vector<double> m_inverseFrequencies;
};

} // namespace kolu
