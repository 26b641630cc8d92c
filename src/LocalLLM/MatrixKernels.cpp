// The network's inner loops are unusably slow unoptimised, and the tests run
// Debug builds: optimise this file even there.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__OPTIMIZE__)
#pragma GCC optimize("O2")
#endif

#include "LocalLLM/MatrixKernels.h"

#include "LocalLLM/ComputePool.h"

#include <Eigen/Core>

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#define KOLU_HAVE_X86 1
#endif

namespace kolu::MatrixKernels {
namespace {

std::atomic<bool> g_portableChosen{false};

// What one matrix needs of the shared input, prepared once per product.
struct PreparedInput {
    std::vector<float> permuted; // 4-bit AVX2 order, see q4RowsAvx2
    std::vector<float> groupSums;
};

// ---- portable kernels ----

void denseRowsPortable(const Linear &w, const float *x, float *y, int r0, int r1)
{
    const Eigen::Map<const Eigen::VectorXf> input(x, w.cols());
    for (int r = r0; r < r1; ++r) {
        const Eigen::Map<const Eigen::VectorXf> row(w.denseData() + std::size_t(r) * std::size_t(w.cols()), w.cols());
        y[r] = row.dot(input);
    }
}

void quantRowsPortable(const Linear &w, const float *x, const float *groupSums, float *y, int r0, int r1)
{
    const int bits = w.bits();
    const int perWord = 32 / bits;
    const std::uint32_t mask = (1u << bits) - 1;
    const int groups = w.groupsPerRow();
    const int group = w.groupSize();
    for (int r = r0; r < r1; ++r) {
        const std::uint32_t *words = w.packedData() + std::size_t(r) * std::size_t(w.wordsPerRow());
        const float *scale = w.scales() + std::size_t(r) * std::size_t(groups);
        const float *bias = w.biases() + std::size_t(r) * std::size_t(groups);
        float total = 0.0f;
        for (int g = 0; g < groups; ++g) {
            float dot = 0.0f;
            for (int j = g * group; j < (g + 1) * group; ++j)
                dot += float((words[j / perWord] >> (bits * (j % perWord))) & mask) * x[j];
            total += scale[g] * dot + bias[g] * groupSums[g];
        }
        y[r] = total;
    }
}

#ifdef KOLU_HAVE_X86

__attribute__((target("avx2,fma"))) inline float hsum(__m256 v)
{
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pair = _mm_add_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_movehdup_ps(pair)));
}

__attribute__((target("avx2,fma"))) float dotAvx2(const float *a, const float *b, int n);

__attribute__((target("avx2,fma"))) void denseRowsAvx2(const Linear &w, const float *x, float *y, int r0, int r1)
{
    const int cols = w.cols();
    for (int r = r0; r < r1; ++r) {
        const float *row = w.denseData() + std::size_t(r) * std::size_t(cols);
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        int j = 0;
        for (; j + 32 <= cols; j += 32) {
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(row + j), _mm256_loadu_ps(x + j), a0);
            a1 = _mm256_fmadd_ps(_mm256_loadu_ps(row + j + 8), _mm256_loadu_ps(x + j + 8), a1);
            a2 = _mm256_fmadd_ps(_mm256_loadu_ps(row + j + 16), _mm256_loadu_ps(x + j + 16), a2);
            a3 = _mm256_fmadd_ps(_mm256_loadu_ps(row + j + 24), _mm256_loadu_ps(x + j + 24), a3);
        }
        float total = hsum(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)));
        for (; j < cols; ++j)
            total += row[j] * x[j];
        y[r] = total;
    }
}

// 4-bit rows in blocks of 64 values (8 words). Value i of word k is taken
// as (word & 0xF << 4i), i.e. q * 16^i, so one AND replaces shift and mask;
// the permuted input carries the matching 16^-i (exact powers of two), and
// lane k of the block sum belongs to word k. The top nibble is shifted down
// because its masked value would not fit a signed lane.
__attribute__((target("avx2,fma"))) inline __m256 q4Block(const std::uint32_t *words, const float *xb)
{
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words));
    __m256 a0 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(0xF))), _mm256_loadu_ps(xb));
    __m256 a1 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(0xF0))), _mm256_loadu_ps(xb + 8));
    __m256 a2 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(0xF00))), _mm256_loadu_ps(xb + 16));
    __m256 a3 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(0xF000))), _mm256_loadu_ps(xb + 24));
    a0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(0xF0000))), _mm256_loadu_ps(xb + 32), a0);
    a1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(0xF00000))), _mm256_loadu_ps(xb + 40), a1);
    a2 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_and_si256(v, _mm256_set1_epi32(0xF000000))), _mm256_loadu_ps(xb + 48), a2);
    a3 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(v, 28)), _mm256_loadu_ps(xb + 56), a3);
    return _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
}

__attribute__((target("avx2,fma"))) void q4RowsAvx2(const Linear &w, const PreparedInput &in, float *y, int r0, int r1)
{
    const int blocks = w.cols() / 64;
    const int groups = w.groupsPerRow();
    const int blocksPerGroup = w.groupSize() / 64; // 0 for groups of 32
    const float *xp = in.permuted.data();
    for (int r = r0; r < r1; ++r) {
        const std::uint32_t *words = w.packedData() + std::size_t(r) * std::size_t(w.wordsPerRow());
        const float *scale = w.scales() + std::size_t(r) * std::size_t(groups);
        const float *bias = w.biases() + std::size_t(r) * std::size_t(groups);
        __m256 acc = _mm256_setzero_ps();
        if (blocksPerGroup == 0) {
            // Lanes 0-3 of a block's sum hold its first 32 values, lanes 4-7 the rest.
            for (int b = 0; b < blocks; ++b) {
                const __m256 s = _mm256_set_m128(_mm_set1_ps(scale[2 * b + 1]), _mm_set1_ps(scale[2 * b]));
                acc = _mm256_fmadd_ps(q4Block(words + 8 * b, xp + 64 * b), s, acc);
            }
        } else {
            int b = 0;
            for (int g = 0; g < groups; ++g) {
                const __m256 s = _mm256_set1_ps(scale[g]);
                for (int k = 0; k < blocksPerGroup; ++k, ++b)
                    acc = _mm256_fmadd_ps(q4Block(words + 8 * b, xp + 64 * b), s, acc);
            }
        }
        y[r] = hsum(acc) + dotAvx2(bias, in.groupSums.data(), groups);
    }
}

// 8-bit values are consecutive bytes, so they widen straight into lanes.
__attribute__((target("avx2,fma"))) void q8RowsAvx2(const Linear &w, const float *x, const PreparedInput &in,
                                                     float *y, int r0, int r1)
{
    const int groups = w.groupsPerRow();
    const int group = w.groupSize();
    for (int r = r0; r < r1; ++r) {
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(w.packedData() + std::size_t(r) * std::size_t(w.wordsPerRow()));
        const float *scale = w.scales() + std::size_t(r) * std::size_t(groups);
        const float *bias = w.biases() + std::size_t(r) * std::size_t(groups);
        __m256 acc = _mm256_setzero_ps();
        float biasTotal = 0.0f;
        for (int g = 0; g < groups; ++g) {
            const std::uint8_t *gb = bytes + std::size_t(g) * std::size_t(group);
            const float *gx = x + std::size_t(g) * std::size_t(group);
            __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
            for (int j = 0; j < group; j += 32) {
                const __m256i v0 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(gb + j)));
                const __m256i v1 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(gb + j + 8)));
                const __m256i v2 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(gb + j + 16)));
                const __m256i v3 = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(gb + j + 24)));
                a0 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(v0), _mm256_loadu_ps(gx + j), a0);
                a1 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(v1), _mm256_loadu_ps(gx + j + 8), a1);
                a2 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(v2), _mm256_loadu_ps(gx + j + 16), a2);
                a3 = _mm256_fmadd_ps(_mm256_cvtepi32_ps(v3), _mm256_loadu_ps(gx + j + 24), a3);
            }
            const __m256 sum = _mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3));
            acc = _mm256_fmadd_ps(sum, _mm256_set1_ps(scale[g]), acc);
            biasTotal += bias[g] * in.groupSums[std::size_t(g)];
        }
        y[r] = hsum(acc) + biasTotal;
    }
}

__attribute__((target("avx2,fma"))) float dotAvx2(const float *a, const float *b, int n)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = a0;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        a0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), a0);
        a1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), a1);
    }
    float total = hsum(_mm256_add_ps(a0, a1));
    for (; i < n; ++i)
        total += a[i] * b[i];
    return total;
}

__attribute__((target("avx2,fma"))) void addScaledAvx2(float *y, float scale, const float *x, int n)
{
    const __m256 s = _mm256_set1_ps(scale);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(s, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i)
        y[i] += scale * x[i];
}

// Prefill: out[i][c] = sum_k x[i][k] * panel[k][c] for a panel of 16
// weight rows stored transposed (cols x 16), R input rows at a time.
template<int R>
__attribute__((target("avx2,fma"))) void panelRowsAvx2(const float *x, int cols, const float *panel, float *out,
                                                        int outStride, int width)
{
    __m256 acc[R][2];
    for (int r = 0; r < R; ++r)
        acc[r][0] = acc[r][1] = _mm256_setzero_ps();
    for (int k = 0; k < cols; ++k) {
        const __m256 b0 = _mm256_loadu_ps(panel + 16 * k);
        const __m256 b1 = _mm256_loadu_ps(panel + 16 * k + 8);
        for (int r = 0; r < R; ++r) {
            const __m256 a = _mm256_broadcast_ss(x + std::size_t(r) * std::size_t(cols) + k);
            acc[r][0] = _mm256_fmadd_ps(a, b0, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(a, b1, acc[r][1]);
        }
    }
    for (int r = 0; r < R; ++r) {
        float *o = out + std::size_t(r) * std::size_t(outStride);
        if (width == 16) {
            _mm256_storeu_ps(o, acc[r][0]);
            _mm256_storeu_ps(o + 8, acc[r][1]);
        } else {
            alignas(32) float lanes[16];
            _mm256_store_ps(lanes, acc[r][0]);
            _mm256_store_ps(lanes + 8, acc[r][1]);
            std::copy_n(lanes, width, o);
        }
    }
}

__attribute__((target("avx2,fma"))) void panelAvx2(const float *x, int count, int cols, const float *panel,
                                                    float *out, int outStride, int width)
{
    int i = 0;
    for (; i + 6 <= count; i += 6)
        panelRowsAvx2<6>(x + std::size_t(i) * cols, cols, panel, out + std::size_t(i) * outStride, outStride, width);
    const float *xr = x + std::size_t(i) * cols;
    float *outr = out + std::size_t(i) * outStride;
    switch (count - i) {
    case 5: panelRowsAvx2<5>(xr, cols, panel, outr, outStride, width); break;
    case 4: panelRowsAvx2<4>(xr, cols, panel, outr, outStride, width); break;
    case 3: panelRowsAvx2<3>(xr, cols, panel, outr, outStride, width); break;
    case 2: panelRowsAvx2<2>(xr, cols, panel, outr, outStride, width); break;
    case 1: panelRowsAvx2<1>(xr, cols, panel, outr, outStride, width); break;
    default: break;
    }
}

#endif

bool usesAvx2Kernel(const Linear &w)
{
    if (path() != Path::Avx2)
        return false;
    if (!w.isQuantized())
        return true;
    if (w.bits() == 8)
        return w.groupSize() % 32 == 0;
    return w.bits() == 4 && w.cols() % 64 == 0 && (w.groupSize() == 32 || w.groupSize() % 64 == 0);
}

PreparedInput prepare(const Linear &w, const float *x)
{
    PreparedInput in;
    if (!w.isQuantized())
        return in;
    const int groups = w.groupsPerRow();
    in.groupSums.resize(std::size_t(groups));
    for (int g = 0; g < groups; ++g) {
        float s = 0.0f;
        for (int j = g * w.groupSize(); j < (g + 1) * w.groupSize(); ++j)
            s += x[j];
        in.groupSums[std::size_t(g)] = s;
    }
    if (w.bits() == 4 && usesAvx2Kernel(w)) {
        in.permuted.resize(std::size_t(w.cols()));
        for (int b = 0; b < w.cols() / 64; ++b) {
            for (int i = 0; i < 8; ++i) {
                const float unscale = i == 7 ? 1.0f : std::ldexp(1.0f, -4 * i);
                for (int k = 0; k < 8; ++k)
                    in.permuted[std::size_t(64 * b + 8 * i + k)] = x[64 * b + 8 * k + i] * unscale;
            }
        }
    }
    return in;
}

void rows(const Linear &w, const float *x, const PreparedInput &in, float *y, int r0, int r1)
{
#ifdef KOLU_HAVE_X86
    if (usesAvx2Kernel(w)) {
        if (!w.isQuantized())
            denseRowsAvx2(w, x, y, r0, r1);
        else if (w.bits() == 4)
            q4RowsAvx2(w, in, y, r0, r1);
        else
            q8RowsAvx2(w, x, in, y, r0, r1);
    } else
#endif
    if (!w.isQuantized()) {
        denseRowsPortable(w, x, y, r0, r1);
    } else {
        quantRowsPortable(w, x, in.groupSums.data(), y, r0, r1);
    }
    if (!w.bias().empty()) {
        for (int r = r0; r < r1; ++r)
            y[r] += w.bias()[std::size_t(r)];
    }
}

// Rows per task: enough tasks to balance the threads, few enough that the
// hand-out cost stays small.
int chunkRows(int totalRows, int threads)
{
    const int target = std::max(1, totalRows / (threads * 4));
    return std::max(8, (target + 7) / 8 * 8);
}

} // namespace

bool avx2Available()
{
#ifdef KOLU_HAVE_X86
    static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return available;
#else
    return false;
#endif
}

Path path()
{
    return avx2Available() && !g_portableChosen.load(std::memory_order_relaxed) ? Path::Avx2 : Path::Portable;
}

void setPath(Path path)
{
    g_portableChosen.store(path == Path::Portable);
}

float dot(const float *a, const float *b, int n)
{
#ifdef KOLU_HAVE_X86
    if (path() == Path::Avx2)
        return dotAvx2(a, b, n);
#endif
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i)
        s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

void addScaled(float *y, float scale, const float *x, int n)
{
#ifdef KOLU_HAVE_X86
    if (path() == Path::Avx2)
        return addScaledAvx2(y, scale, x, n);
#endif
    for (int i = 0; i < n; ++i)
        y[i] += scale * x[i];
}

void multiply(const std::vector<Product> &products, const float *x, ComputePool &pool)
{
    struct Span {
        std::size_t product;
        int r0, r1;
    };
    int totalRows = 0;
    for (const Product &p : products)
        totalRows += p.weights->rows();
    const int chunk = chunkRows(totalRows, pool.threadCount());
    std::vector<PreparedInput> inputs;
    std::vector<Span> spans;
    for (std::size_t i = 0; i < products.size(); ++i) {
        inputs.push_back(prepare(*products[i].weights, x));
        for (int r = 0; r < products[i].weights->rows(); r += chunk)
            spans.push_back({i, r, std::min(products[i].weights->rows(), r + chunk)});
    }
    pool.run(int(spans.size()), [&](int t) {
        const Span &s = spans[std::size_t(t)];
        rows(*products[s.product].weights, x, inputs[s.product], products[s.product].out, s.r0, s.r1);
    });
}

void multiplyBatch(const Linear &w, const float *x, int count, float *y, ComputePool &pool)
{
    using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    if (count == 1) {
        multiply({{&w, y}}, x, pool);
        return;
    }
    if (path() == Path::Avx2) {
#ifdef KOLU_HAVE_X86
        constexpr int kPanel = 16;
        const int panels = (w.rows() + kPanel - 1) / kPanel;
        const int perTask = std::max(1, panels / (pool.threadCount() * 4));
        const int tasks = (panels + perTask - 1) / perTask;
        pool.run(tasks, [&](int t) {
            std::vector<float> row(std::size_t(w.cols()));
            std::vector<float> panel(std::size_t(w.cols()) * kPanel);
            for (int p = t * perTask; p < std::min(panels, (t + 1) * perTask); ++p) {
                const int r0 = p * kPanel;
                const int width = std::min(kPanel, w.rows() - r0);
                std::fill(panel.begin(), panel.end(), 0.0f);
                for (int c = 0; c < width; ++c) {
                    w.row(r0 + c, row.data());
                    for (int k = 0; k < w.cols(); ++k)
                        panel[std::size_t(k) * kPanel + std::size_t(c)] = row[std::size_t(k)];
                }
                panelAvx2(x, count, w.cols(), panel.data(), y + r0, w.rows(), width);
                if (!w.bias().empty()) {
                    for (int i = 0; i < count; ++i)
                        for (int c = 0; c < width; ++c)
                            y[std::size_t(i) * std::size_t(w.rows()) + std::size_t(r0 + c)] += w.bias()[std::size_t(r0 + c)];
                }
            }
        });
        return;
#endif
    }
    const int chunk = std::max(32, chunkRows(w.rows(), pool.threadCount()));
    const int tasks = (w.rows() + chunk - 1) / chunk;
    const Eigen::Map<const RowMatrix> input(x, count, w.cols());
    pool.run(tasks, [&](int t) {
        const int r0 = t * chunk;
        const int n = std::min(w.rows(), r0 + chunk) - r0;
        Eigen::Map<RowMatrix, 0, Eigen::OuterStride<>> out(y + r0, count, n, Eigen::OuterStride<>(w.rows()));
        if (w.isQuantized()) {
            RowMatrix tile(n, w.cols());
            for (int r = 0; r < n; ++r)
                w.row(r0 + r, tile.row(r).data());
            out.noalias() = input * tile.transpose();
        } else {
            const Eigen::Map<const RowMatrix> tile(w.denseData() + std::size_t(r0) * std::size_t(w.cols()), n, w.cols());
            out.noalias() = input * tile.transpose();
        }
        if (!w.bias().empty()) {
            for (int c = 0; c < count; ++c)
                for (int r = 0; r < n; ++r)
                    out(c, r) += w.bias()[std::size_t(r0 + r)];
        }
    });
}

} // namespace kolu::MatrixKernels
