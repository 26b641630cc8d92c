/*
 * Holds a layer's weight matrix, as plain floats or as packed integers with a scale and bias per
 * group, and expands rows back to floats. The two factories decide the form: a bit width of 0
 * marks float weights, and quantized() settles whether the group values are kept as halves.
 * scaleAt() and biasAt() hide that choice from row() and rowGroups().
 */
#include "LocalLLM/Linear.h"

#include <QtCore/qfloat16.h>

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
    // One value that half precision can't hold ends the loop and keeps all scales and biases as
    // floats. Just one pair of vectors is filled, as halfGroups() tells the kinds apart by whether
    // m_halfScales is empty.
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

float halfToFloat(std::uint16_t bits)
{
    qfloat16 h;
    // Copies the bit pattern; converting the integer would give its numeric value instead.
    std::memcpy(static_cast<void *>(&h), &bits, sizeof bits);
    return float(h);
}

std::uint16_t halfBits(float value)
{
    const qfloat16 h(value);
    std::uint16_t bits;
    std::memcpy(&bits, &h, sizeof bits);
    return bits;
}

bool exactHalf(float value, std::uint16_t &bits)
{
    const std::uint16_t nearest = halfBits(value);
    // Infinity would survive the round trip, so it needs its own test. 0.5 passes, 0.1 comes back
    // changed, and 65536 becomes infinity; on failure bits is left untouched.
    if (!std::isfinite(value) || halfToFloat(nearest) != value)
        return false;
    bits = nearest;
    return true;
}

float Linear::scaleAt(std::size_t i) const
{
    return halfGroups() ? halfToFloat(m_halfScales[i]) : m_scales[i];
}

float Linear::biasAt(std::size_t i) const
{
    return halfGroups() ? halfToFloat(m_halfBiases[i]) : m_biases[i];
}

void Linear::rowGroups(int r, float *scale, float *bias) const
{
    const std::size_t groups = std::size_t(groupsPerRow());
    const std::size_t first = std::size_t(r) * groups;
    for (std::size_t g = 0; g < groups; ++g) {
        scale[g] = scaleAt(first + g);
        bias[g] = biasAt(first + g);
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
    // With 4 bits and groups of 64, a word holds 8 values, the mask is 15 and a group spans 8
    // words, so word 2 of group 1 is word 10 and fills out[80] to out[87], lowest bits first.
    // Columns must make up whole groups, and groups whole words.
    const int perWord = 32 / m_bits;
    const std::uint32_t mask = (1u << m_bits) - 1;
    const int wordsPerGroup = m_groupSize / perWord;
    for (int g = 0; g < groupsPerRow(); ++g) {
        const float s = scaleAt(first + std::size_t(g));
        const float b = biasAt(first + std::size_t(g));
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
    // The vectors of the form not in use are empty and add nothing.
    return std::int64_t(sizeof(float)) * std::int64_t(m_dense.size() + m_scales.size() + m_biases.size() + m_bias.size())
        + std::int64_t(sizeof(std::uint16_t)) * std::int64_t(m_halfScales.size() + m_halfBiases.size())
        + std::int64_t(sizeof(std::uint32_t)) * std::int64_t(m_packed.size());
}

} // namespace kolu
