/*
 * Keeps the network one token behind the answer: a sampled token waits in m_pending and runs
 * through the network only when another is asked for, so the last one handed out is not in the
 * cache.
 */
#include "LocalLLM/TokenIterator.h"

#include "LocalLLM/Transformer.h"

namespace kolu {

TokenIterator::TokenIterator(const TokenIds &input, const Transformer &network, KVCache &cache,
                             const GenerateParameters &parameters)
    : m_network(network), m_cache(cache), m_parameters(parameters), m_sampler(parameters)
{
    const TokenIds rest = network.prepare(input, cache, parameters.prefillStep);
    m_pending = m_sampler.next(network.forward(rest, cache));
}

std::optional<int> TokenIterator::next()
{
    // With maxTokens at 0 nothing is handed out, though the prompt has run.
    if (m_produced >= m_parameters.maxTokens)
        return std::nullopt;
    if (m_produced > 0) {
        m_network.forward({m_pending}, m_cache, m_logits);
        m_pending = m_sampler.next(m_logits);
    }
    ++m_produced;
    return m_pending;
}

} // namespace kolu
