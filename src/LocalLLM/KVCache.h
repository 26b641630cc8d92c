#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace kolu {

namespace detail {
void *allocateCacheBytes(std::size_t bytes);
void freeCacheBytes(void *p);
} // namespace detail

// Caches run to tens of megabytes per layer and are copied for every turn:
// large ones are backed by huge pages where the system allows, so that
// filling a copy costs a fault per 2 MiB instead of per 4 KiB.
template<class T>
struct CacheAllocator {
    using value_type = T;
    CacheAllocator() = default;
    template<class U>
    CacheAllocator(const CacheAllocator<U> &) {}
    T *allocate(std::size_t n) { return static_cast<T *>(detail::allocateCacheBytes(n * sizeof(T))); }
    void deallocate(T *p, std::size_t) { detail::freeCacheBytes(p); }
    // Sized buffers are written in full by the copy that follows, or not
    // read past the positions held: no zeroing first.
    template<class U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template<class U, class... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
    template<class U>
    bool operator==(const CacheAllocator<U> &) const { return true; }
};

using CacheHalves = std::vector<std::uint16_t, CacheAllocator<std::uint16_t>>;

// The keys and values one attention layer has seen, head-major: each
// key-value head holds its positions one after the other, room for
// `capacity` of them, so attention reads a head's rows as one run of memory.
// They are kept as IEEE halves (see MatrixKernels::toHalves()): decoding
// reads every one of them for every token, and halves take half the time
// of floats to come from memory.
// A plain value: copying it makes an independent snapshot.
struct KVCacheLayer {
    int kvHeads = 0;
    int headDim = 0;
    int length = 0;   // positions held
    int capacity = 0; // positions each head has room for
    CacheHalves keys;
    CacheHalves values;

    KVCacheLayer() = default;
    KVCacheLayer(KVCacheLayer &&) = default;
    KVCacheLayer &operator=(KVCacheLayer &&) = default;
    // A copy keeps room to grow by half, so that the turn read into a copy
    // of a cached prefix appends without moving the whole cache again.
    KVCacheLayer(const KVCacheLayer &other);
    KVCacheLayer &operator=(const KVCacheLayer &other);

    // Appends count positions (count x kvHeads x headDim values each,
    // position-major as the projections give them).
    void append(const float *newKeys, const float *newValues, int count);
    // Writes one head's key and value (headDim values each) at a position
    // already held.
    void store(int position, int head, const float *key, const float *value);
    // Makes room for count more positions and counts them held; their rows
    // are for the caller to write (through store()).
    void extend(int count);
    // Halves from one position's row of a head to the next position's.
    [[nodiscard]] int positionStride() const { return headDim; }
    [[nodiscard]] const std::uint16_t *key(int position, int head) const { return keys.data() + offset(position, head); }
    [[nodiscard]] const std::uint16_t *value(int position, int head) const
    {
        return values.data() + offset(position, head);
    }
    [[nodiscard]] std::uint16_t *key(int position, int head) { return keys.data() + offset(position, head); }
    [[nodiscard]] std::uint16_t *value(int position, int head) { return values.data() + offset(position, head); }

    // Equal when they hold the same positions, whatever their room.
    bool operator==(const KVCacheLayer &other) const;

private:
    [[nodiscard]] std::size_t offset(int position, int head) const
    {
        return (std::size_t(head) * std::size_t(capacity) + std::size_t(position)) * std::size_t(headDim);
    }
    // Moves the held positions into room for `positions` per head.
    void reserve(int positions);
    void copyFrom(const KVCacheLayer &other);
};

// One layer per transformer block.
using KVCache = std::vector<KVCacheLayer>;

// Positions held by a cache (0 for an empty one).
[[nodiscard]] inline int cachedPositions(const KVCache &cache)
{
    return cache.empty() ? 0 : cache.front().length;
}

} // namespace kolu
