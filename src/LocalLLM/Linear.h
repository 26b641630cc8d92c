#pragma once

#include <cstdint>
#include <vector>

namespace kolu {

// The weight matrix of one linear layer (rows = outputs, cols = inputs),
// either float32 or affine-quantised in the packed layout of the pack's
// weights: each row holds its values as 4- or 8-bit integers packed from the
// low bits of consecutive uint32 words, and every group of groupSize values
// has a scale and a bias, value = scale * q + bias.
class Linear {
public:
    Linear() = default;
    [[nodiscard]] static Linear dense(int rows, int cols, std::vector<float> weights);
    [[nodiscard]] static Linear quantized(int rows, int cols, int bits, int groupSize, std::vector<std::uint32_t> packed,
                                          std::vector<float> scales, std::vector<float> biases);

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
    [[nodiscard]] const float *scales() const { return m_scales.data(); }
    [[nodiscard]] const float *biases() const { return m_biases.data(); }
    [[nodiscard]] int wordsPerRow() const { return m_cols * m_bits / 32; }
    [[nodiscard]] int groupsPerRow() const { return m_groupSize ? m_cols / m_groupSize : 0; }

    // Row r as float values.
    void row(int r, float *out) const;
    // Bytes one product with every row reads.
    [[nodiscard]] std::int64_t bytes() const;

private:
    int m_rows = 0;
    int m_cols = 0;
    int m_bits = 0;
    int m_groupSize = 0;
    std::vector<float> m_dense;
    std::vector<std::uint32_t> m_packed;
    std::vector<float> m_scales;
    std::vector<float> m_biases;
    std::vector<float> m_bias;
};

} // namespace kolu
