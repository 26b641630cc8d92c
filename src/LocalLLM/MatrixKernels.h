#pragma once

#include "LocalLLM/ComputePool.h"
#include "LocalLLM/Linear.h"

#include <cstdint>
#include <functional>
#include <span>

namespace kolu {

class ComputePool;

// Matrix products of the network. Decoding multiplies every weight matrix by
// one vector, which is bound by memory bandwidth; reading a prompt multiplies
// them by many token rows at once, which is bound by arithmetic. Both use
// hand-written AVX2/FMA kernels when the processor has them (checked at run
// time) and a portable loop otherwise; with AVX-VNNI the 4-bit products do
// their int8 dot products in one instruction instead of two, and with
// AVX-512 VNNI as well a single vector's products take 128 values a step.
namespace MatrixKernels {

enum class Path { Portable, Avx2, AvxVnni, Avx512Vnni }; // each path includes the ones before it

[[nodiscard]] bool avx2Available();
[[nodiscard]] bool available(Path path);
// The path in use: the best available unless a test asked for a lower one.
[[nodiscard]] Path path();
void setPath(Path path); // a request beyond the hardware gets the best it has
// Whether the kernels on this path read the scales and biases of a matrix of
// this shape faster as halves than as floats (where half precision holds
// them); every kernel takes either.
[[nodiscard]] bool readsHalfGroups(int bits, int cols, int groupSize);

struct Product {
    const Linear *weights = nullptr;
    float *out = nullptr; // rows() values
};

// out = W x (+ bias) for every product, all sharing the input x (cols
// values), in one parallel loop. With AVX2, 4-bit products round x to int8
// per 32 values first (relative error about 1/254 of each block's largest
// value); other paths compute in float.
// ahead: what each thread fetches once it has nothing left to do in this
// loop, as in ComputePool::run() (see readAhead()).
void multiply(std::span<const Product> products, const float *x, ComputePool &pool,
              std::span<const ComputePool::ReadAhead> ahead = {});

// multiply() with every product's rows cut into `units` equal parts (unit
// u: the u-th part of each product; every product's rows must be a multiple
// of units), where done(u) is called once in the same loop, on some thread,
// as soon as all rows of unit u are done: work on one unit's outputs (a
// key-value head's attention) starts while the other units are still being
// computed, with no wait for the whole loop in between. ahead as in
// ComputePool::run().
void multiplyUnits(std::span<const Product> products, const float *x, int units, const std::function<void(int)> &done,
                   ComputePool &pool, std::span<const ComputePool::ReadAhead> ahead = {});

// Each thread's first weights in the loop over `next` (cut into `units` as
// multiplyUnits() cuts them), for it to fetch while the others finish the
// loop before: without it every loop starts from memory at once, and a
// short one spends a large part of its time there. Working a plan out walks
// the loop's split: a caller that runs the same loops again and again keeps
// its plans. None for a pool of one thread, which never waits for another.
[[nodiscard]] std::vector<ComputePool::ReadAhead> readAhead(std::span<const Product> next, const ComputePool &pool,
                                                            int units = 1);

// Y = X W^T (+ bias) for count input rows: X is count x cols and Y is
// count x rows, both row-major. Threads share out the weight rows, so each
// block of weights is unpacked once for all input rows. With AVX2, 4-bit
// products round X to int8 exactly as multiply() does, so that a prompt read
// in blocks gives the logits of reading it token by token. ahead is used as
// in multiply() when count is 1; a block of rows runs long enough that its
// cold start does not matter.
void multiplyBatch(const Linear &weights, const float *x, int count, float *y, ComputePool &pool,
                   std::span<const ComputePool::ReadAhead> ahead = {});
// The same for products sharing X in one parallel loop; each out is count x
// rows().
void multiplyBatch(std::span<const Product> products, const float *x, int count, ComputePool &pool,
                   std::span<const ComputePool::ReadAhead> ahead = {});

// sum a[i] * b[i] over n values.
[[nodiscard]] float dot(const float *a, const float *b, int n);
// sum of x[i] over n values.
[[nodiscard]] float sum(const float *x, int n);
// gate[i] = silu(gate[i]) * up[i] over n values.
void swiGlu(float *gate, const float *up, int n);
// The index of the greatest of x's n values, the first of equal ones; NaNs
// are passed over, and 0 is returned when no value is a number.
[[nodiscard]] int argmax(const float *x, int n);
// The first index i >= from (of n values) with x[i] > value, or n.
[[nodiscard]] int firstAbove(const float *x, int from, int n, float value);
// x[i] = e^(x[i] - max) / sum over x's n values (n > 0): a softmax in
// place. NaNs get no weight.
void softmax(float *x, int n);
// The sum of e^(x[i] - shift) over x's n values, each at most shift (a
// softmax's denominator when shift is the greatest); NaNs add nothing.
[[nodiscard]] double sumExp(const float *x, int n, float shift);
// Attention of rows query rows (dim values each, one after the other) over
// keys positions of a cache whose rows are keyStride / valueStride values
// apart, floats or IEEE halves (as the cache keeps them). Scores:
// scores[r * scoreStride + j] = scale * (q_r . k_j).
// values, when given: the value rows (keyStride values apart) that
// attentionValues() reads next, fetched from memory alongside the keys. A
// decoding step's keys and values come from memory: one read after the
// other, the compute of each waits for its own. Halves are widened as they
// are read: many query rows at once go faster over floats widened first.
void attentionScores(const float *q, int rows, const float *k, int keyStride, int keys, int dim, float scale,
                     float *scores, int scoreStride, const float *values = nullptr);
void attentionScores(const float *q, int rows, const std::uint16_t *k, int keyStride, int keys, int dim, float scale,
                     float *scores, int scoreStride, const std::uint16_t *values = nullptr);
// out_r = sum over j of p[r * pStride + j] * v_j (rows x dim values).
void attentionValues(const float *p, int rows, int pStride, const float *v, int valueStride, int keys, int dim,
                     float *out);
void attentionValues(const float *p, int rows, int pStride, const std::uint16_t *v, int valueStride, int keys, int dim,
                     float *out);
// out[i] = the half nearest x[i] (ties to even) over n values, as the cache
// keeps keys and values. Beyond the halves' range it gives the greatest
// finite half of that sign, not infinity; NaN stays NaN.
void toHalves(const float *x, int n, std::uint16_t *out);
// out[i] = the value of half h[i] over n values.
void fromHalves(const std::uint16_t *h, int n, float *out);

} // namespace MatrixKernels
} // namespace kolu
