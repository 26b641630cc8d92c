#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace kolu {

// Storage that starts on a cache line. Rows of the common shapes are whole
// lines, so the kernels' vector loads never straddle two lines; from plain
// malloc a large block starts 16 bytes into one, and every 64-byte load of
// it would.
template<class T>
struct LineAlignedAllocator {
    using value_type = T;
    static constexpr std::align_val_t kAlignment{64};
    LineAlignedAllocator() = default;
    template<class U>
    LineAlignedAllocator(const LineAlignedAllocator<U> &) {}
    T *allocate(std::size_t n) { return static_cast<T *>(::operator new(n * sizeof(T), kAlignment)); }
    void deallocate(T *p, std::size_t) { ::operator delete(p, kAlignment); }
    template<class U>
    bool operator==(const LineAlignedAllocator<U> &) const { return true; }
};

// A vector that starts on a cache line, for the kernels' working buffers.
template<class T>
using LineAlignedVector = std::vector<T, LineAlignedAllocator<T>>;

// The weight matrix of one linear layer (rows = outputs, cols = inputs),
// either float32 or affine-quantised in the packed layout of the pack's
// weights: each row holds its values as 4- or 8-bit integers packed from the
// low bits of consecutive uint32 words, and every group of groupSize values
// has a scale and a bias, value = scale * q + bias. Scales and biases that
// half precision holds exactly (those of bf16 and f16 packs, nearly always)
// can be kept as halves: a tenth of a 4-bit matrix's bytes, read for every
// token.
class Linear {
public:
    using Words = LineAlignedVector<std::uint32_t>;
    using Floats = LineAlignedVector<float>;
    using Halves = LineAlignedVector<std::uint16_t>;

    Linear() = default;
    [[nodiscard]] static Linear dense(int rows, int cols, std::vector<float> weights);
    // Keeps the scales and biases as halves where halves allow it and half
    // precision holds every one exactly.
    [[nodiscard]] static Linear quantized(int rows, int cols, int bits, int groupSize, Words packed, Floats scales,
                                          Floats biases, bool halves = true);

    // An added output bias, one value per row.
    void setBias(std::vector<float> bias) { m_bias = std::move(bias); }

    [[nodiscard]] int rows() const { return m_rows; }
    [[nodiscard]] int cols() const { return m_cols; }
    [[nodiscard]] int bits() const { return m_bits; } // 0 for float weights
    [[nodiscard]] int groupSize() const { return m_groupSize; }
    [[nodiscard]] bool isQuantized() const { return m_bits != 0; }
    [[nodiscard]] const std::vector<float> &bias() const { return m_bias; }
    [[nodiscard]] const float *denseData() const { return m_dense.data(); }
    [[nodiscard]] const std::uint32_t *packedData() const { return m_packed.data(); }
    // Scales and biases, row-major, groupsPerRow() per row: as floats, or
    // (when halfGroups()) as IEEE half-precision bits, the other pair null.
    [[nodiscard]] bool halfGroups() const { return !m_halfScales.empty(); }
    [[nodiscard]] const float *scales() const { return m_scales.data(); }
    [[nodiscard]] const float *biases() const { return m_biases.data(); }
    [[nodiscard]] const std::uint16_t *halfScales() const { return m_halfScales.data(); }
    [[nodiscard]] const std::uint16_t *halfBiases() const { return m_halfBiases.data(); }
    // Where row r's stored scales and biases start, whichever their kind.
    [[nodiscard]] const void *storedScales(int r) const { return storedGroup(m_halfScales.data(), m_scales.data(), r); }
    [[nodiscard]] const void *storedBiases(int r) const { return storedGroup(m_halfBiases.data(), m_biases.data(), r); }
    // Bytes of one scale or bias as stored.
    [[nodiscard]] std::size_t groupValueBytes() const { return halfGroups() ? 2 : sizeof(float); }
    // Row r's scales and biases as floats, groupsPerRow() each.
    void rowGroups(int r, float *scale, float *bias) const;
    [[nodiscard]] int wordsPerRow() const { return m_cols * m_bits / 32; }
    [[nodiscard]] int groupsPerRow() const { return m_groupSize ? m_cols / m_groupSize : 0; }

    // Row r as float values.
    void row(int r, float *out) const;
    // Bytes one product with every row reads.
    [[nodiscard]] std::int64_t bytes() const;

private:
    [[nodiscard]] const void *storedGroup(const std::uint16_t *halves, const float *floats, int r) const
    {
        const std::size_t first = std::size_t(r) * std::size_t(groupsPerRow());
        return halfGroups() ? static_cast<const void *>(halves + first) : floats + first;
    }
    [[nodiscard]] float scaleAt(std::size_t i) const;
    [[nodiscard]] float biasAt(std::size_t i) const;

    int m_rows = 0;
    int m_cols = 0;
    int m_bits = 0;
    int m_groupSize = 0;
    std::vector<float> m_dense;
    Words m_packed;
    Floats m_scales;
    Floats m_biases;
    Halves m_halfScales;
    Halves m_halfBiases;
    std::vector<float> m_bias;
};

// IEEE half precision: the value of bits, the bits of the half nearest a
// float (ties to even; infinity beyond the halves' range), and the bits of a
// float that half precision holds exactly (none for one it cannot).
[[nodiscard]] float halfToFloat(std::uint16_t bits);
[[nodiscard]] std::uint16_t halfBits(float value);
[[nodiscard]] bool exactHalf(float value, std::uint16_t &bits);

} // namespace kolu
