#pragma once

#include <vector>

namespace kolu {

// The keys and values one attention layer has seen, float32, position-major
// ([position][kv head][head dim]). A plain value: copying it makes an
// independent snapshot.
struct KVCacheLayer {
    int kvHeads = 0;
    int headDim = 0;
    int length = 0; // positions held
    std::vector<float> keys;
    std::vector<float> values;

    // Appends count positions (count x kvHeads x headDim values each).
    void append(const float *newKeys, const float *newValues, int count);
    [[nodiscard]] const float *key(int position, int head) const
    {
        return keys.data() + (std::size_t(position) * std::size_t(kvHeads) + std::size_t(head)) * std::size_t(headDim);
    }
    [[nodiscard]] const float *value(int position, int head) const
    {
        return values.data() + (std::size_t(position) * std::size_t(kvHeads) + std::size_t(head)) * std::size_t(headDim);
    }

    bool operator==(const KVCacheLayer &) const = default;
};

// One layer per transformer block.
using KVCache = std::vector<KVCacheLayer>;

// Positions held by a cache (0 for an empty one).
[[nodiscard]] inline int cachedPositions(const KVCache &cache)
{
    return cache.empty() ? 0 : cache.front().length;
}

} // namespace kolu
