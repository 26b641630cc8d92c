/*
 * Keeps each attention layer's keys and values as half floats in buffers that grow as positions
 * arrive. append() has extend() make room, through reserve() when needed, and then store()
 * converts the floats into place. Copies go through copyFrom(), which keeps the existing buffers
 * when they are large enough. Heads lie capacity rows apart, so a new capacity moves every head
 * after the first, and growing has to copy head by head.
 */
#include "LocalLLM/KVCache.h"

#include "LocalLLM/MatrixKernels.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace kolu {

namespace detail {

void *allocateCacheBytes(std::size_t bytes)
{
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    void *p = nullptr;
    // From half a huge page up, so that rounding up at most doubles a buffer.
    if (bytes >= kHugePage / 2) {
        // aligned_alloc is given a multiple of its alignment: 1 MiB becomes 2 MiB, 3 MiB becomes 4
        // MiB.
        const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        p = std::aligned_alloc(kHugePage, rounded);
        if (p)
            (void)madvise(p, rounded, MADV_HUGEPAGE); // a hint; without it pages are small
    } else {
        // malloc(0) may return null, which the check below would take for running out of memory.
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
// Copies `positions` rows of every head from one layout to another.
void copyHeads(const std::uint16_t *from, int fromCapacity, std::uint16_t *to, int toCapacity, int heads, int positions,
               int headDim)
{
    const std::size_t rows = std::size_t(positions) * std::size_t(headDim);
    for (int h = 0; h < heads; ++h)
        std::copy_n(from + std::size_t(h) * std::size_t(fromCapacity) * std::size_t(headDim), rows,
                    to + std::size_t(h) * std::size_t(toCapacity) * std::size_t(headDim));
}
} // namespace

KVCacheLayer::KVCacheLayer(const KVCacheLayer &other)
{
    copyFrom(other);
}

KVCacheLayer &KVCacheLayer::operator=(const KVCacheLayer &other)
{
    if (this != &other)
        copyFrom(other);
    return *this;
}

void KVCacheLayer::copyFrom(const KVCacheLayer &other)
{
    kvHeads = other.kvHeads;
    headDim = other.headDim;
    const int room = other.length + other.length / 2;
    // The shape is already the new one here, so the second test catches buffers too small for it
    // even though the old capacity looks sufficient. Fresh buffers for 10 positions get room for
    // 15.
    if (capacity < other.length
        || std::size_t(kvHeads) * std::size_t(capacity) * std::size_t(headDim) > keys.size()) {
        capacity = room;
        const std::size_t size = std::size_t(kvHeads) * std::size_t(capacity) * std::size_t(headDim);
        keys = CacheHalves(size);
        values = CacheHalves(size);
    }
    length = other.length;
    copyHeads(other.keys.data(), other.capacity, keys.data(), capacity, kvHeads, length, headDim);
    copyHeads(other.values.data(), other.capacity, values.data(), capacity, kvHeads, length, headDim);
}

void KVCacheLayer::reserve(int positions)
{
    if (positions <= capacity)
        return;
    const std::size_t size = std::size_t(kvHeads) * std::size_t(positions) * std::size_t(headDim);
    CacheHalves newKeys(size), newValues(size);
    copyHeads(keys.data(), capacity, newKeys.data(), positions, kvHeads, length, headDim);
    copyHeads(values.data(), capacity, newValues.data(), positions, kvHeads, length, headDim);
    keys = std::move(newKeys);
    values = std::move(newValues);
    // Changed last, because the copies above need the old capacity as the stride of the source.
    capacity = positions;
}

void KVCacheLayer::extend(int count)
{
    // At least doubling keeps one-position appends from moving the cache each time. With 10 held,
    // room for 15 and 6 more to come, the new room is max(16, 30) = 30.
    if (length + count > capacity)
        reserve(std::max(length + count, capacity * 2));
    length += count;
}

void KVCacheLayer::append(const float *newKeys, const float *newValues, int count)
{
    const int first = length;
    extend(count);
    const std::size_t row = std::size_t(headDim);
    for (int t = 0; t < count; ++t)
        for (int h = 0; h < kvHeads; ++h) {
            // The input puts a position's heads side by side: with 4 heads, head 1 of position 2
            // is row 2 * 4 + 1 = 9.
            const std::size_t from = (std::size_t(t) * std::size_t(kvHeads) + std::size_t(h)) * row;
            store(first + t, h, newKeys + from, newValues + from);
        }
}

void KVCacheLayer::store(int position, int head, const float *key, const float *value)
{
    MatrixKernels::toHalves(key, headDim, this->key(position, head));
    MatrixKernels::toHalves(value, headDim, this->value(position, head));
}

bool KVCacheLayer::operator==(const KVCacheLayer &other) const
{
    if (kvHeads != other.kvHeads || headDim != other.headDim || length != other.length)
        return false;
    // Compares stored bits head by head, since the two capacities, and so the places where heads
    // start, may differ.
    const std::size_t rows = std::size_t(length) * std::size_t(headDim);
    for (int h = 0; h < kvHeads; ++h)
        if (!std::equal(key(0, h), key(0, h) + rows, other.key(0, h))
            || !std::equal(value(0, h), value(0, h) + rows, other.value(0, h)))
            return false;
    return true;
}

} // namespace kolu
