#include "LocalLLM/Linear.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kolu {

Linear Linear::dense(int rows, int cols, std::vector<float> weights)
{
    Linear l;
    l.m_rows = rows;
    l.m_cols = cols;
    l.m_dense = std::move(weights);
    return l;
}

Linear Linear::quantized(int rows, int cols, int bits, int groupSize, Words packed, Floats scales, Floats biases,
                         bool halves)
{
    Linear l;
    l.m_rows = rows;
    l.m_cols = cols;
    l.m_bits = bits;
    l.m_groupSize = groupSize;
    l.m_packed = std::move(packed);
    Halves halfScales(halves ? scales.size() : 0), halfBiases(halves ? biases.size() : 0);
    bool exact = halves && scales.size() == biases.size();
    for (std::size_t i = 0; exact && i < scales.size(); ++i)
        exact = exactHalf(scales[i], halfScales[i]) && exactHalf(biases[i], halfBiases[i]);
    if (exact && !scales.empty()) {
        l.m_halfScales = std::move(halfScales);
        l.m_halfBiases = std::move(halfBiases);
    } else {
        l.m_scales = std::move(scales);
        l.m_biases = std::move(biases);
    }
    return l;
}

float halfToFloat(std::uint16_t h)
{
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    const int exponent = (h >> 10) & 0x1F;
    const std::uint32_t mantissa = h & 0x3FFu;
    float magnitude;
    if (exponent == 0) {
        magnitude = std::ldexp(float(mantissa), -24); // zero or subnormal
    } else if (exponent == 31) {
        const std::uint32_t bits = 0x7F800000u | (mantissa << 13);
        std::memcpy(&magnitude, &bits, sizeof(float));
    } else {
        const std::uint32_t bits = std::uint32_t(exponent - 15 + 127) << 23 | (mantissa << 13);
        std::memcpy(&magnitude, &bits, sizeof(float));
    }
    std::uint32_t bits;
    std::memcpy(&bits, &magnitude, sizeof(float));
    bits |= sign;
    float value;
    std::memcpy(&value, &bits, sizeof(float));
    return value;
}

bool exactHalf(float value, std::uint16_t &bits)
{
    std::uint32_t f;
    std::memcpy(&f, &value, sizeof(float));
    const auto sign = std::uint16_t((f >> 16) & 0x8000u);
    const int exponent = int((f >> 23) & 0xFFu) - 127;
    const std::uint32_t mantissa = f & 0x7FFFFFu;
    if ((f & 0x7FFFFFFFu) == 0) {
        bits = sign;
        return true;
    }
    if (exponent > 15 || exponent < -24) // too large (or not finite), or too small
        return false;
    if (exponent >= -14) { // a normal half: 10 of the 23 fraction bits
        if (mantissa & 0x1FFFu)
            return false;
        bits = std::uint16_t(sign | std::uint16_t((exponent + 15) << 10) | std::uint16_t(mantissa >> 13));
        return true;
    }
    // A subnormal half: a whole number of 2^-24 below 2^-14.
    const std::uint32_t significand = mantissa | 0x800000u;
    const int shift = -(exponent + 1);
    if (significand & ((1u << shift) - 1))
        return false;
    bits = std::uint16_t(sign | std::uint16_t(significand >> shift));
    return true;
}

void Linear::rowGroups(int r, float *scale, float *bias) const
{
    const std::size_t groups = std::size_t(groupsPerRow());
    const std::size_t first = std::size_t(r) * groups;
    if (!halfGroups()) {
        std::copy_n(m_scales.data() + first, groups, scale);
        std::copy_n(m_biases.data() + first, groups, bias);
        return;
    }
    for (std::size_t g = 0; g < groups; ++g) {
        scale[g] = halfToFloat(m_halfScales[first + g]);
        bias[g] = halfToFloat(m_halfBiases[first + g]);
    }
}

void Linear::row(int r, float *out) const
{
    if (!isQuantized()) {
        std::copy_n(m_dense.data() + std::size_t(r) * std::size_t(m_cols), m_cols, out);
        return;
    }
    const std::uint32_t *words = m_packed.data() + std::size_t(r) * std::size_t(wordsPerRow());
    const std::size_t first = std::size_t(r) * std::size_t(groupsPerRow());
    const int perWord = 32 / m_bits;
    const std::uint32_t mask = (1u << m_bits) - 1;
    const int wordsPerGroup = m_groupSize / perWord;
    for (int g = 0; g < groupsPerRow(); ++g) {
        const float s = halfGroups() ? halfToFloat(m_halfScales[first + std::size_t(g)]) : m_scales[first + std::size_t(g)];
        const float b = halfGroups() ? halfToFloat(m_halfBiases[first + std::size_t(g)]) : m_biases[first + std::size_t(g)];
        for (int w = 0; w < wordsPerGroup; ++w) {
            std::uint32_t word = words[g * wordsPerGroup + w];
            float *o = out + g * m_groupSize + w * perWord;
            for (int k = 0; k < perWord; ++k, word >>= m_bits)
                o[k] = s * float(word & mask) + b;
        }
    }
}

std::int64_t Linear::bytes() const
{
    return std::int64_t(sizeof(float)) * std::int64_t(m_dense.size() + m_scales.size() + m_biases.size() + m_bias.size())
        + std::int64_t(sizeof(std::uint16_t)) * std::int64_t(m_halfScales.size() + m_halfBiases.size())
        + std::int64_t(sizeof(std::uint32_t)) * std::int64_t(m_packed.size());
}

} // namespace kolu
