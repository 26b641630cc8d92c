// The on-device Thinker's network on a model shaped like the 0.6 B-parameter
// Qwen3 in 4-bit (group 64, bf16 scales, tied embeddings), with random weights
// made in memory.
//
// Decoding reads every weight once per token, so its speed is bound by memory
// bandwidth. BM_MemoryBandwidth reads a 1 GiB buffer with a pool of the given
// threads; BM_Decode measures the same right before it and reports its tokens
// per second beside that bound (bandwidth / bytes per token) and the share of
// it reached. BM_LoopedRead reads the buffer in loops the size of a layer's
// matrices: how much of that bound any kernel could reach in decode's loops.
// BM_Prefill reads a 512-token prompt, BM_FirstToken a 200-token turn after a
// cached 400-token system prefix up to its first sampled token. The first
// argument of each is the number of threads. BM_Sample picks a token from a
// vocabulary's logits, greedily and as the chat model samples by default.

#include "LocalLLM/ComputePool.h"
#include "LocalLLM/MatrixKernels.h"
#include "LocalLLM/Sampler.h"
#include "LocalLLM/TokenIterator.h"
#include "LocalLLM/Transformer.h"
#include "LocalLLM/WeightSet.h"

#include "BenchRandom.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using namespace kolu;

namespace {

ModelConfig qwen3Shape()
{
    ModelConfig c;
    c.family = ModelFamily::Qwen3;
    c.hiddenSize = 1024;
    c.intermediateSize = 3072;
    c.layers = 28;
    c.heads = 16;
    c.kvHeads = 8;
    c.headDim = 128;
    c.vocabSize = 151936;
    c.rmsNormEps = 1e-6;
    c.ropeTheta = 1000000.0;
    c.tieWordEmbeddings = true;
    c.quantBits = 4;
    c.quantGroupSize = 64;
    return c;
}

using Random = BenchRandom;

QByteArray bf16Values(std::int64_t count, Random &random, float lo, float hi)
{
    QByteArray bytes(qsizetype(count * 2), Qt::Uninitialized);
    auto *out = reinterpret_cast<quint16 *>(bytes.data());
    for (std::int64_t i = 0; i < count; ++i) {
        const float v = random.uniform(lo, hi);
        quint32 bits;
        std::memcpy(&bits, &v, 4);
        out[i] = quint16(bits >> 16);
    }
    return bytes;
}

void addQuantized(WeightSet &w, const QString &prefix, int rows, int cols, Random &random)
{
    const std::int64_t words = std::int64_t(rows) * cols / 8;
    QByteArray packed(qsizetype(words * 4), Qt::Uninitialized);
    auto *p = reinterpret_cast<quint64 *>(packed.data());
    for (std::int64_t i = 0; i < words / 2; ++i)
        p[i] = random.next();
    const std::int64_t groups = std::int64_t(rows) * cols / 64;
    const float amplitude = 1.5f / std::sqrt(float(cols));
    w.add(prefix + QStringLiteral(".weight"), DType::U32, {rows, cols / 8}, packed);
    w.add(prefix + QStringLiteral(".scales"), DType::BF16, {rows, cols / 64},
          bf16Values(groups, random, amplitude / 15.0f, 2.0f * amplitude / 15.0f));
    w.add(prefix + QStringLiteral(".biases"), DType::BF16, {rows, cols / 64},
          bf16Values(groups, random, -1.2f * amplitude, -0.8f * amplitude));
}

WeightSet randomWeights(const ModelConfig &c)
{
    Random random;
    WeightSet w;
    const int q = c.heads * c.headDim, kv = c.kvHeads * c.headDim;
    addQuantized(w, QStringLiteral("model.embed_tokens"), c.vocabSize, c.hiddenSize, random);
    for (int l = 0; l < c.layers; ++l) {
        const QString p = QStringLiteral("model.layers.%1.").arg(l);
        addQuantized(w, p + QStringLiteral("self_attn.q_proj"), q, c.hiddenSize, random);
        addQuantized(w, p + QStringLiteral("self_attn.k_proj"), kv, c.hiddenSize, random);
        addQuantized(w, p + QStringLiteral("self_attn.v_proj"), kv, c.hiddenSize, random);
        addQuantized(w, p + QStringLiteral("self_attn.o_proj"), c.hiddenSize, q, random);
        addQuantized(w, p + QStringLiteral("mlp.gate_proj"), c.intermediateSize, c.hiddenSize, random);
        addQuantized(w, p + QStringLiteral("mlp.up_proj"), c.intermediateSize, c.hiddenSize, random);
        addQuantized(w, p + QStringLiteral("mlp.down_proj"), c.hiddenSize, c.intermediateSize, random);
        for (const char *norm : {"input_layernorm", "post_attention_layernorm"})
            w.add(p + QLatin1StringView(norm) + QStringLiteral(".weight"), DType::BF16, {c.hiddenSize},
                  bf16Values(c.hiddenSize, random, 0.9f, 1.1f));
        for (const char *norm : {"self_attn.q_norm", "self_attn.k_norm"})
            w.add(p + QLatin1StringView(norm) + QStringLiteral(".weight"), DType::BF16, {c.headDim},
                  bf16Values(c.headDim, random, 0.9f, 1.1f));
    }
    w.add(QStringLiteral("model.norm.weight"), DType::BF16, {c.hiddenSize}, bf16Values(c.hiddenSize, random, 0.9f, 1.1f));
    return w;
}

// The network on a pool of the asked size; one at a time, as each holds the
// weights again.
struct Model {
    WeightSet weights = randomWeights(qwen3Shape());
    int threads = 0;
    std::unique_ptr<ComputePool> pool;
    std::shared_ptr<const Transformer> network;
    std::int64_t bytesPerToken = 0;

    const Transformer &on(int threadCount)
    {
        if (threads != threadCount) {
            network.reset();
            pool = std::make_unique<ComputePool>(threadCount);
            network = Transformer::build(qwen3Shape(), weights, pool.get());
            bytesPerToken = network->bytesPerToken();
            threads = threadCount;
            std::fprintf(stderr, "model: %.1f MB read per token, kernels: %s, threads: %d\n",
                         double(bytesPerToken) / 1e6, kernelName(), threadCount);
        }
        return *network;
    }

    static const char *kernelName()
    {
        switch (MatrixKernels::path()) {
        case MatrixKernels::Path::Avx512Vnni: return "avx512-vnni";
        case MatrixKernels::Path::AvxVnni: return "avx-vnni";
        case MatrixKernels::Path::Avx2: return "avx2";
        case MatrixKernels::Path::Portable: break;
        }
        return "portable";
    }
};

Model &model()
{
    static Model m;
    return m;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) quint64 readAvx2(const std::uint8_t *data, std::size_t bytes)
{
    __m256i acc = _mm256_setzero_si256();
    for (std::size_t i = 0; i + 128 <= bytes; i += 128) {
        const auto *p = reinterpret_cast<const __m256i *>(data + i);
        acc = _mm256_xor_si256(acc, _mm256_xor_si256(_mm256_xor_si256(_mm256_load_si256(p), _mm256_load_si256(p + 1)),
                                                     _mm256_xor_si256(_mm256_load_si256(p + 2), _mm256_load_si256(p + 3))));
    }
    return quint64(_mm256_extract_epi64(acc, 0) ^ _mm256_extract_epi64(acc, 3));
}
#endif

// bytes: a multiple of 128, from a 64-byte boundary.
quint64 readAll(const std::uint8_t *data, std::size_t bytes)
{
#if defined(__x86_64__)
    if (MatrixKernels::avx2Available())
        return readAvx2(data, bytes);
#endif
    quint64 s = 0;
    const auto *words = reinterpret_cast<const quint64 *>(data);
    for (std::size_t i = 0; i < bytes / 8; ++i)
        s ^= words[i];
    return s;
}

// Every thread of the pool reads its share of the buffer once.
quint64 streamingRead(ComputePool &pool, const std::uint8_t *data, std::size_t bytes)
{
    constexpr std::size_t kChunk = 1 << 20;
    const int chunks = int(bytes / kChunk);
    std::vector<quint64> sums(static_cast<std::size_t>(chunks));
    pool.run(chunks, [&](int c) { sums[std::size_t(c)] = readAll(data + std::size_t(c) * kChunk, kChunk); });
    quint64 all = 0;
    for (const quint64 s : sums)
        all ^= s;
    return all;
}

constexpr std::size_t kBandwidthBytes = std::size_t(1) << 30;

struct Buffer {
    std::unique_ptr<std::uint8_t[], decltype(&std::free)> bytes{
        static_cast<std::uint8_t *>(std::aligned_alloc(64, kBandwidthBytes)), &std::free};
    Buffer() { std::memset(bytes.get(), 1, kBandwidthBytes); }
};

Buffer &buffer()
{
    static Buffer b;
    return b;
}

// Bytes per second the pool's threads read from memory: the best of a few
// reads of the 1 GiB buffer, far larger than any cache.
double bandwidthOf(ComputePool &pool)
{
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(streamingRead(pool, buffer().bytes.get(), kBandwidthBytes));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, double(kBandwidthBytes) / seconds);
    }
    return best;
}

void BM_MemoryBandwidth(benchmark::State &state)
{
    ComputePool pool(int(state.range(0)));
    (void)streamingRead(pool, buffer().bytes.get(), kBandwidthBytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(streamingRead(pool, buffer().bytes.get(), kBandwidthBytes));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kBandwidthBytes));
}
BENCHMARK(BM_MemoryBandwidth)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same read cut into loops of one layer's matrix size (the argument
// after the threads, in KiB), each split among the threads as a product's
// rows are: what a kernel that did nothing but read could reach in decode,
// where every loop waits for its slowest thread and starts cold. Whole and
// looped reads take turns, as the machine's bandwidth drifts between runs.
void BM_LoopedRead(benchmark::State &state)
{
    ComputePool pool(int(state.range(0)));
    const std::size_t region = std::size_t(state.range(1)) << 10;
    const std::size_t regions = kBandwidthBytes / region;
    const int tasks = pool.threadCount() * 16;
    std::vector<quint64> sums(static_cast<std::size_t>(tasks), 0);
    const std::uint8_t *data = buffer().bytes.get();
    double whole = 0, looped = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(streamingRead(pool, data, kBandwidthBytes));
        const auto middle = std::chrono::steady_clock::now();
        for (std::size_t r = 0; r < regions; ++r) {
            const std::uint8_t *p = data + r * region;
            pool.run(tasks, [&](int t) {
                const std::size_t a = region * std::size_t(t) / std::size_t(tasks) / 128 * 128;
                const std::size_t b = region * std::size_t(t + 1) / std::size_t(tasks) / 128 * 128;
                sums[std::size_t(t)] ^= readAll(p + a, b - a);
            });
        }
        whole += std::chrono::duration<double>(middle - start).count();
        looped += std::chrono::duration<double>(std::chrono::steady_clock::now() - middle).count();
    }
    benchmark::DoNotOptimize(sums.data());
    const double bytes = double(state.iterations()) * double(regions * region);
    state.counters["looped_GBps"] = bytes / looped / 1e9;
    state.counters["whole_GBps"] = double(state.iterations()) * double(kBandwidthBytes) / whole / 1e9;
    state.counters["share_of_whole"] = state.counters["looped_GBps"] / state.counters["whole_GBps"];
}
BENCHMARK(BM_LoopedRead)
    ->ArgsProduct({{4, 8}, {800, 3200}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Repetitions(5);

TokenIds syntheticTokens(int count, int step)
{
    TokenIds tokens(std::size_t(count), 0);
    for (int i = 0; i < count; ++i)
        tokens[std::size_t(i)] = int(std::int64_t(i + 1) * step % 151936);
    return tokens;
}

// One token at a time after a 64-token prompt; the context is reset every 64
// tokens so that attention stays at the length of a short conversation.
void BM_Decode(benchmark::State &state)
{
    const Transformer &network = model().on(int(state.range(0)));
    const double bandwidth = bandwidthOf(*model().pool);
    KVCache prompt = network.newCache();
    (void)network.forward(syntheticTokens(64, 7919), prompt);
    KVCache cache = prompt;
    int token = 42;
    int steps = 0;
    std::vector<float> logits; // reused, as the decoding loop does
    Sampler greedy{GenerateParameters{}}; // and picks as it does at temperature 0
    // One untimed round first: in it the copy of the prompt outgrows its
    // room and moves once, which the resets below keep. A conversation pays
    // that once per doubling of its context; counted in every run of a few
    // hundred tokens it was 1-2 % of the step.
    for (int i = 0; i < 64; ++i) {
        network.forward({token}, cache, logits);
        token = greedy.next(logits);
    }
    cache = prompt;
    token = 42;
    for (auto _ : state) {
        network.forward({token}, cache, logits);
        token = greedy.next(logits);
        if (++steps % 64 == 0) {
            state.PauseTiming();
            cache = prompt;
            state.ResumeTiming();
        }
    }
    const double bound = bandwidth / double(model().bytesPerToken);
    // A step also reads the keys and values of every earlier position: at
    // the mean context of this loop (64 + 32.5 positions) that is about 3 %
    // more than the weights, so the share is given both ways.
    const ModelConfig shape = qwen3Shape();
    const double cacheBytes =
        double(shape.layers) * 2.0 * shape.kvHeads * shape.headDim * double(sizeof(std::uint16_t)) * (64.0 + 32.5);
    const double boundWithCache = bandwidth / (double(model().bytesPerToken) + cacheBytes);
    state.counters["bandwidth_GBps"] = bandwidth / 1e9;
    state.counters["MB_per_token"] = double(model().bytesPerToken) / 1e6;
    state.counters["bound_tok_per_s"] = bound;
    state.counters["tok_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["share_of_bound"] =
        benchmark::Counter(double(state.iterations()) / bound, benchmark::Counter::kIsRate);
    state.counters["share_with_cache"] =
        benchmark::Counter(double(state.iterations()) / boundWithCache, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0)->Repetitions(5);

// One loop of 64 empty tasks on the pool: what each of the hundred-odd
// loops of a decoding step costs beyond its work.
void BM_PoolLoop(benchmark::State &state)
{
    ComputePool pool(int(state.range(0)));
    std::atomic<int> ran{0};
    for (auto _ : state)
        pool.run(64, [&](int i) {
            if (i == 0)
                ran.fetch_add(1, std::memory_order_relaxed);
        });
    benchmark::DoNotOptimize(ran.load());
}
BENCHMARK(BM_PoolLoop)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The 4-bit kernel alone on the output layer's matrix (151936 x 1024), with
// 1 to 8 threads: bytes of weights read per second.
void BM_MatVec4Bit(benchmark::State &state)
{
    static const Linear head = [] {
        Random random;
        const int rows = 151936, cols = 1024;
        Linear::Words packed(std::size_t(rows) * cols / 8);
        for (auto &w : packed)
            w = std::uint32_t(random.next());
        Linear::Floats scales(std::size_t(rows) * cols / 64), biases(scales.size());
        for (std::size_t i = 0; i < scales.size(); ++i) {
            scales[i] = random.uniform(0.001f, 0.002f);
            biases[i] = random.uniform(-0.02f, -0.01f);
        }
        return Linear::quantized(rows, cols, 4, 64, std::move(packed), std::move(scales), std::move(biases));
    }();
    ComputePool pool(int(state.range(0)));
    std::vector<float> x(1024, 0.5f), y(std::size_t(head.rows()));
    const MatrixKernels::Product product{&head, y.data()};
    for (auto _ : state) {
        MatrixKernels::multiply({&product, 1}, x.data(), pool);
        benchmark::DoNotOptimize(y.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * head.bytes());
}
BENCHMARK(BM_MatVec4Bit)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Picking one token from a vocabulary of logits: greedy (argument 0), and
// with the chat model's standard sampling (1: temperature 0.7, top-p 0.8,
// top-k 20), which every step of a spoken answer runs after the network.
void BM_Sample(benchmark::State &state)
{
    Random random;
    std::vector<float> logits(151936);
    for (float &l : logits)
        l = random.uniform(-8.0f, 8.0f);
    GenerateParameters parameters;
    if (state.range(0)) {
        parameters.temperature = 0.7f;
        parameters.topP = 0.8f;
        parameters.topK = 20;
        parameters.seed = 1;
    }
    Sampler sampler(parameters);
    for (auto _ : state)
        benchmark::DoNotOptimize(sampler.next(logits));
}
BENCHMARK(BM_Sample)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Prefill(benchmark::State &state)
{
    const Transformer &network = model().on(int(state.range(0)));
    const TokenIds tokens = syntheticTokens(512, 104729);
    for (auto _ : state) {
        KVCache cache = network.newCache();
        benchmark::DoNotOptimize(network.forward(tokens, cache));
    }
    state.counters["tok_per_s"] = benchmark::Counter(512.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Prefill)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

// A new turn as the chat model runs it: a copy of the cached system prefix,
// the turn's tokens read through the token iterator, its first token sampled.
void BM_FirstToken(benchmark::State &state)
{
    const Transformer &network = model().on(int(state.range(0)));
    KVCache prefix = network.newCache();
    (void)network.forward(syntheticTokens(400, 7919), prefix);
    const TokenIds turn = syntheticTokens(200, 104729);
    GenerateParameters parameters;
    parameters.maxTokens = 1;
    for (auto _ : state) {
        KVCache cache = prefix;
        TokenIterator tokens(turn, network, cache, parameters);
        benchmark::DoNotOptimize(tokens.next());
    }
}
BENCHMARK(BM_FirstToken)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

} // namespace
