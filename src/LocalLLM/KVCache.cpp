#include "LocalLLM/KVCache.h"

#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace kolu {

namespace detail {

void *allocateCacheBytes(std::size_t bytes)
{
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    void *p = nullptr;
    if (bytes >= kHugePage) {
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, rounded);
        if (p)
            (void)madvise(p, rounded, MADV_HUGEPAGE); // a hint; without it pages are small
    } else {
        p = std::malloc(bytes ? bytes : 1);
    }
    if (!p)
        throw std::bad_alloc();
    return p;
}

void freeCacheBytes(void *p)
{
    std::free(p);
}

} // namespace detail

namespace {
void copyWithRoom(CacheFloats &to, const CacheFloats &from)
{
    if (to.capacity() < from.size()) {
        CacheFloats fresh;
        fresh.reserve(from.size() + from.size() / 2);
        to = std::move(fresh);
    }
    to.assign(from.begin(), from.end());
}
} // namespace

KVCacheLayer::KVCacheLayer(const KVCacheLayer &other)
    : kvHeads(other.kvHeads), headDim(other.headDim), length(other.length)
{
    copyWithRoom(keys, other.keys);
    copyWithRoom(values, other.values);
}

KVCacheLayer &KVCacheLayer::operator=(const KVCacheLayer &other)
{
    if (this != &other) {
        kvHeads = other.kvHeads;
        headDim = other.headDim;
        length = other.length;
        copyWithRoom(keys, other.keys);
        copyWithRoom(values, other.values);
    }
    return *this;
}

void KVCacheLayer::append(const float *newKeys, const float *newValues, int count)
{
    const std::size_t n = std::size_t(count) * std::size_t(kvHeads) * std::size_t(headDim);
    keys.insert(keys.end(), newKeys, newKeys + n);
    values.insert(values.end(), newValues, newValues + n);
    length += count;
}

} // namespace kolu
