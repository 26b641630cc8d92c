#pragma once

#include "LocalLLM/Linear.h"

#include <span>

namespace kolu {

class ComputePool;

// Matrix products of the network. Decoding multiplies every weight matrix by
// one vector, which is bound by memory bandwidth: those products use
// hand-written AVX2/FMA kernels when the processor has them (checked at run
// time) and a portable loop otherwise.
namespace MatrixKernels {

enum class Path { Portable, Avx2 };

[[nodiscard]] bool avx2Available();
// The path in use; Avx2 when available unless a test chose Portable.
[[nodiscard]] Path path();
void setPath(Path path); // a request for Avx2 without the hardware stays Portable

struct Product {
    const Linear *weights = nullptr;
    float *out = nullptr; // rows() values
};

// out = W x (+ bias) for every product, all sharing the input x (cols
// values), in one parallel loop. With AVX2, 4-bit products round x to int8
// per 32 values first (relative error about 1/254 of each block's largest
// value); other paths compute in float.
void multiply(std::span<const Product> products, const float *x, ComputePool &pool);

// Y = X W^T (+ bias) for count input rows: X is count x cols and Y is
// count x rows, both row-major.
void multiplyBatch(const Linear &weights, const float *x, int count, float *y, ComputePool &pool);

// sum a[i] * b[i] over n values.
[[nodiscard]] float dot(const float *a, const float *b, int n);
// y[i] += scale * x[i] over n values.
void addScaled(float *y, float scale, const float *x, int n);

} // namespace MatrixKernels
} // namespace kolu
