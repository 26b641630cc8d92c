#include "LocalLLM/KVCache.h"

namespace kolu {

void KVCacheLayer::append(const float *newKeys, const float *newValues, int count)
{
    const std::size_t n = std::size_t(count) * std::size_t(kvHeads) * std::size_t(headDim);
    keys.insert(keys.end(), newKeys, newKeys + n);
    values.insert(values.end(), newValues, newValues + n);
    length += count;
}

} // namespace kolu
