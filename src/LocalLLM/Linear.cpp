#include "LocalLLM/Linear.h"

#include <algorithm>

namespace kolu {

Linear Linear::dense(int rows, int cols, std::vector<float> weights)
{
    Linear l;
    l.m_rows = rows;
    l.m_cols = cols;
    l.m_dense = std::move(weights);
    return l;
}

Linear Linear::quantized(int rows, int cols, int bits, int groupSize, Words packed, Floats scales, Floats biases)
{
    Linear l;
    l.m_rows = rows;
    l.m_cols = cols;
    l.m_bits = bits;
    l.m_groupSize = groupSize;
    l.m_packed = std::move(packed);
    l.m_scales = std::move(scales);
    l.m_biases = std::move(biases);
    return l;
}

void Linear::row(int r, float *out) const
{
    if (!isQuantized()) {
        std::copy_n(m_dense.data() + std::size_t(r) * std::size_t(m_cols), m_cols, out);
        return;
    }
    const std::uint32_t *words = m_packed.data() + std::size_t(r) * std::size_t(wordsPerRow());
    const float *scale = m_scales.data() + std::size_t(r) * std::size_t(groupsPerRow());
    const float *bias = m_biases.data() + std::size_t(r) * std::size_t(groupsPerRow());
    const int perWord = 32 / m_bits;
    const std::uint32_t mask = (1u << m_bits) - 1;
    const int wordsPerGroup = m_groupSize / perWord;
    for (int g = 0; g < groupsPerRow(); ++g) {
        const float s = scale[g];
        const float b = bias[g];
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
        + std::int64_t(sizeof(std::uint32_t)) * std::int64_t(m_packed.size());
}

} // namespace kolu
