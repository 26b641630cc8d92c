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
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define KOLU_HAVE_X86 1
#endif

namespace kolu::MatrixKernels {
namespace {

// The highest path a test allows; the hardware may offer less.
std::atomic<int> g_ceiling{int(Path::Avx512Vnni)};

// Row runs per thread and multiply(): small enough that threads which the
// system slows or wakes late are made up for by the others, few enough that
// a thread streams long runs of rows. A run another thread takes starts
// cold, and so did many more of them with 16 runs per thread than with 4:
// decode on 4 and 8 threads was 2-4 % slower. With 2 it was slower again.
constexpr int kTasksPerThread = 4;
// Where each run of a thread's share of a loop in one unit starts, in
// hundredths of the share: long runs first and short ones last. The last
// runs are what threads that are done take from one that is late, and the
// loop waits for the last of them; even quarters made decode on 4 and 8
// threads 1-2 % slower.
constexpr int kShareCuts[kTasksPerThread] = {0, 40, 70, 90};

// The shared input of one multiply() as the kernels read it. For the 4-bit
// kernel x is also rounded to int8 once per call, in blocks of 32 values with
// scale max|x| / 127 each, laid out per 64 values as the 32 even then the 32
// odd positions, matching the low and high nibbles of the packed bytes.
struct Input {
    const float *x = nullptr;
    const std::int8_t *quantised = nullptr;
    const float *blockScales = nullptr; // 8 lanes per 64 values: 4 x scale of the first 32, 4 x the second
    const float *groupSums = nullptr;   // sum of x over each weight group (exact, for the bias term)
    // The same int8 values per 128 for 512-bit kernels: the 64 even, then
    // the 64 odd positions; null where they are not used.
    const std::int8_t *wide = nullptr;
};

// A count that threads take down, on a line of its own.
struct alignas(64) Counter {
    std::atomic<int> left{0};
};

// Reused by every multiply() of a thread, so decoding allocates nothing per
// product once the buffers have grown. Every weight row reads the input in
// whole vectors: on cache lines, none of those loads straddles two, which
// from plain malloc most would (a tenth of a thread's product speed).
struct Scratch {
    LineAlignedVector<std::int8_t> quantised;
    LineAlignedVector<std::int8_t> wide;
    LineAlignedVector<float> blockScales;
    LineAlignedVector<float> groupSums;
    std::vector<std::size_t> groupSumOffsets;
    std::unique_ptr<Counter[]> unitsLeft;
    int unitCapacity = 0;
};

thread_local Scratch t_scratch;

// ---- portable kernels ----

// The half nearest x (ties to even), held to the largest finite half so that
// an outsized key or value stays a number; NaN stays NaN.
std::uint16_t halfOf(float x)
{
    return halfBits(std::clamp(x, -65504.0f, 65504.0f));
}

void denseRowsPortable(const Linear &w, const float *x, float *y, int r0, int r1)
{
    const Eigen::Map<const Eigen::VectorXf> input(x, w.cols());
    for (int r = r0; r < r1; ++r) {
        const Eigen::Map<const Eigen::VectorXf> row(w.denseData() + std::size_t(r) * std::size_t(w.cols()), w.cols());
        y[r] = row.dot(input);
    }
}

void quantRowsPortable(const Linear &w, const Input &in, float *y, int r0, int r1)
{
    const int bits = w.bits();
    const int perWord = 32 / bits;
    const std::uint32_t mask = (1u << bits) - 1;
    const int groups = w.groupsPerRow();
    const int group = w.groupSize();
    thread_local std::vector<float> buffer;
    buffer.resize(2 * std::size_t(groups));
    for (int r = r0; r < r1; ++r) {
        const std::uint32_t *words = w.packedData() + std::size_t(r) * std::size_t(w.wordsPerRow());
        w.rowGroups(r, buffer.data(), buffer.data() + groups);
        const float *scale = buffer.data();
        const float *bias = buffer.data() + groups;
        float total = 0.0f;
        for (int g = 0; g < groups; ++g) {
            float dot = 0.0f;
            for (int j = g * group; j < (g + 1) * group; ++j)
                dot += float((words[j / perWord] >> (bits * (j % perWord))) & mask) * in.x[j];
            total += scale[g] * dot + bias[g] * in.groupSums[g];
        }
        y[r] = total;
    }
}

#ifdef KOLU_HAVE_X86

__attribute__((target("avx2,fma,f16c"))) inline float hsum(__m256 v)
{
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pair = _mm_add_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_add_ss(pair, _mm_movehdup_ps(pair)));
}

// The greatest of v's lanes; as everywhere with max_ps, a NaN lane gives way
// to the other operand.
__attribute__((target("avx2,fma,f16c"))) inline float hmax(__m256 v)
{
    __m128 m4 = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m4 = _mm_max_ps(m4, _mm_movehl_ps(m4, m4));
    return _mm_cvtss_f32(_mm_max_ss(m4, _mm_movehdup_ps(m4)));
}

// Row r's scales and biases as the kernels read them, floats: the matrix's
// own, or its halves widened into buffer (2 x groups floats). raw is where
// the stored scales start, for fetching ahead.
struct RowGroups {
    const float *scale;
    const float *bias;
    const char *rawScale;
    const char *rawBias;
};

__attribute__((target("avx2,fma,f16c"))) inline void widenHalves(const std::uint16_t *h, int n, float *out)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i))));
    for (; i < n; ++i)
        out[i] = _cvtsh_ss(h[i]);
}

__attribute__((target("avx2,fma,f16c"))) inline RowGroups rowGroups(const Linear &w, int r, float *buffer)
{
    const int groups = w.groupsPerRow();
    const std::size_t first = std::size_t(r) * std::size_t(groups);
    const auto *rawScale = static_cast<const char *>(w.storedScales(r));
    const auto *rawBias = static_cast<const char *>(w.storedBiases(r));
    if (!w.halfGroups())
        return {w.scales() + first, w.biases() + first, rawScale, rawBias};
    widenHalves(w.halfScales() + first, groups, buffer);
    widenHalves(w.halfBiases() + first, groups, buffer + groups);
    return {buffer, buffer + groups, rawScale, rawBias};
}

// Room for a row's widened scales and biases, per thread.
inline float *groupBuffer(const Linear &w)
{
    thread_local LineAlignedVector<float> buffer;
    const std::size_t size = 2 * std::size_t(w.groupsPerRow());
    if (buffer.size() < size)
        buffer.resize(size);
    return buffer.data();
}

__attribute__((target("avx2,fma,f16c"))) void denseRowsAvx2(const Linear &w, const float *x, float *y, int r0, int r1)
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

// 32 values of x to int8 in their order: multiples of max|x| / 127, rounded
// to nearest (ties to even); scale is that step.
__attribute__((target("avx2,fma,f16c"))) inline __m256i quantise32(const float *xs, float &scale)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 v0 = _mm256_loadu_ps(xs), v1 = _mm256_loadu_ps(xs + 8);
    const __m256 v2 = _mm256_loadu_ps(xs + 16), v3 = _mm256_loadu_ps(xs + 24);
    const __m256 m = _mm256_max_ps(_mm256_max_ps(_mm256_andnot_ps(signBit, v0), _mm256_andnot_ps(signBit, v1)),
                                   _mm256_max_ps(_mm256_andnot_ps(signBit, v2), _mm256_andnot_ps(signBit, v3)));
    const float maximum = hmax(m);
    scale = maximum / 127.0f;
    const __m256 inverse = _mm256_set1_ps(maximum > 0.0f ? 127.0f / maximum : 0.0f);
    const __m256i i0 = _mm256_cvtps_epi32(_mm256_mul_ps(v0, inverse));
    const __m256i i1 = _mm256_cvtps_epi32(_mm256_mul_ps(v1, inverse));
    const __m256i i2 = _mm256_cvtps_epi32(_mm256_mul_ps(v2, inverse));
    const __m256i i3 = _mm256_cvtps_epi32(_mm256_mul_ps(v3, inverse));
    // The packs work per 128-bit lane; the permute restores x's order.
    return _mm256_permutevar8x32_epi32(_mm256_packs_epi16(_mm256_packs_epi32(i0, i1), _mm256_packs_epi32(i2, i3)),
                                       _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// x to int8 as described at Input; cols is a multiple of 64.
__attribute__((target("avx2,fma,f16c"))) void quantiseAvx2(const float *x, int cols, std::int8_t *q, float *blockScales)
{
    // Within each 128-bit lane: the 8 even bytes, then the 8 odd ones.
    const __m256i evensFirst = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15,
                                                0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (int b = 0; b < cols / 64; ++b) {
        __m256i halves[2];
        for (int h = 0; h < 2; ++h) {
            float scale;
            const __m256i packed = quantise32(x + 64 * b + 32 * h, scale);
            _mm_storeu_ps(blockScales + 8 * b + 4 * h, _mm_set1_ps(scale));
            // Evens of both lanes to the low half, odds to the high half.
            halves[h] = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(packed, evensFirst), 0xD8);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 64 * b), _mm256_permute2x128_si256(halves[0], halves[1], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 64 * b + 32), _mm256_permute2x128_si256(halves[0], halves[1], 0x31));
    }
}

// Unsigned weight bytes times signed input bytes, summed in fours into the
// 32-bit lanes. Without VNNI a pair product stays within int16 (2 x 15 x
// 127), and so do eight of them, so the widening to 32 bits waits until the
// end of a 32-value block.
struct MaddDot {
    using Sum = __m256i;
    __attribute__((target("avx2,fma,f16c"))) static Sum zero() { return _mm256_setzero_si256(); }
    __attribute__((target("avx2,fma,f16c"))) static Sum add(Sum acc, __m256i w, __m256i x)
    {
        return _mm256_add_epi16(acc, _mm256_maddubs_epi16(w, x));
    }
    __attribute__((target("avx2,fma,f16c"))) static __m256i finish(Sum acc) { return _mm256_madd_epi16(acc, _mm256_set1_epi16(1)); }
};

// The VEX form of vpdpbusd, written out so that this file needs no compiler
// support for AVX-VNNI; it runs only where the processor reports it.
struct VnniDot {
    using Sum = __m256i;
    __attribute__((target("avx2,fma,f16c"))) static Sum zero() { return _mm256_setzero_si256(); }
    __attribute__((target("avx2,fma,f16c"))) static Sum add(Sum acc, __m256i w, __m256i x)
    {
        asm("%{vex%} vpdpbusd %2, %1, %0" : "+x"(acc) : "x"(w), "x"(x));
        return acc;
    }
    __attribute__((target("avx2,fma,f16c"))) static __m256i finish(Sum acc) { return acc; }
};

// One 64-value block of a 4-bit row against the int8 input (xe, xo): byte j
// of the 32 packed bytes holds values 2j (low nibble) and 2j+1 (high
// nibble). The unsigned nibbles times int8 stay within int16 (2 x 15 x 127
// per pair, two pairs summed), so maddubs cannot saturate, and the integer
// sums are exact either way. Lanes 0-3 of the result belong to the first 32
// values, lanes 4-7 to the rest.
template<class Dot>
__attribute__((target("avx2,fma,f16c"))) inline __m256 q4Int8Block(const std::uint32_t *words, __m256i xe, __m256i xo)
{
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words));
    const typename Dot::Sum pairs = Dot::add(Dot::add(Dot::zero(), _mm256_and_si256(v, nibble), xe),
                                             _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble), xo);
    return _mm256_cvtepi32_ps(Dot::finish(pairs));
}

// How far ahead of the block in use its row's words are fetched: without
// it the kernel waits on memory and computes in turn instead of at once.
constexpr int kPrefetchBytes = 4096;
// The 512-bit kernel gets through a row's bytes faster and fetches further
// ahead: 6 KiB was faster than 4 on one, four and eight threads, 16 slower
// on four. It fetches them as data used once: a token's weights are ten
// times the caches, and kept there they only push out what is used again
// (on four threads decode was 3 % faster).
constexpr int kWidePrefetchBytes = 6144;

// Rows r0 to r1 of a 4-bit matrix whose groups span Blocks 64-value blocks
// (0: groups of 32, two per block).
template<class Dot, int Blocks>
__attribute__((target("avx2,fma,f16c"))) void q4RowsInt8(const Linear &w, const Input &in, float *y, int r0, int r1)
{
    const int blocks = w.cols() / 64;
    const int groups = w.groupsPerRow();
    const int biasVectors = groups / 8;
    float *buffer = groupBuffer(w);
    const std::size_t ahead = kPrefetchBytes * w.groupValueBytes() / 16;
    for (int r = r0; r < r1; ++r) {
        const std::uint32_t *words = w.packedData() + std::size_t(r) * std::size_t(w.wordsPerRow());
        const RowGroups rg = rowGroups(w, r, buffer);
        const float *scale = rg.scale;
        const float *bias = rg.bias;
        __m256 acc0 = _mm256_setzero_ps(), acc1 = acc0;
        // Scales and biases take an eighth (floats) or a sixteenth (halves)
        // of the words' bytes per row each.
        _mm_prefetch(rg.rawScale + ahead, _MM_HINT_T0);
        _mm_prefetch(rg.rawBias + ahead, _MM_HINT_T0);
        // The bias part, sum over groups of bias * (sum of x), as a dot of
        // whole vectors; its lanes join the block sums before the final add.
        for (int v = 0; v < biasVectors; ++v)
            acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(bias + 8 * v), _mm256_loadu_ps(in.groupSums + 8 * v), acc1);
        float tail = 0.0f;
        for (int g = 8 * biasVectors; g < groups; ++g)
            tail += bias[g] * in.groupSums[g];
        for (int b = 0; b < blocks; ++b) {
            const __m256i xe = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in.quantised + 64 * b));
            const __m256i xo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in.quantised + 64 * b + 32));
            __m256 s;
            if constexpr (Blocks == 0)
                s = _mm256_set_m128(_mm_set1_ps(scale[2 * b + 1]), _mm_set1_ps(scale[2 * b]));
            else
                s = _mm256_set1_ps(scale[b / Blocks]);
            s = _mm256_mul_ps(s, _mm256_loadu_ps(in.blockScales + 8 * b));
            if (b & 1) {
                _mm_prefetch(reinterpret_cast<const char *>(words + 8 * b) + kPrefetchBytes, _MM_HINT_T0);
                acc1 = _mm256_fmadd_ps(q4Int8Block<Dot>(words + 8 * b, xe, xo), s, acc1);
            }
            else
                acc0 = _mm256_fmadd_ps(q4Int8Block<Dot>(words + 8 * b, xe, xo), s, acc0);
        }
        y[r] = hsum(_mm256_add_ps(acc0, acc1)) + tail;
    }
}

// Groups of other multiples of 64 values.
template<class Dot>
__attribute__((target("avx2,fma,f16c"))) void q4RowsInt8Any(const Linear &w, const Input &in, float *y, int r0, int r1)
{
    const int groups = w.groupsPerRow();
    const int blocksPerGroup = w.groupSize() / 64;
    float *buffer = groupBuffer(w);
    for (int r = r0; r < r1; ++r) {
        const std::uint32_t *words = w.packedData() + std::size_t(r) * std::size_t(w.wordsPerRow());
        const RowGroups rg = rowGroups(w, r, buffer);
        const float *scale = rg.scale;
        const float *bias = rg.bias;
        __m256 acc = _mm256_setzero_ps();
        float biasTotal = 0.0f;
        for (int g = 0, b = 0; g < groups; ++g) {
            biasTotal += bias[g] * in.groupSums[g];
            const __m256 s = _mm256_set1_ps(scale[g]);
            for (int k = 0; k < blocksPerGroup; ++k, ++b) {
                const __m256i xe = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in.quantised + 64 * b));
                const __m256i xo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in.quantised + 64 * b + 32));
                acc = _mm256_fmadd_ps(q4Int8Block<Dot>(words + 8 * b, xe, xo),
                                      _mm256_mul_ps(s, _mm256_loadu_ps(in.blockScales + 8 * b)), acc);
            }
        }
        y[r] = hsum(acc) + biasTotal;
    }
}

template<class Dot>
__attribute__((target("avx2,fma,f16c"))) void q4RowsWith(const Linear &w, const Input &in, float *y, int r0, int r1)
{
    switch (w.groupSize()) {
    case 32: q4RowsInt8<Dot, 0>(w, in, y, r0, r1); break;
    case 64: q4RowsInt8<Dot, 1>(w, in, y, r0, r1); break;
    case 128: q4RowsInt8<Dot, 2>(w, in, y, r0, r1); break;
    default: q4RowsInt8Any<Dot>(w, in, y, r0, r1); break;
    }
}

__attribute__((target("avx2,fma,f16c"))) void q4RowsAvx2(const Linear &w, const Input &in, float *y, int r0, int r1)
{
    if (path() >= Path::AvxVnni)
        q4RowsWith<VnniDot>(w, in, y, r0, r1);
    else
        q4RowsWith<MaddDot>(w, in, y, r0, r1);
}

// GCC 12's AVX-512 intrinsics start from a deliberately undefined vector,
// which its own flow analysis then reports.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// Scales and biases as floats or as halves, widened where they are loaded.
struct FloatGroups {
    using Value = float;
    static const float *scales(const Linear &w) { return w.scales(); }
    static const float *biases(const Linear &w) { return w.biases(); }
};
struct HalfGroups {
    using Value = std::uint16_t;
    static const std::uint16_t *scales(const Linear &w) { return w.halfScales(); }
    static const std::uint16_t *biases(const Linear &w) { return w.halfBiases(); }
};

template<class G>
__attribute__((target("avx2,fma,f16c"))) inline float valueOf(const typename G::Value *p)
{
    if constexpr (std::is_same_v<G, HalfGroups>)
        return _cvtsh_ss(*p);
    else
        return *p;
}

// Up to 16 scales or biases as floats; lanes past take are zero.
template<class G>
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) inline __m512 load16(__mmask16 take, const typename G::Value *p)
{
    if constexpr (std::is_same_v<G, HalfGroups>)
        return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(take, p));
    else
        return _mm512_maskz_loadu_ps(take, p);
}

// Rows of a 4-bit matrix 128 values per step with 512-bit VNNI: half the
// instructions of the 256-bit kernel per byte of weights, so that a thread
// keeps closer to the pace of memory. Lane l of a step sums values 8l ..
// 8l+7 of it, so the input's scales (per 32) are the step's 16 lanes as they
// lie, and a weight group of 32, 64 or a multiple of 128 values (Group 0)
// covers whole lanes.
template<int Group, class G>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni,avx2,fma,f16c"))) void q4RowsAvx512(const Linear &w, const Input &in,
                                                                                             float *y, int r0, int r1)
{
    const int steps = w.cols() / 128;
    const int groups = w.groupsPerRow();
    const int stepsPerGroup = std::max(1, w.groupSize() / 128);
    const __m512i nibble = _mm512_set1_epi8(0x0F);
    const __m512i quarters = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const __m512i halves = _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const std::size_t ahead = kWidePrefetchBytes * sizeof(typename G::Value) / 16;
    for (int r = r0; r < r1; ++r) {
        const std::uint32_t *words = w.packedData() + std::size_t(r) * std::size_t(w.wordsPerRow());
        const typename G::Value *scale = G::scales(w) + std::size_t(r) * std::size_t(groups);
        const typename G::Value *bias = G::biases(w) + std::size_t(r) * std::size_t(groups);
        _mm_prefetch(reinterpret_cast<const char *>(scale) + ahead, _MM_HINT_NTA);
        _mm_prefetch(reinterpret_cast<const char *>(bias) + ahead, _MM_HINT_NTA);
        __m512 acc0 = _mm512_setzero_ps(), acc1 = acc0;
        for (int g = 0; g < groups; g += 16) {
            const __mmask16 take = groups - g >= 16 ? __mmask16(0xFFFF) : __mmask16((1u << (groups - g)) - 1);
            acc1 = _mm512_fmadd_ps(load16<G>(take, bias + g), _mm512_maskz_loadu_ps(take, in.groupSums + g), acc1);
        }
        for (int k = 0; k < steps; ++k) {
            _mm_prefetch(reinterpret_cast<const char *>(words + 16 * k) + kWidePrefetchBytes, _MM_HINT_NTA);
            const __m512i v = _mm512_loadu_si512(words + 16 * k);
            const __m512i xe = _mm512_loadu_si512(in.wide + 128 * k);
            const __m512i xo = _mm512_loadu_si512(in.wide + 128 * k + 64);
            __m512i dot = _mm512_dpbusd_epi32(_mm512_setzero_si512(), _mm512_and_si512(v, nibble), xe);
            dot = _mm512_dpbusd_epi32(dot, _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble), xo);
            __m512 s;
            if constexpr (std::is_same_v<G, FloatGroups> && Group == 32) {
                s = _mm512_permutexvar_ps(quarters, _mm512_castps128_ps512(_mm_loadu_ps(scale + 4 * k)));
            } else if constexpr (std::is_same_v<G, FloatGroups> && Group == 64) {
                s = _mm512_permutexvar_ps(
                    halves, _mm512_castps128_ps512(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double *>(scale + 2 * k)))));
            } else if constexpr (Group == 32) {
                s = _mm512_permutexvar_ps(
                    quarters, _mm512_castps128_ps512(_mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(scale + 4 * k)))));
            } else if constexpr (Group == 64) {
                s = _mm512_permutexvar_ps(halves, _mm512_castps128_ps512(_mm_cvtph_ps(_mm_loadu_si32(scale + 2 * k))));
            } else {
                s = _mm512_set1_ps(valueOf<G>(scale + k / stepsPerGroup));
            }
            s = _mm512_mul_ps(s, _mm512_loadu_ps(in.blockScales + 16 * k));
            if (k & 1)
                acc1 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot), s, acc1);
            else
                acc0 = _mm512_fmadd_ps(_mm512_cvtepi32_ps(dot), s, acc0);
        }
        y[r] = _mm512_reduce_add_ps(_mm512_add_ps(acc0, acc1));
    }
}

// x to int8 straight into the 128-value layout, rounded as quantiseAvx2()
// rounds it (the same step per 32 values, the same products and rounding),
// with its block scales: for products that all take the 512-bit kernel.
__attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma,f16c"))) void quantiseWide512(const float *x, int cols,
                                                                                     std::int8_t *wide,
                                                                                     float *blockScales)
{
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds = _mm512_add_epi32(evens, _mm512_set1_epi32(1));
    for (int k = 0; k < cols / 128; ++k) {
        for (int j = 0; j < 4; ++j) {
            const float *xs = x + 128 * k + 32 * j;
            const __m512 v0 = _mm512_loadu_ps(xs), v1 = _mm512_loadu_ps(xs + 16);
            const float maximum = _mm512_reduce_max_ps(_mm512_max_ps(_mm512_abs_ps(v0), _mm512_abs_ps(v1)));
            const __m512 inverse = _mm512_set1_ps(maximum > 0.0f ? 127.0f / maximum : 0.0f);
            _mm_storeu_ps(blockScales + 16 * k + 4 * j, _mm_set1_ps(maximum / 127.0f));
            const __m512 e = _mm512_mul_ps(_mm512_permutex2var_ps(v0, evens, v1), inverse);
            const __m512 o = _mm512_mul_ps(_mm512_permutex2var_ps(v0, odds, v1), inverse);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(wide + 128 * k + 16 * j),
                             _mm512_cvtsepi32_epi8(_mm512_cvtps_epi32(e)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(wide + 128 * k + 64 + 16 * j),
                             _mm512_cvtsepi32_epi8(_mm512_cvtps_epi32(o)));
        }
    }
}

#pragma GCC diagnostic pop

// Whether the 512-bit kernel takes a 4-bit matrix of this shape.
bool fitsAvx512(int cols, int groupSize)
{
    return cols % 128 == 0 && (groupSize == 32 || groupSize == 64 || groupSize % 128 == 0);
}

bool fitsAvx512(const Linear &w)
{
    return fitsAvx512(w.cols(), w.groupSize());
}

template<int Group>
void q4RowsAvx512With(const Linear &w, const Input &in, float *y, int r0, int r1)
{
    if (w.halfGroups())
        q4RowsAvx512<Group, HalfGroups>(w, in, y, r0, r1);
    else
        q4RowsAvx512<Group, FloatGroups>(w, in, y, r0, r1);
}

void q4RowsAvx512Any(const Linear &w, const Input &in, float *y, int r0, int r1)
{
    switch (w.groupSize()) {
    case 32: q4RowsAvx512With<32>(w, in, y, r0, r1); break;
    case 64: q4RowsAvx512With<64>(w, in, y, r0, r1); break;
    default: q4RowsAvx512With<0>(w, in, y, r0, r1); break;
    }
}

// x's int8 values from the 64-value layout to the 128-value one.
void widen(const std::int8_t *quantised, int cols, std::int8_t *wide)
{
    for (int k = 0; k < cols / 128; ++k) {
        const std::int8_t *from = quantised + 128 * k; // even, odd of block 2k; even, odd of block 2k + 1
        std::int8_t *to = wide + 128 * k;
        std::memcpy(to, from, 32);
        std::memcpy(to + 32, from + 64, 32);
        std::memcpy(to + 64, from + 32, 32);
        std::memcpy(to + 96, from + 96, 32);
    }
}

// 8-bit values are consecutive bytes, so they widen straight into lanes.
__attribute__((target("avx2,fma,f16c"))) void q8RowsAvx2(const Linear &w, const Input &in, float *y, int r0, int r1)
{
    const int groups = w.groupsPerRow();
    const int group = w.groupSize();
    float *buffer = groupBuffer(w);
    for (int r = r0; r < r1; ++r) {
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(w.packedData() + std::size_t(r) * std::size_t(w.wordsPerRow()));
        const RowGroups rg = rowGroups(w, r, buffer);
        const float *scale = rg.scale;
        const float *bias = rg.bias;
        __m256 acc = _mm256_setzero_ps();
        float biasTotal = 0.0f;
        for (int g = 0; g < groups; ++g) {
            const std::uint8_t *gb = bytes + std::size_t(g) * std::size_t(group);
            const float *gx = in.x + std::size_t(g) * std::size_t(group);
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
            biasTotal += bias[g] * in.groupSums[g];
        }
        y[r] = hsum(acc) + biasTotal;
    }
}

__attribute__((target("avx2,fma,f16c"))) float dotAvx2(const float *a, const float *b, int n)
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

__attribute__((target("avx2,fma,f16c"))) inline float sumAvx2(const float *x, int n)
{
    __m256 a0 = _mm256_setzero_ps(), a1 = a0;
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        a0 = _mm256_add_ps(a0, _mm256_loadu_ps(x + i));
        a1 = _mm256_add_ps(a1, _mm256_loadu_ps(x + i + 8));
    }
    float total = hsum(_mm256_add_ps(a0, a1));
    for (; i < n; ++i)
        total += x[i];
    return total;
}

// groupSums() without a call and a check of the path per group.
__attribute__((target("avx2,fma,f16c"))) void groupSumsAvx2(const float *x, int groups, int size, float *sums)
{
    for (int g = 0; g < groups; ++g)
        sums[g] = sumAvx2(x + std::size_t(g) * std::size_t(size), size);
}

// e^x for x <= 0 (as the SwiGLU below needs it): 2^n times a degree-6
// polynomial on the rest, within 2 float ulps; underflows to 0.
__attribute__((target("avx2,fma,f16c"))) inline __m256 expNonPositiveAvx2(__m256 x)
{
    x = _mm256_max_ps(x, _mm256_set1_ps(-87.0f));
    const __m256 n = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(-2.12194440e-4f), r);
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(_mm256_mul_ps(p, r), r, _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i bits = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(bits));
}

// gate[i] = silu(gate[i]) * up[i], with e^-|g| so that it never overflows.
__attribute__((target("avx2,fma,f16c"))) void swiGluAvx2(float *gate, const float *up, int n)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f), one = _mm256_set1_ps(1.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 g = _mm256_loadu_ps(gate + i);
        const __m256 e = expNonPositiveAvx2(_mm256_or_ps(g, signBit)); // e^-|g|
        // sigmoid(g) = 1 / (1 + e^-g): for g < 0 that is e / (1 + e).
        const __m256 inverse = _mm256_div_ps(one, _mm256_add_ps(one, e));
        const __m256 sigmoid = _mm256_blendv_ps(inverse, _mm256_mul_ps(e, inverse), g);
        _mm256_storeu_ps(gate + i, _mm256_mul_ps(_mm256_mul_ps(g, sigmoid), _mm256_loadu_ps(up + i)));
    }
    for (; i < n; ++i)
        gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

// The greatest number among x's n values, -inf when there is none: a NaN
// lane keeps the maximum so far, as max_ps returns its second operand then.
__attribute__((target("avx2,fma,f16c"))) float greatestAvx2(const float *x, int n)
{
    __m256 m0 = _mm256_set1_ps(-INFINITY), m1 = m0, m2 = m0, m3 = m0;
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        m0 = _mm256_max_ps(_mm256_loadu_ps(x + i), m0);
        m1 = _mm256_max_ps(_mm256_loadu_ps(x + i + 8), m1);
        m2 = _mm256_max_ps(_mm256_loadu_ps(x + i + 16), m2);
        m3 = _mm256_max_ps(_mm256_loadu_ps(x + i + 24), m3);
    }
    float greatest = hmax(_mm256_max_ps(_mm256_max_ps(m0, m1), _mm256_max_ps(m2, m3)));
    for (; i < n; ++i)
        greatest = x[i] > greatest ? x[i] : greatest;
    return greatest;
}

// The first of x's values from `from` on that is equal to value (Compare
// _CMP_EQ_OQ) or greater (_CMP_GT_OQ), or n.
template<int Compare>
__attribute__((target("avx2,fma,f16c"))) int firstAvx2(const float *x, int from, int n, float value)
{
    static_assert(Compare == _CMP_EQ_OQ || Compare == _CMP_GT_OQ);
    const __m256 v = _mm256_set1_ps(value);
    int i = from;
    for (; i + 8 <= n; i += 8) {
        const int mask = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(x + i), v, Compare));
        if (mask)
            return i + __builtin_ctz(unsigned(mask));
    }
    for (; i < n; ++i)
        if (Compare == _CMP_EQ_OQ ? x[i] == value : x[i] > value)
            return i;
    return n;
}

// The sum of e^(x[i] - shift), each term in float and the total in double.
__attribute__((target("avx2,fma,f16c"))) double sumExpAvx2(const float *x, int n, float shift)
{
    const __m256 s = _mm256_set1_ps(shift);
    __m256d a0 = _mm256_setzero_pd(), a1 = a0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 e = expNonPositiveAvx2(_mm256_sub_ps(_mm256_loadu_ps(x + i), s));
        a0 = _mm256_add_pd(a0, _mm256_cvtps_pd(_mm256_castps256_ps128(e)));
        a1 = _mm256_add_pd(a1, _mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)));
    }
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, _mm256_add_pd(a0, a1));
    double total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    for (; i < n; ++i)
        if (!std::isnan(x[i]))
            total += std::exp(double(x[i]) - double(shift));
    return total;
}

// x[i] = e^(x[i] - max) / sum over x's n values, the exponentials in
// vectors; a NaN gets no weight.
__attribute__((target("avx2,fma,f16c"))) void softmaxAvx2(float *x, int n)
{
    const __m256 greatest = _mm256_set1_ps(greatestAvx2(x, n));
    __m256 a0 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 e = expNonPositiveAvx2(_mm256_sub_ps(_mm256_loadu_ps(x + i), greatest));
        _mm256_storeu_ps(x + i, e);
        a0 = _mm256_add_ps(a0, e);
    }
    float total = hsum(a0);
    for (; i < n; ++i) {
        x[i] = std::isnan(x[i]) ? 0.0f : std::exp(x[i] - _mm256_cvtss_f32(greatest));
        total += x[i];
    }
    const __m256 inverse = _mm256_set1_ps(1.0f / total);
    for (i = 0; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), inverse));
    for (; i < n; ++i)
        x[i] *= _mm256_cvtss_f32(inverse);
}

// Eight sums in one vector: lane i is the sum of the lanes of a[i].
__attribute__((target("avx2,fma,f16c"))) inline __m256 hsum8(const __m256 *a)
{
    const __m256 h0123 = _mm256_hadd_ps(_mm256_hadd_ps(a[0], a[1]), _mm256_hadd_ps(a[2], a[3]));
    const __m256 h4567 = _mm256_hadd_ps(_mm256_hadd_ps(a[4], a[5]), _mm256_hadd_ps(a[6], a[7]));
    return _mm256_add_ps(_mm256_permute2f128_ps(h0123, h4567, 0x20), _mm256_permute2f128_ps(h0123, h4567, 0x31));
}

// Asks for the cache lines of a row of n floats. Called straight from the
// kernels: from a lambda inside them, GCC 12 emitted none of the fetches.
template<class T>
[[gnu::always_inline]] inline void fetchRow(const T *row, int n)
{
    for (int o = 0; o < n; o += int(64 / sizeof(T)))
        _mm_prefetch(reinterpret_cast<const char *>(row + o), _MM_HINT_T0);
}

// Eight keys or values as floats, from floats or halves.
__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const float *p)
{
    return _mm256_loadu_ps(p);
}
__attribute__((target("avx2,fma,f16c"))) inline __m256 load8(const std::uint16_t *p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// fromHalves() eight values at a time; returns how many it did.
__attribute__((target("avx2,fma,f16c"))) int fromHalvesAvx2(const std::uint16_t *h, int n, float *out)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(out + i, load8(h + i));
    return i;
}

// toHalves() eight values at a time; returns how many it did.
__attribute__((target("avx2,fma,f16c"))) int toHalvesAvx2(const float *x, int n, std::uint16_t *out)
{
    const __m256 top = _mm256_set1_ps(65504.0f), bottom = _mm256_set1_ps(-65504.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        // min and max return their second operand when either is NaN: NaN stays.
        const __m256 held = _mm256_max_ps(bottom, _mm256_min_ps(top, _mm256_loadu_ps(x + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm256_cvtps_ph(held, _MM_FROUND_TO_NEAREST_INT));
    }
    return i;
}

// dotAvx2 over halves b, n a multiple of 8.
__attribute__((target("avx2,fma,f16c"))) float dotAvx2(const float *a, const std::uint16_t *b, int n)
{
    __m256 acc = _mm256_setzero_ps();
    for (int i = 0; i < n; i += 8)
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), load8(b + i), acc);
    return hsum(acc);
}

// Attention scores of R query rows against 8 / R keys at a time, so that
// eight dot products share their loads and their final sums; dim is a
// multiple of 8. With values, the rows of keys and of values a few ahead
// are fetched as it goes (the first ones at once).
constexpr std::size_t kScoreFetchBytes = 2048; // ahead in each of the two
template<int R, class T>
__attribute__((target("avx2,fma,f16c"))) void scoreRowsAvx2(const float *q, const T *k, int keyStride, int keys, int dim,
                                                        float scale, float *scores, int scoreStride, const T *values)
{
    constexpr int K = 8 / R;
    const std::size_t rowBytes = std::size_t(keyStride) * sizeof(T);
    const int ahead = values ? std::max(1, int(kScoreFetchBytes / rowBytes)) : 0;
    if (values)
        for (int j = 0; j < std::min(ahead, keys); ++j) {
            fetchRow(k + std::size_t(j) * std::size_t(keyStride), dim);
            fetchRow(values + std::size_t(j) * std::size_t(keyStride), dim);
        }
    int j = 0;
    for (; j + K <= keys; j += K) {
        if (values && j + ahead + K <= keys)
            for (int c = 0; c < K; ++c) {
                fetchRow(k + std::size_t(j + ahead + c) * std::size_t(keyStride), dim);
                fetchRow(values + std::size_t(j + ahead + c) * std::size_t(keyStride), dim);
            }
        __m256 acc[8];
        for (int i = 0; i < 8; ++i)
            acc[i] = _mm256_setzero_ps();
        for (int d = 0; d < dim; d += 8) {
            __m256 kv[K];
            for (int c = 0; c < K; ++c)
                kv[c] = load8(k + std::size_t(j + c) * std::size_t(keyStride) + d);
            for (int r = 0; r < R; ++r) {
                const __m256 qv = _mm256_loadu_ps(q + std::size_t(r) * std::size_t(dim) + d);
                for (int c = 0; c < K; ++c)
                    acc[r * K + c] = _mm256_fmadd_ps(qv, kv[c], acc[r * K + c]);
            }
        }
        alignas(32) float sums[8];
        _mm256_store_ps(sums, _mm256_mul_ps(hsum8(acc), _mm256_set1_ps(scale)));
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < K; ++c)
                scores[std::size_t(r) * std::size_t(scoreStride) + std::size_t(j + c)] = sums[r * K + c];
    }
    for (; j < keys; ++j)
        for (int r = 0; r < R; ++r)
            scores[std::size_t(r) * std::size_t(scoreStride) + std::size_t(j)] =
                dotAvx2(q + std::size_t(r) * std::size_t(dim), k + std::size_t(j) * std::size_t(keyStride), dim) * scale;
}

// Weighted sums of value rows for R output rows, W values of each at a
// time; dim is a multiple of W. R x W / 8 sums run side by side: with
// W = 64 / R there are eight, enough to hide each other's latency. With
// fetchAhead the first pass over the rows fetches whole rows a few ahead for
// the passes after it: alone, its W values of every row, a row apart, come
// from memory a line or two at a time. Later calls over the same rows find
// them in cache and need not.
constexpr int kValueRowsAhead = 8;
template<int R, int W, class T>
__attribute__((target("avx2,fma,f16c"))) void valueRowsAvx2(const float *p, int pStride, const T *v, int valueStride,
                                                        int keys, int dim, float *out, bool fetchAhead)
{
    constexpr int N = W / 8;
    for (int d = 0; d < dim; d += W) {
        __m256 acc[R][N];
        for (int r = 0; r < R; ++r)
            for (int n = 0; n < N; ++n)
                acc[r][n] = _mm256_setzero_ps();
        for (int j = 0; j < keys; ++j) {
            const T *row = v + std::size_t(j) * std::size_t(valueStride) + d;
            if (fetchAhead && d == 0 && j + kValueRowsAhead < keys)
                fetchRow(row + std::size_t(kValueRowsAhead) * std::size_t(valueStride), dim);
            __m256 values[N];
            for (int n = 0; n < N; ++n)
                values[n] = load8(row + 8 * n);
            for (int r = 0; r < R; ++r) {
                const __m256 w = _mm256_broadcast_ss(p + std::size_t(r) * std::size_t(pStride) + j);
                for (int n = 0; n < N; ++n)
                    acc[r][n] = _mm256_fmadd_ps(w, values[n], acc[r][n]);
            }
        }
        for (int r = 0; r < R; ++r)
            for (int n = 0; n < N; ++n)
                _mm256_storeu_ps(out + std::size_t(r) * std::size_t(dim) + d + 8 * n, acc[r][n]);
    }
}

// valueRowsAvx2 as wide as dim allows, up to W = 64 / R.
template<int R, class T>
void valueRowsAvx2(const float *p, int pStride, const T *v, int valueStride, int keys, int dim, float *out,
                   bool fetchAhead)
{
    constexpr int kWide = std::max(16, 64 / R);
    if (dim % kWide == 0)
        valueRowsAvx2<R, kWide>(p, pStride, v, valueStride, keys, dim, out, fetchAhead);
    else
        valueRowsAvx2<R, 16>(p, pStride, v, valueStride, keys, dim, out, fetchAhead);
}

// Prefill: out[i][c] = sum_k x[i][k] * panel[k][c] for a panel of 16
// weight rows stored transposed (cols x 16), R input rows at a time.
template<int R>
__attribute__((target("avx2,fma,f16c"))) void panelRowsAvx2(const float *x, int cols, const float *panel, float *out,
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

__attribute__((target("avx2,fma,f16c"))) void panelAvx2(const float *x, int count, int cols, const float *panel,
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

// ---- block products of 4-bit weights ----
//
// Many input rows times 16 weight rows at a time. The input is rounded to
// int8 per 32 values as for a single vector (same scales, same rounding),
// but kept in its natural order. The 16 weight rows are unpacked once into a
// panel of bytes whose 32-byte vectors hold 4 consecutive values of 8 rows,
// so a vector of int8 dot products yields 8 outputs at once and the input
// needs only a broadcast of 4 bytes.

constexpr int kPanelRows = 16;

struct BlockInput {
    const std::int8_t *quantised = nullptr; // count x cols
    const float *blockScales = nullptr;     // count x cols/32
    const float *blockSums = nullptr;       // count x cols/32: exact sums of x, for the bias term
    int cols = 0;
};

struct Panel {
    LineAlignedVector<std::uint32_t> quads; // (cols / 4) x 16: 4 bytes of one row each
    LineAlignedVector<float> scales;        // groups x 16
    LineAlignedVector<float> biases;        // groups x 16
    LineAlignedVector<float> floats;        // other weights: cols x 16 floats
    LineAlignedVector<float> row;
};

// Rows r0 .. r0 + width of w into the panel; missing rows are zeros.
__attribute__((target("avx2,fma,f16c"))) void unpackPanel(const Linear &w, int r0, int width, Panel &p)
{
    const int cols = w.cols();
    const int groups = w.groupsPerRow();
    p.quads.assign(std::size_t(cols / 4) * kPanelRows, 0u);
    p.scales.assign(std::size_t(groups) * kPanelRows, 0.0f);
    p.biases.assign(p.scales.size(), 0.0f);
    float *buffer = groupBuffer(w);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    for (int c = 0; c < width; ++c) {
        const std::uint32_t *words = w.packedData() + std::size_t(r0 + c) * std::size_t(w.wordsPerRow());
        for (int b = 0; b < cols / 64; ++b) {
            // Byte j holds values 2j (low nibble) and 2j+1 (high nibble).
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(words + 8 * b));
            const __m256i lo = _mm256_and_si256(v, nibble);
            const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
            const __m256i a = _mm256_unpacklo_epi8(lo, hi), z = _mm256_unpackhi_epi8(lo, hi);
            alignas(32) std::uint32_t natural[16];
            _mm256_store_si256(reinterpret_cast<__m256i *>(natural), _mm256_permute2x128_si256(a, z, 0x20));
            _mm256_store_si256(reinterpret_cast<__m256i *>(natural + 8), _mm256_permute2x128_si256(a, z, 0x31));
            std::uint32_t *quads = p.quads.data() + std::size_t(16 * b) * kPanelRows + std::size_t(c);
            for (int k = 0; k < 16; ++k)
                quads[std::size_t(k) * kPanelRows] = natural[k];
        }
        const RowGroups rg = rowGroups(w, r0 + c, buffer);
        for (int g = 0; g < groups; ++g) {
            p.scales[std::size_t(g) * kPanelRows + std::size_t(c)] = rg.scale[g];
            p.biases[std::size_t(g) * kPanelRows + std::size_t(c)] = rg.bias[g];
        }
    }
}

// R input rows against one panel; y is the first of R output rows.
template<class Dot, int R>
__attribute__((target("avx2,fma,f16c"))) void q4PanelRows(const Panel &p, const BlockInput &in, int groupSize, int row0,
                                                      float *y, int yStride, int width)
{
    const int blocks = in.cols / 32;
    const int blocksPerGroup = groupSize / 32;
    __m256 acc[R][2];
    for (int r = 0; r < R; ++r)
        acc[r][0] = acc[r][1] = _mm256_setzero_ps();
    const std::int8_t *xq[R];
    for (int r = 0; r < R; ++r)
        xq[r] = in.quantised + std::size_t(row0 + r) * std::size_t(in.cols);
    for (int b = 0; b < blocks; ++b) {
        typename Dot::Sum sum[R][2];
        for (int r = 0; r < R; ++r)
            sum[r][0] = sum[r][1] = Dot::zero();
        const std::uint32_t *quads = p.quads.data() + std::size_t(8 * b) * kPanelRows;
        for (int k = 0; k < 8; ++k) {
            const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(quads + k * kPanelRows));
            const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(quads + k * kPanelRows + 8));
            for (int r = 0; r < R; ++r) {
                std::int32_t four;
                std::memcpy(&four, xq[r] + 32 * b + 4 * k, 4);
                const __m256i x = _mm256_set1_epi32(four);
                sum[r][0] = Dot::add(sum[r][0], w0, x);
                sum[r][1] = Dot::add(sum[r][1], w1, x);
            }
        }
        const std::size_t g = std::size_t(b / blocksPerGroup) * kPanelRows;
        const __m256 s0 = _mm256_loadu_ps(p.scales.data() + g), s1 = _mm256_loadu_ps(p.scales.data() + g + 8);
        const __m256 c0 = _mm256_loadu_ps(p.biases.data() + g), c1 = _mm256_loadu_ps(p.biases.data() + g + 8);
        for (int r = 0; r < R; ++r) {
            const std::size_t at = std::size_t(row0 + r) * std::size_t(blocks) + std::size_t(b);
            const __m256 xs = _mm256_broadcast_ss(in.blockScales + at);
            const __m256 xsum = _mm256_broadcast_ss(in.blockSums + at);
            acc[r][0] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(Dot::finish(sum[r][0])), _mm256_mul_ps(s0, xs), acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(Dot::finish(sum[r][1])), _mm256_mul_ps(s1, xs), acc[r][1]);
            acc[r][0] = _mm256_fmadd_ps(c0, xsum, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(c1, xsum, acc[r][1]);
        }
    }
    for (int r = 0; r < R; ++r) {
        float *o = y + std::size_t(r) * std::size_t(yStride);
        if (width == kPanelRows) {
            _mm256_storeu_ps(o, acc[r][0]);
            _mm256_storeu_ps(o + 8, acc[r][1]);
        } else {
            alignas(32) float lanes[kPanelRows];
            _mm256_store_ps(lanes, acc[r][0]);
            _mm256_store_ps(lanes + 8, acc[r][1]);
            std::copy_n(lanes, width, o);
        }
    }
}

template<class Dot>
__attribute__((target("avx2,fma,f16c"))) void q4Panel(const Panel &p, const BlockInput &in, int count, int groupSize,
                                                  float *y, int yStride, int width)
{
    constexpr int kRows = 4;
    int i = 0;
    for (; i + kRows <= count; i += kRows)
        q4PanelRows<Dot, kRows>(p, in, groupSize, i, y + std::size_t(i) * std::size_t(yStride), yStride, width);
    float *rest = y + std::size_t(i) * std::size_t(yStride);
    switch (count - i) {
    case 3: q4PanelRows<Dot, 3>(p, in, groupSize, i, rest, yStride, width); break;
    case 2: q4PanelRows<Dot, 2>(p, in, groupSize, i, rest, yStride, width); break;
    case 1: q4PanelRows<Dot, 1>(p, in, groupSize, i, rest, yStride, width); break;
    default: break;
    }
}

// x to int8 per 32 values in natural order, with each block's scale and exact sum.
__attribute__((target("avx2,fma,f16c"))) void quantiseRowAvx2(const float *x, int cols, std::int8_t *q, float *scales, float *sums)
{
    for (int b = 0; b < cols / 32; ++b) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(q + 32 * b), quantise32(x + 32 * b, scales[b]));
        sums[b] = sumAvx2(x + 32 * b, 32);
    }
}

#endif

bool usesAvx2Kernel(const Linear &w)
{
    if (path() < Path::Avx2)
        return false;
    if (!w.isQuantized())
        return true;
    if (w.bits() == 8)
        return w.groupSize() % 32 == 0;
    return w.bits() == 4 && w.cols() % 64 == 0 && (w.groupSize() == 32 || w.groupSize() % 64 == 0);
}

#ifdef KOLU_HAVE_X86
// Read from CPUID (leaf 7, sub-leaf 1, EAX bit 4): not every compiler's
// __builtin_cpu_supports knows the name. The AVX state it needs is the
// same the AVX2 path already requires.
bool avxVnniSupported()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx))
        return false;
    return (eax & (1u << 4)) != 0;
}

// CPUID leaf 1, ECX bit 29: not every compiler's __builtin_cpu_supports
// knows the name either.
bool f16cSupported()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    return (ecx & (1u << 29)) != 0;
}

// A 4-bit matrix the int8 block kernel takes.
bool isBlockQ4(const Linear &w)
{
    return w.bits() == 4 && usesAvx2Kernel(w);
}

// Reused by every block product of the calling thread.
struct BatchScratch {
    LineAlignedVector<std::int8_t> quantised;
    LineAlignedVector<float> blockScales;
    LineAlignedVector<float> blockSums;
    std::vector<int> firstPanels;
};

thread_local BatchScratch t_batchScratch;
thread_local Panel t_panel;
#endif

// Adds the bias of rows r0..r1 to `count` outputs `stride` floats apart.
void addBias(const Linear &w, float *y, int count, int stride, int r0, int r1)
{
    if (w.bias().empty())
        return;
    for (int i = 0; i < count; ++i)
        for (int r = r0; r < r1; ++r)
            y[std::size_t(i) * std::size_t(stride) + std::size_t(r)] += w.bias()[std::size_t(r)];
}

void rows(const Linear &w, const Input &in, float *y, int r0, int r1)
{
#ifdef KOLU_HAVE_X86
    if (usesAvx2Kernel(w)) {
        if (!w.isQuantized())
            denseRowsAvx2(w, in.x, y, r0, r1);
        else if (w.bits() == 4 && in.wide && fitsAvx512(w))
            q4RowsAvx512Any(w, in, y, r0, r1);
        else if (w.bits() == 4)
            q4RowsAvx2(w, in, y, r0, r1);
        else
            q8RowsAvx2(w, in, y, r0, r1);
    } else
#endif
    if (!w.isQuantized()) {
        denseRowsPortable(w, in.x, y, r0, r1);
    } else {
        quantRowsPortable(w, in, y, r0, r1);
    }
    addBias(w, y, 1, 0, r0, r1);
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
    // Every processor with AVX2 has F16C, but a virtual machine may hide it.
    static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && f16cSupported();
    return available;
#else
    return false;
#endif
}

bool readsHalfGroups(int bits, int cols, int groupSize)
{
#ifdef KOLU_HAVE_X86
    return path() >= Path::Avx512Vnni && bits == 4 && fitsAvx512(cols, groupSize);
#else
    (void)bits, (void)cols, (void)groupSize;
    return false;
#endif
}

bool available(Path p)
{
#ifdef KOLU_HAVE_X86
    static const bool vnni = avx2Available() && avxVnniSupported();
    static const bool vnni512 = vnni && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
    switch (p) {
    case Path::Portable: return true;
    case Path::Avx2: return avx2Available();
    case Path::AvxVnni: return vnni;
    case Path::Avx512Vnni: return vnni512;
    }
#endif
    return p == Path::Portable;
}

Path path()
{
    static const Path best = available(Path::Avx512Vnni) ? Path::Avx512Vnni
        : available(Path::AvxVnni)                       ? Path::AvxVnni
        : available(Path::Avx2)                      ? Path::Avx2
                                                     : Path::Portable;
    return Path(std::min(int(best), g_ceiling.load(std::memory_order_relaxed)));
}

void setPath(Path path)
{
    g_ceiling.store(int(path));
}

float dot(const float *a, const float *b, int n)
{
#ifdef KOLU_HAVE_X86
    if (path() >= Path::Avx2)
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

float sum(const float *x, int n)
{
#ifdef KOLU_HAVE_X86
    if (path() >= Path::Avx2)
        return sumAvx2(x, n);
#endif
    float total = 0.0f;
    for (int i = 0; i < n; ++i)
        total += x[i];
    return total;
}

void swiGlu(float *gate, const float *up, int n)
{
#ifdef KOLU_HAVE_X86
    if (path() >= Path::Avx2)
        return swiGluAvx2(gate, up, n);
#endif
    for (int i = 0; i < n; ++i)
        gate[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
}

int argmax(const float *x, int n)
{
    // Two vector passes, the greatest value and then where it first is, in
    // place of one scalar pass that compares and branches on every value:
    // a greedy pick over a vocabulary of 150 000 otherwise costs about 2 %
    // of a decoding step on four threads.
#ifdef KOLU_HAVE_X86
    if (path() >= Path::Avx2) {
        const int first = firstAvx2<_CMP_EQ_OQ>(x, 0, n, greatestAvx2(x, n));
        return first < n ? first : 0;
    }
#endif
    int best = -1;
    for (int i = 0; i < n; ++i)
        if (!std::isnan(x[i]) && (best < 0 || x[i] > x[best]))
            best = i;
    return std::max(0, best);
}

int firstAbove(const float *x, int from, int n, float value)
{
#ifdef KOLU_HAVE_X86
    if (path() >= Path::Avx2)
        return firstAvx2<_CMP_GT_OQ>(x, from, n, value);
#endif
    for (int i = from; i < n; ++i)
        if (x[i] > value)
            return i;
    return n;
}

void softmax(float *x, int n)
{
#ifdef KOLU_HAVE_X86
    if (path() >= Path::Avx2)
        return softmaxAvx2(x, n);
#endif
    float greatest = -INFINITY;
    for (int i = 0; i < n; ++i)
        greatest = x[i] > greatest ? x[i] : greatest;
    float total = 0.0f;
    for (int i = 0; i < n; ++i) {
        x[i] = std::isnan(x[i]) ? 0.0f : std::exp(x[i] - greatest);
        total += x[i];
    }
    for (int i = 0; i < n; ++i)
        x[i] /= total;
}

double sumExp(const float *x, int n, float shift)
{
#ifdef KOLU_HAVE_X86
    if (path() >= Path::Avx2)
        return sumExpAvx2(x, n, shift);
#endif
    double total = 0.0;
    for (int i = 0; i < n; ++i)
        if (!std::isnan(x[i]))
            total += std::exp(double(x[i]) - double(shift));
    return total;
}

namespace {

float valueOf(float x)
{
    return x;
}
float valueOf(std::uint16_t h)
{
    return halfToFloat(h);
}

// A query row against a key row.
float keyDot(const float *q, const float *k, int dim)
{
    return dot(q, k, dim);
}
float keyDot(const float *q, const std::uint16_t *k, int dim)
{
    float total = 0.0f;
    for (int d = 0; d < dim; ++d)
        total += q[d] * halfToFloat(k[d]);
    return total;
}

template<class T>
void scoresOf(const float *q, int rows, const T *k, int keyStride, int keys, int dim, float scale, float *scores,
              int scoreStride, const T *values)
{
#ifdef KOLU_HAVE_X86
    if (path() >= Path::Avx2 && dim % 8 == 0) {
        // Only the first pass over the keys fetches.
        int r = 0;
        for (; r + 4 <= rows; r += 4)
            scoreRowsAvx2<4>(q + std::size_t(r) * std::size_t(dim), k, keyStride, keys, dim, scale,
                             scores + std::size_t(r) * std::size_t(scoreStride), scoreStride, r == 0 ? values : nullptr);
        for (; r + 2 <= rows; r += 2)
            scoreRowsAvx2<2>(q + std::size_t(r) * std::size_t(dim), k, keyStride, keys, dim, scale,
                             scores + std::size_t(r) * std::size_t(scoreStride), scoreStride, r == 0 ? values : nullptr);
        if (r < rows)
            scoreRowsAvx2<1>(q + std::size_t(r) * std::size_t(dim), k, keyStride, keys, dim, scale,
                             scores + std::size_t(r) * std::size_t(scoreStride), scoreStride, r == 0 ? values : nullptr);
        return;
    }
#else
    (void)values;
#endif
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < keys; ++j)
            scores[std::size_t(r) * std::size_t(scoreStride) + std::size_t(j)] =
                keyDot(q + std::size_t(r) * std::size_t(dim), k + std::size_t(j) * std::size_t(keyStride), dim) * scale;
}

template<class T>
void valuesOf(const float *p, int rows, int pStride, const T *v, int valueStride, int keys, int dim, float *out)
{
#ifdef KOLU_HAVE_X86
    if (path() >= Path::Avx2 && dim % 16 == 0) {
        int r = 0;
        for (; r + 4 <= rows; r += 4)
            valueRowsAvx2<4>(p + std::size_t(r) * std::size_t(pStride), pStride, v, valueStride, keys, dim,
                             out + std::size_t(r) * std::size_t(dim), r == 0);
        for (; r + 2 <= rows; r += 2)
            valueRowsAvx2<2>(p + std::size_t(r) * std::size_t(pStride), pStride, v, valueStride, keys, dim,
                             out + std::size_t(r) * std::size_t(dim), r == 0);
        if (r < rows)
            valueRowsAvx2<1>(p + std::size_t(r) * std::size_t(pStride), pStride, v, valueStride, keys, dim,
                             out + std::size_t(r) * std::size_t(dim), r == 0);
        return;
    }
#endif
    std::fill(out, out + std::size_t(rows) * std::size_t(dim), 0.0f);
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < keys; ++j) {
            const float w = p[std::size_t(r) * std::size_t(pStride) + std::size_t(j)];
            const T *row = v + std::size_t(j) * std::size_t(valueStride);
            float *o = out + std::size_t(r) * std::size_t(dim);
            for (int d = 0; d < dim; ++d)
                o[d] += w * valueOf(row[d]);
        }
}

} // namespace

void attentionScores(const float *q, int rows, const float *k, int keyStride, int keys, int dim, float scale,
                     float *scores, int scoreStride, const float *values)
{
    scoresOf(q, rows, k, keyStride, keys, dim, scale, scores, scoreStride, values);
}

void attentionScores(const float *q, int rows, const std::uint16_t *k, int keyStride, int keys, int dim, float scale,
                     float *scores, int scoreStride, const std::uint16_t *values)
{
    scoresOf(q, rows, k, keyStride, keys, dim, scale, scores, scoreStride, values);
}

void attentionValues(const float *p, int rows, int pStride, const float *v, int valueStride, int keys, int dim,
                     float *out)
{
    valuesOf(p, rows, pStride, v, valueStride, keys, dim, out);
}

void attentionValues(const float *p, int rows, int pStride, const std::uint16_t *v, int valueStride, int keys, int dim,
                     float *out)
{
    valuesOf(p, rows, pStride, v, valueStride, keys, dim, out);
}

void fromHalves(const std::uint16_t *h, int n, float *out)
{
    int i = 0;
#ifdef KOLU_HAVE_X86
    if (path() >= Path::Avx2)
        i = fromHalvesAvx2(h, n, out);
#endif
    for (; i < n; ++i)
        out[i] = halfToFloat(h[i]);
}

void toHalves(const float *x, int n, std::uint16_t *out)
{
    int i = 0;
#ifdef KOLU_HAVE_X86
    if (path() >= Path::Avx2)
        i = toHalvesAvx2(x, n, out);
#endif
    for (; i < n; ++i)
        out[i] = halfOf(x[i]);
}

namespace {
constexpr int kAlign = 16; // whole cache lines of output per task

// The rows a loop's tasks cover. Every product's rows are cut into `units`
// equal parts, unit u being the u-th part of each product, back to back (one
// unit of q, k and v is one key-value head's rows); a unit is cut into runs
// of whole cache lines of output, enough of them to balance the threads.
class RowSplit {
public:
    RowSplit(std::span<const Product> products, int units, const ComputePool &pool)
        : m_products(products)
        , m_units(units)
    {
        for (const Product &p : products)
            m_unitRows += p.weights->rows() / units;
        m_lines = (m_unitRows + kAlign - 1) / kAlign;
        m_parts = std::min(m_lines, std::max(1, pool.threadCount() * kTasksPerThread / units));
        m_shares = units == 1 && m_parts == pool.threadCount() * kTasksPerThread ? pool.threadCount() : 0;
    }

    [[nodiscard]] int tasks() const { return m_units * m_parts; }
    [[nodiscard]] int unitOf(int task) const { return task / m_parts; }

    // Calls f(product, first row, end row) for each product task covers.
    template<class F>
    void forEach(int task, F f) const
    {
        const int unit = task / m_parts;
        int begin = lineBegin(task % m_parts);
        int end = lineBegin(task % m_parts + 1);
        for (std::size_t i = 0; i < m_products.size() && begin < end; ++i) {
            const int rows = m_products[i].weights->rows() / m_units;
            if (begin < rows)
                f(i, unit * rows + begin, unit * rows + std::min(end, rows));
            begin = std::max(0, begin - rows);
            end -= rows;
        }
    }

private:
    [[nodiscard]] int lineBegin(int part) const
    {
        if (m_shares > 0) {
            const std::int64_t at = std::int64_t(part / kTasksPerThread) * 100 + kShareCuts[part % kTasksPerThread];
            return std::min(m_unitRows, int(std::int64_t(m_lines) * at / (std::int64_t(m_shares) * 100)) * kAlign);
        }
        return std::min(m_unitRows, int(std::int64_t(m_lines) * part / m_parts) * kAlign);
    }

    std::span<const Product> m_products;
    int m_units = 1;
    int m_unitRows = 0;
    int m_lines = 0; // cache lines of output in a unit
    int m_parts = 0;
    int m_shares = 0; // threads whose shares are cut by kShareCuts, or 0 for even runs
};

// The sums of x over each of `groups` runs of `size` values, as sum() gives
// each.
void groupSums(const float *x, int groups, int size, float *sums)
{
#ifdef KOLU_HAVE_X86
    if (path() >= Path::Avx2)
        return groupSumsAvx2(x, groups, size, sums);
#endif
    for (int g = 0; g < groups; ++g)
        sums[g] = sum(x + std::size_t(g) * std::size_t(size), size);
}

// The input every product of a loop shares, prepared once by the caller
// into its scratch: sums over the weight groups, and the int8 rounding the
// 4-bit kernels read. Products of one group size (q, k and v; gate and up)
// share the sums; groupSums points to the first product's.
Input prepareInput(std::span<const Product> products, const float *x, Scratch &scratch)
{
    Input in;
    in.x = x;
    const int cols = products.front().weights->cols();
    bool quantise = false;
    std::size_t sums = 0;
    for (const Product &p : products) {
        quantise = quantise || (p.weights->bits() == 4 && usesAvx2Kernel(*p.weights));
        sums += std::size_t(p.weights->groupsPerRow());
    }
    scratch.groupSums.resize(sums);
    scratch.groupSumOffsets.resize(products.size());
    std::size_t offset = 0;
    for (std::size_t i = 0; i < products.size(); ++i) {
        const Linear &w = *products[i].weights;
        if (i > 0 && w.groupSize() == products[i - 1].weights->groupSize()) {
            scratch.groupSumOffsets[i] = scratch.groupSumOffsets[i - 1];
            continue;
        }
        scratch.groupSumOffsets[i] = offset;
        groupSums(x, w.groupsPerRow(), w.groupSize(), scratch.groupSums.data() + offset);
        offset += std::size_t(w.groupsPerRow());
    }
    in.groupSums = scratch.groupSums.data();
#ifdef KOLU_HAVE_X86
    const bool allWide = path() >= Path::Avx512Vnni && std::all_of(products.begin(), products.end(), [](const Product &p) {
                             return p.weights->bits() == 4 && fitsAvx512(*p.weights);
                         });
    if (quantise && allWide) {
        scratch.wide.resize(std::size_t(cols));
        scratch.blockScales.resize(std::size_t(cols / 8));
        quantiseWide512(x, cols, scratch.wide.data(), scratch.blockScales.data());
        in.wide = scratch.wide.data();
        in.blockScales = scratch.blockScales.data();
    } else if (quantise) {
        scratch.quantised.resize(std::size_t(cols));
        scratch.blockScales.resize(std::size_t(cols / 8));
        quantiseAvx2(x, cols, scratch.quantised.data(), scratch.blockScales.data());
        in.quantised = scratch.quantised.data();
        in.blockScales = scratch.blockScales.data();
        if (path() >= Path::Avx512Vnni && cols % 128 == 0) {
            scratch.wide.resize(std::size_t(cols));
            widen(scratch.quantised.data(), cols, scratch.wide.data());
            in.wide = scratch.wide.data();
        }
    }
#else
    (void)quantise;
    (void)cols;
#endif
    return in;
}

} // namespace

std::vector<ComputePool::ReadAhead> readAhead(std::span<const Product> next, const ComputePool &pool, int units)
{
    // Most of a thread's share of a layer's matrix on 4 threads, well
    // within its L2.
    constexpr std::size_t kAheadBytes = 256 * 1024;
    const int threads = pool.threadCount();
    if (threads == 1)
        return {}; // no thread ever waits for another
    std::vector<ComputePool::ReadAhead> plans(static_cast<std::size_t>(threads));
    if (next.empty())
        return plans;
    const RowSplit split(next, units, pool);
    const int tasks = split.tasks();
    for (int t = 0; t < threads; ++t) {
        // The first product of the thread's share, from its first row on for
        // as long as the share's rows of it follow on, up to what fits.
        std::size_t product = next.size();
        std::size_t rowBytes = 0;
        int row = 0, end = 0, most = 0;
        for (int task = int(std::int64_t(tasks) * t / threads);
             task < int(std::int64_t(tasks) * (t + 1) / threads) && (product == next.size() || end - row < most); ++task)
            split.forEach(task, [&](std::size_t i, int r0, int r1) {
                if (product == next.size()) {
                    const Linear &w = *next[i].weights;
                    rowBytes = w.isQuantized() ? std::size_t(w.wordsPerRow()) * sizeof(std::uint32_t)
                                               : std::size_t(w.cols()) * sizeof(float);
                    product = i;
                    row = r0;
                    end = r1;
                    most = int(std::max<std::size_t>(1, kAheadBytes / std::max<std::size_t>(1, rowBytes)));
                } else if (i == product && r0 == end) {
                    end = r1;
                }
            });
        if (product == next.size() || end <= row)
            continue;
        const Linear &w = *next[product].weights;
        const std::size_t rows = std::size_t(std::min(end - row, most));
        ComputePool::ReadAhead &plan = plans[std::size_t(t)];
        plan.bytes[0] = rows * rowBytes;
        if (w.isQuantized()) {
            plan.from[0] = w.packedData() + std::size_t(row) * std::size_t(w.wordsPerRow());
            plan.from[1] = w.storedScales(row);
            plan.from[2] = w.storedBiases(row);
            plan.bytes[1] = plan.bytes[2] = rows * std::size_t(w.groupsPerRow()) * w.groupValueBytes();
        } else {
            plan.from[0] = w.denseData() + std::size_t(row) * std::size_t(w.cols());
        }
    }
    return plans;
}

void multiplyUnits(std::span<const Product> products, const float *x, int units, const std::function<void(int)> &done,
                   ComputePool &pool, std::span<const ComputePool::ReadAhead> ahead)
{
    if (products.empty() || units <= 0)
        return;
    for (const Product &p : products)
        if (p.weights->rows() % units != 0)
            throw std::invalid_argument("multiplyUnits: rows not a multiple of the units");
    Scratch &scratch = t_scratch;
    const Input in = prepareInput(products, x, scratch);
    const RowSplit split(products, units, pool);
    // Tasks of each unit still to finish, counted down with release so that
    // whoever sees a unit's count reach zero sees all its rows.
    if (done) {
        if (scratch.unitCapacity < units) {
            scratch.unitsLeft.reset(new Counter[std::size_t(units)]);
            scratch.unitCapacity = units;
        }
        for (int u = 0; u < units; ++u)
            scratch.unitsLeft[std::size_t(u)].left.store(split.tasks() / units, std::memory_order_relaxed);
    }
    const std::size_t *sumOffsets = scratch.groupSumOffsets.data();
    Counter *left = scratch.unitsLeft.get();
    const auto computeRows = [&, sumOffsets](int task) {
        split.forEach(task, [&](std::size_t i, int r0, int r1) {
            Input part = in;
            part.groupSums = in.groupSums + sumOffsets[i];
            rows(*products[i].weights, part, products[i].out, r0, r1);
        });
    };
    const int threads = pool.threadCount();
    if (done && threads > 1 && units % threads == 0) {
        // Each thread's share is whole units: their rows, then a task per
        // unit that waits for the unit's rows to be counted and calls done().
        // A thread that has finished its share can take a late one's done()
        // as well as its rows. Called where a unit's last rows end instead,
        // the done() of a late thread's last unit (a head's attention) was
        // one piece of work the others could only wait for: decode on 4 and
        // 8 threads was about 1 % slower.
        const int unitsEach = units / threads;
        const int rowTasks = unitsEach * (split.tasks() / units);
        const int each = rowTasks + unitsEach;
        pool.run(threads * each, [&, left](int t) {
            const int share = t / each, at = t % each;
            if (at < rowTasks) {
                const int task = share * rowTasks + at;
                computeRows(task);
                left[split.unitOf(task)].left.fetch_sub(1, std::memory_order_release);
                return;
            }
            // The unit's row tasks come before this one in the share, so they
            // were all taken by threads that are running them.
            const int unit = share * unitsEach + at - rowTasks;
            while (left[unit].left.load(std::memory_order_acquire) != 0)
                ComputePool::relax();
            done(unit);
        }, ahead);
        return;
    }
    // Otherwise the thread that finishes a unit's last task runs its done().
    pool.run(split.tasks(), [&, left](int t) {
        computeRows(t);
        if (done) {
            const int unit = split.unitOf(t);
            if (left[unit].left.fetch_sub(1, std::memory_order_acq_rel) == 1)
                done(unit);
        }
    }, ahead);
}

void multiply(std::span<const Product> products, const float *x, ComputePool &pool,
              std::span<const ComputePool::ReadAhead> ahead)
{
    multiplyUnits(products, x, 1, {}, pool, ahead);
}

void multiplyBatch(const Linear &w, const float *x, int count, float *y, ComputePool &pool,
                   std::span<const ComputePool::ReadAhead> ahead)
{
    const Product product{&w, y};
    multiplyBatch({&product, 1}, x, count, pool, ahead);
}

void multiplyBatch(std::span<const Product> products, const float *x, int count, ComputePool &pool,
                   std::span<const ComputePool::ReadAhead> ahead)
{
    if (products.empty() || count <= 0)
        return;
    if (count == 1) {
        multiply(products, x, pool, ahead);
        return;
    }
    const int cols = products.front().weights->cols();
#ifdef KOLU_HAVE_X86
    if (path() >= Path::Avx2) {
        BatchScratch &scratch = t_batchScratch;
        bool quantise = false;
        scratch.firstPanels.resize(products.size() + 1);
        int panels = 0;
        for (std::size_t i = 0; i < products.size(); ++i) {
            quantise = quantise || isBlockQ4(*products[i].weights);
            scratch.firstPanels[i] = panels;
            panels += (products[i].weights->rows() + kPanelRows - 1) / kPanelRows;
        }
        scratch.firstPanels[products.size()] = panels;
        BlockInput in;
        in.cols = cols;
        if (quantise) {
            const std::size_t blocks = std::size_t(cols / 32);
            scratch.quantised.resize(std::size_t(count) * std::size_t(cols));
            scratch.blockScales.resize(std::size_t(count) * blocks);
            scratch.blockSums.resize(scratch.blockScales.size());
            in.quantised = scratch.quantised.data();
            in.blockScales = scratch.blockScales.data();
            in.blockSums = scratch.blockSums.data();
            constexpr int kRowsPerTask = 16;
            pool.run((count + kRowsPerTask - 1) / kRowsPerTask, [&](int t) {
                for (int i = t * kRowsPerTask; i < std::min(count, (t + 1) * kRowsPerTask); ++i)
                    quantiseRowAvx2(x + std::size_t(i) * std::size_t(cols), cols,
                                    scratch.quantised.data() + std::size_t(i) * std::size_t(cols),
                                    scratch.blockScales.data() + std::size_t(i) * blocks,
                                    scratch.blockSums.data() + std::size_t(i) * blocks);
            });
        }
        const bool vnni = path() >= Path::AvxVnni;
        const int *firstPanels = scratch.firstPanels.data();
        // One task per panel of 16 weight rows: every thread unpacks its own
        // weights and runs all input rows over them.
        pool.run(panels, [&, firstPanels](int task) {
            std::size_t i = 0;
            while (firstPanels[i + 1] <= task)
                ++i;
            const Linear &w = *products[i].weights;
            const int r0 = (task - firstPanels[i]) * kPanelRows;
            const int width = std::min(kPanelRows, w.rows() - r0);
            float *y = products[i].out + r0;
            Panel &panel = t_panel;
            if (isBlockQ4(w)) {
                unpackPanel(w, r0, width, panel);
                if (vnni)
                    q4Panel<VnniDot>(panel, in, count, w.groupSize(), y, w.rows(), width);
                else
                    q4Panel<MaddDot>(panel, in, count, w.groupSize(), y, w.rows(), width);
            } else {
                LineAlignedVector<float> &row = panel.row, &floats = panel.floats;
                row.resize(std::size_t(w.cols()));
                floats.assign(std::size_t(w.cols()) * kPanelRows, 0.0f);
                for (int c = 0; c < width; ++c) {
                    w.row(r0 + c, row.data());
                    for (int k = 0; k < w.cols(); ++k)
                        floats[std::size_t(k) * kPanelRows + std::size_t(c)] = row[std::size_t(k)];
                }
                panelAvx2(x, count, w.cols(), floats.data(), y, w.rows(), width);
            }
            addBias(w, products[i].out, count, w.rows(), r0, r0 + width);
        });
        return;
    }
#endif
    using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const Eigen::Map<const RowMatrix> input(x, count, cols);
    for (const Product &product : products) {
        const Linear &w = *product.weights;
        const int chunk = std::max(32, chunkRows(w.rows(), pool.threadCount()));
        const int tasks = (w.rows() + chunk - 1) / chunk;
        pool.run(tasks, [&](int t) {
            const int r0 = t * chunk;
            const int n = std::min(w.rows(), r0 + chunk) - r0;
            Eigen::Map<RowMatrix, 0, Eigen::OuterStride<>> out(product.out + r0, count, n, Eigen::OuterStride<>(w.rows()));
            if (w.isQuantized()) {
                RowMatrix tile(n, w.cols());
                for (int r = 0; r < n; ++r)
                    w.row(r0 + r, tile.row(r).data());
                out.noalias() = input * tile.transpose();
            } else {
                const Eigen::Map<const RowMatrix> tile(w.denseData() + std::size_t(r0) * std::size_t(w.cols()), n, w.cols());
                out.noalias() = input * tile.transpose();
            }
            addBias(w, product.out, count, w.rows(), r0, r0 + n);
        });
    }
}

} // namespace kolu::MatrixKernels
