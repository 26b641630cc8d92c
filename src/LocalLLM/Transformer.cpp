// The network's inner loops are unusably slow unoptimised, and the tests run
// Debug builds: optimise this file even there.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__OPTIMIZE__)
#pragma GCC optimize("O2")
#endif

#include "LocalLLM/Transformer.h"

#include "LocalLLM/ComputePool.h"
#include "LocalLLM/LocalModelError.h"
#include "LocalLLM/MatrixKernels.h"
#include "LocalLLM/WeightSet.h"

#include <Eigen/Core>

#include <cmath>
#include <cstring>
#include <numbers>

namespace kolu {
namespace {

using Product = MatrixKernels::Product;

const Tensor &required(const WeightSet &weights, const QString &name)
{
    const Tensor *t = weights.find(name);
    if (!t)
        throw LocalModelError::missingTensor(name);
    return *t;
}

// The whole shape has to match, rank included: a matrix stored as columns by rows is refused even
// though it holds the same number of values.
void expectShape(const QString &name, const Tensor &t, std::vector<std::int64_t> shape)
{
    if (t.shape != shape)
        throw tensorError(name, t, QStringLiteral("has the shape %1 where config.json implies %2")
                                       .arg(shapeText(t.shape), shapeText(shape)));
}

// The length is checked here, once, because rmsNorm and the bias code index these vectors by the
// config's sizes without looking at their real length.
std::vector<float> vectorOf(const WeightSet &weights, const QString &name, int size)
{
    const Tensor &t = required(weights, name);
    expectShape(name, t, {size});
    return toFloats(name, t);
}

// A float or affine-quantised matrix; a quantised one is recognised by its
// scales, and its bits and group size follow from the shapes, so packs that
// quantise some layers differently load too.
Linear linearOf(const WeightSet &weights, const QString &prefix, int rows, int cols)
{
    const QString weightName = prefix + QStringLiteral(".weight");
    const Tensor &w = required(weights, weightName);
    Linear linear;
    if (const Tensor *scales = weights.find(prefix + QStringLiteral(".scales"))) {
        const QString biasesName = prefix + QStringLiteral(".biases");
        const Tensor &biases = required(weights, biasesName);
        // The rank and the column counts are tested before the lines below index the shapes and
        // divide by scales->shape[1].
        if (w.dtype != DType::U32 || w.shape.size() != 2 || w.shape[0] != rows || scales->shape.size() != 2
            || scales->shape[0] != rows || scales->shape[1] <= 0 || w.shape[1] <= 0)
            throw tensorError(weightName, w, QStringLiteral("is not a quantised matrix of %1 rows").arg(rows));
        // The shapes are bounded by the file's size, so these products fit.
        const std::int64_t bits = 32 * w.shape[1] / cols;
        // For 1024 columns, 128 words a row give 32 * 128 / 1024 = 4 bits, and 16 scales a row
        // give groups of 1024 / 16 = 64 columns.
        const std::int64_t group = cols / scales->shape[1];
        // Both divisions round down, so the results are multiplied back to catch shapes that do
        // not divide evenly: 130 words a row for 1024 columns also come out as 4 bits, but 32 *
        // 130 = 4160 is not 4 * 1024 = 4096.
        if ((bits != 4 && bits != 8) || 32 * w.shape[1] != bits * cols || group * scales->shape[1] != cols
            || group % 32 != 0)
            throw tensorError(weightName, w, QStringLiteral("has an unsupported quantisation"));
        expectShape(biasesName, biases, scales->shape);
        Linear::Words packed(std::size_t(w.count()));
        // A byte copy puts no alignment demand on w.data, and the matrix then owns its words after
        // the weight set is gone.
        std::memcpy(packed.data(), w.data, packed.size() * sizeof(std::uint32_t));
        Linear::Floats scaleValues(std::size_t(scales->count())), biasValues(std::size_t(biases.count()));
        toFloats(prefix + QStringLiteral(".scales"), *scales, scaleValues.data());
        toFloats(biasesName, biases, biasValues.data());
        linear = Linear::quantized(rows, cols, int(bits), int(group), std::move(packed), std::move(scaleValues),
                                   std::move(biasValues), MatrixKernels::readsHalfGroups(int(bits), cols, int(group)));
    } else {
        // Tested before the shape: a packed row is counted in words, so the shape check would
        // complain about the column count and hide the real cause, the absent scales.
        if (w.dtype == DType::U32)
            throw tensorError(weightName, w, QStringLiteral("is packed integers without the %1.scales that unpack it")
                                                 .arg(prefix));
        expectShape(weightName, w, {rows, cols});
        linear = Linear::dense(rows, cols, toFloats(weightName, w));
    }
    // The bias is optional for each matrix and found by its presence, not by the model family. It
    // has one value per output row.
    if (weights.contains(prefix + QStringLiteral(".bias")))
        linear.setBias(vectorOf(weights, prefix + QStringLiteral(".bias"), rows));
    return linear;
}

// Divides x by its root mean square, then multiplies by the learned weight. For x = (3, 4) the
// mean square is 12.5 and the scale about 0.283, giving (0.85, 1.13) before the weight. A positive
// eps keeps an all-zero row from dividing by zero. out may be x itself: the scale is complete
// before the first write, and each element is read before it is overwritten. placeHeads relies on
// this.
void rmsNorm(const float *x, const float *weight, int size, double eps, float *out)
{
    const float scale = float(1.0 / std::sqrt(double(MatrixKernels::dot(x, x, size)) / size + eps));
    for (int i = 0; i < size; ++i)
        out[i] = x[i] * scale * weight[i];
}

// Radians each pair of head dimensions turns per position, from 1 for the first pair down to ever
// slower turns: with ropeTheta 10000 and headDim 4 they are 1 and 0.01. They stay doubles so that
// forward can multiply them by large positions before rounding to float.
std::vector<double> inverseFrequencies(const ModelConfig &c)
{
    std::vector<double> f(std::size_t(c.headDim / 2));
    for (std::size_t i = 0; i < f.size(); ++i) {
        double freq = std::pow(c.ropeTheta, -2.0 * double(i) / c.headDim);
        if (c.llama3Rope) {
            const Llama3RopeScaling &s = *c.llama3Rope;
            const double wavelength = 2.0 * std::numbers::pi / freq;
            // Wavelengths are positions per full turn. With 8192 original positions and factors 1
            // (low) and 4 (high), the limits are 8192 and 2048: pairs turning slower than once in
            // 8192 positions are slowed by the full factor, those faster than once in 2048 stay as
            // they are.
            const double lowWavelength = s.originalMaxPositions / s.lowFreqFactor;
            const double highWavelength = s.originalMaxPositions / s.highFreqFactor;
            if (wavelength > lowWavelength) {
                freq /= s.factor;
            } else if (wavelength >= highWavelength) {
                // The blend joins both sides without a jump: smooth is 1 at the high-frequency
                // limit and 0 at the low one. With the limits 2048 and 8192, a wavelength of 4096
                // gives (2 - 1) / (4 - 1) = 1/3, so at factor 8 the frequency becomes 2/3 * 1/8 +
                // 1/3 = 5/12 of itself.
                const double smooth = (s.originalMaxPositions / wavelength - s.lowFreqFactor)
                    / (s.highFreqFactor - s.lowFreqFactor);
                freq = (1.0 - smooth) * freq / s.factor + smooth * freq;
            }
        }
        f[i] = freq;
    }
    return f;
}

// Rotates the two halves of each head (the non-interleaved layout).
void rope(float *x, int heads, int headDim, const float *cosines, const float *sines)
{
    const int half = headDim / 2;
    for (int h = 0; h < heads; ++h) {
        float *v = x + std::size_t(h) * std::size_t(headDim);
        for (int i = 0; i < half; ++i) {
            // Both values are copied first, because v[i] is overwritten before the second formula
            // needs the old one. Dimension i is paired with i + half, so in a head of 8 dimensions
            // 0 turns with 4.
            const float a = v[i];
            const float b = v[i + half];
            v[i] = a * cosines[i] - b * sines[i];
            v[i + half] = b * cosines[i] + a * sines[i];
        }
    }
}

// Query or key heads of one token: each head's norm where the family has
// one, then its rotation.
void placeHeads(float *x, int heads, const ModelConfig &c, const std::vector<float> &norm, const float *cosines,
                const float *sines)
{
    // The norm has to come before the rotation: its weight differs per dimension, and the rotation
    // mixes dimensions. One weight of headDim values serves all the heads. An empty norm means the
    // family has none.
    if (!norm.empty())
        for (int h = 0; h < heads; ++h)
            rmsNorm(x + std::size_t(h) * std::size_t(c.headDim), norm.data(), c.headDim, c.rmsNormEps,
                    x + std::size_t(h) * std::size_t(c.headDim));
    rope(x, heads, c.headDim, cosines, sines);
}

// The working vectors of one forward pass.
struct Buffers {
    // x carries the residual rows through all the layers, and the cosines and sines are computed
    // once per pass; the vectors from normed to up are overwritten in each layer. finalRows has
    // rows only for the positions whose logits are wanted.
    std::vector<float> x, cosines, sines, normed, q, k, v, attended, projected, gate, up, finalRows;
};

// f(t) for each of count token rows: on the pool in runs of tokens when
// reading a prompt, where these per-token steps would otherwise leave the
// other threads waiting; in line for the one token of a decoding step.
template<class F>
void forTokens(int count, ComputePool &pool, F f)
{
    // 40 tokens make (40 + 15) / 16 = 3 tasks of 16, 16 and 8 tokens. Tasks may run at the same
    // time, so f(t) must write nothing but token t's own rows.
    constexpr int kTokensPerTask = 16;
    if (count <= kTokensPerTask) {
        for (int t = 0; t < count; ++t)
            f(t);
        return;
    }
    pool.run((count + kTokensPerTask - 1) / kTokensPerTask, [&](int task) {
        for (int t = task * kTokensPerTask; t < std::min(count, (task + 1) * kTokensPerTask); ++t)
            f(t);
    });
}

void multiplyRows(const Linear &w, const std::vector<float> &x, int count, std::vector<float> &y, ComputePool &pool,
                  std::span<const ComputePool::ReadAhead> ahead = {})
{
    // The output is sized here because the kernel gets only a bare pointer. y must be a different
    // vector from x.
    y.resize(std::size_t(count) * std::size_t(w.rows()));
    MatrixKernels::multiplyBatch(w, x.data(), count, y.data(), pool, ahead);
}

} // namespace

std::shared_ptr<const Transformer> Transformer::build(const ModelConfig &config, const WeightSet &weights,
                                                      ComputePool *pool)
{
    // The constructor is private, which rules out make_shared. The object is filled in through
    // this non-const pointer and handed out as const, so it can be shared between callers without
    // changing.
    std::shared_ptr<Transformer> t(new Transformer);
    t->m_config = config;
    // A pool passed in is kept as a bare pointer, so it has to outlive the network. The read-ahead
    // plans below are made for this same pool.
    t->m_pool = pool ? pool : &ComputePool::shared();
    const int hidden = config.hiddenSize;
    const int qSize = config.heads * config.headDim;
    const int kvSize = config.kvHeads * config.headDim;
    t->m_embedding = linearOf(weights, QStringLiteral("model.embed_tokens"), config.vocabSize, hidden);
    // An output matrix present in the weights is used even if the config says tied. m_head stays
    // empty only for a tied config without one, and output() then falls back to the embedding; an
    // untied config without one makes linearOf throw.
    if (!config.tieWordEmbeddings || weights.contains(QStringLiteral("lm_head.weight")))
        t->m_head = linearOf(weights, QStringLiteral("lm_head"), config.vocabSize, hidden);
    for (int i = 0; i < config.layers; ++i) {
        const QString p = QStringLiteral("model.layers.%1.").arg(i);
        Layer l;
        l.q = linearOf(weights, p + QStringLiteral("self_attn.q_proj"), qSize, hidden);
        l.k = linearOf(weights, p + QStringLiteral("self_attn.k_proj"), kvSize, hidden);
        l.v = linearOf(weights, p + QStringLiteral("self_attn.v_proj"), kvSize, hidden);
        l.o = linearOf(weights, p + QStringLiteral("self_attn.o_proj"), hidden, qSize);
        l.gate = linearOf(weights, p + QStringLiteral("mlp.gate_proj"), config.intermediateSize, hidden);
        l.up = linearOf(weights, p + QStringLiteral("mlp.up_proj"), config.intermediateSize, hidden);
        l.down = linearOf(weights, p + QStringLiteral("mlp.down_proj"), hidden, config.intermediateSize);
        l.inputNorm = vectorOf(weights, p + QStringLiteral("input_layernorm.weight"), hidden);
        l.postNorm = vectorOf(weights, p + QStringLiteral("post_attention_layernorm.weight"), hidden);
        // For the other families both vectors stay empty, which placeHeads takes as no per-head
        // norm.
        if (config.family == ModelFamily::Qwen3) {
            l.qNorm = vectorOf(weights, p + QStringLiteral("self_attn.q_norm.weight"), config.headDim);
            l.kNorm = vectorOf(weights, p + QStringLiteral("self_attn.k_norm.weight"), config.headDim);
        }
        t->m_layers.push_back(std::move(l));
    }
    t->m_finalNorm = vectorOf(weights, QStringLiteral("model.norm.weight"), hidden);
    // Each product names the weights of the next loop, for the threads to
    // fetch while they wait for the others; only the weights matter. The
    // loop after a layer's last is the next layer's q, k and v, which
    // decoding cuts by key-value head.
    for (std::size_t i = 0; i < t->m_layers.size(); ++i) {
        // A separate loop, since a layer's plan needs the weights of the layer after it. By now
        // m_layers has stopped growing, so the addresses taken here stay good.
        const Layer &l = t->m_layers[i];
        const Product o[] = {{&l.o, nullptr}};
        const Product gateUp[] = {{&l.gate, nullptr}, {&l.up, nullptr}};
        const Product down[] = {{&l.down, nullptr}};
        ReadAheads plans{MatrixKernels::readAhead(o, *t->m_pool), MatrixKernels::readAhead(gateUp, *t->m_pool),
                         MatrixKernels::readAhead(down, *t->m_pool), {}};
        if (i + 1 < t->m_layers.size()) {
            const Layer &f = t->m_layers[i + 1];
            const Product qkv[] = {{&f.q, nullptr}, {&f.k, nullptr}, {&f.v, nullptr}};
            plans.next = MatrixKernels::readAhead(qkv, *t->m_pool, config.kvHeads);
        } else {
            const Product output[] = {{&t->output(), nullptr}};
            plans.next = MatrixKernels::readAhead(output, *t->m_pool);
        }
        t->m_readAheads.push_back(std::move(plans));
    }
    t->m_inverseFrequencies = inverseFrequencies(config);
    return t;
}

KVCache Transformer::newCache() const
{
    KVCacheLayer empty;
    empty.kvHeads = m_config.kvHeads;
    empty.headDim = m_config.headDim;
    return KVCache(std::size_t(m_config.layers), empty);
}

// With a window of 512, 1000 tokens run 512 and return 488, while 1024 run 512 and return the
// other 512: the comparison is strict, so a non-empty input leaves at least one token for the
// caller to get logits from. If a window throws, the ones before it stay in the cache.
TokenIds Transformer::prepare(const TokenIds &tokens, KVCache &cache, int window) const
{
    // A window of 0 would never advance start and loop forever, and a negative one would turn huge
    // as std::size_t.
    window = std::max(1, window);
    std::size_t start = 0;
    while (tokens.size() - start > std::size_t(window)) {
        const TokenIds part(tokens.begin() + std::ptrdiff_t(start), tokens.begin() + std::ptrdiff_t(start) + window);
        (void)forward(part, cache);
        start += std::size_t(window);
    }
    return TokenIds(tokens.begin() + std::ptrdiff_t(start), tokens.end());
}

void Transformer::attention(const float *q, const KVCacheLayer &cache, int count, float *out,
                            std::span<const ComputePool::ReadAhead> ahead) const
{
    // A task is one key-value head and a run of tokens: the heads sharing
    // it and the run's tokens read its keys and values once, together.
    constexpr int kTokensPerTask = 16;
    const int tokenChunks = (count + kTokensPerTask - 1) / kTokensPerTask;
    // Threads that finish their heads fetch o's weights for the loop after.
    m_pool->run(m_config.kvHeads * tokenChunks, [&](int task) {
        // Tasks count through the runs of one head before the next head. For 40 tokens there are 3
        // runs, so task 7 is head 7 / 3 = 2 and run 7 % 3 = 1, tokens 16 to 31. No two tasks write
        // the same part of out.
        const int t0 = (task % tokenChunks) * kTokensPerTask;
        attendHead(q, cache, count, task / tokenChunks, t0, std::min(count, t0 + kTokensPerTask), out);
    }, ahead);
}

// Gathers the query rows that share key-value head kh, scores them against its keys, turns the
// scores into weights and sums its values, then scatters the results back. The keys and values of
// all count new tokens must be in the cache already for this head, since the first new position is
// worked out from the cache's length.
void Transformer::attendHead(const float *q, const KVCacheLayer &cache, int count, int kh, int t0, int t1,
                             float *out) const
{
    const int heads = m_config.heads;
    const int headDim = m_config.headDim;
    const int groupSize = heads / m_config.kvHeads;
    const int first = cache.length - count; // position of the first new token
    const int stride = cache.positionStride();
    const float scale = float(1.0 / std::sqrt(double(headDim)));
    const int rows = (t1 - t0) * groupSize; // row (t - t0) * groupSize + g
    // Keys after the run's last token are not scored at all; those inside the run that lie ahead
    // of a given token are cut off in softmaxRows.
    const int keys = first + t1;
    // Kept per thread, as several tasks run at once; the room is reused from call to call.
    thread_local std::vector<float> queries, scores, results;
    queries.resize(std::size_t(rows) * std::size_t(headDim));
    scores.resize(std::size_t(rows) * std::size_t(keys));
    results.resize(queries.size());
    // q is laid out token by token and, within a token, head by head. The query heads sharing kh
    // lie side by side, so one copy per token takes them all.
    for (int t = t0; t < t1; ++t)
        std::copy_n(q + (std::size_t(t) * std::size_t(heads) + std::size_t(kh * groupSize)) * std::size_t(headDim),
                    groupSize * headDim, queries.data() + std::size_t((t - t0) * groupSize) * std::size_t(headDim));
    const auto softmaxRows = [&] {
        for (int r = 0; r < rows; ++r) {
            float *row = scores.data() + std::size_t(r) * std::size_t(keys);
            // A token sees the cached positions, the new ones before it and itself. With 10 cached
            // tokens, t0 = 16 and a group size of 2, row 3 belongs to token 17 and sees 10 + 16 +
            // 1 + 1 = 28 keys. The rest of the row must be zeroed, because attentionValues is
            // given all keys for every row.
            const int visible = first + t0 + r / groupSize + 1;
            MatrixKernels::softmax(row, visible);
            std::fill(row + visible, row + keys, 0.0f); // later tokens of the run
        }
    };
    if (count == 1) {
        // Decoding reads the head's keys and values from memory (they were
        // last read a token ago), half the bytes of floats: the values are
        // fetched as the scores go.
        MatrixKernels::attentionScores(queries.data(), rows, cache.key(0, kh), stride, keys, headDim, scale,
                                       scores.data(), keys, cache.value(0, kh));
        softmaxRows();
        MatrixKernels::attentionValues(scores.data(), rows, keys, cache.value(0, kh), stride, keys, headDim,
                                       results.data());
    } else {
        // A run of tokens reads every key and value once per query row:
        // they are widened to floats once, first.
        thread_local std::vector<float> keyFloats, valueFloats;
        // Whole strides are widened, so the float copies keep the cache's layout and the kernels
        // can step through them with the same stride.
        const std::size_t held = std::size_t(keys) * std::size_t(stride);
        keyFloats.resize(held);
        valueFloats.resize(held);
        MatrixKernels::fromHalves(cache.key(0, kh), int(held), keyFloats.data());
        MatrixKernels::fromHalves(cache.value(0, kh), int(held), valueFloats.data());
        MatrixKernels::attentionScores(queries.data(), rows, keyFloats.data(), stride, keys, headDim, scale,
                                       scores.data(), keys);
        softmaxRows();
        MatrixKernels::attentionValues(scores.data(), rows, keys, valueFloats.data(), stride, keys, headDim,
                                       results.data());
    }
    // Back to the layout of q, token by token and head by head, so that the output projection can
    // read each token's heads as one row.
    for (int t = t0; t < t1; ++t)
        std::copy_n(results.data() + std::size_t((t - t0) * groupSize) * std::size_t(headDim), groupSize * headDim,
                    out + (std::size_t(t) * std::size_t(heads) + std::size_t(kh * groupSize)) * std::size_t(headDim));
}

std::vector<float> Transformer::forward(const TokenIds &tokens, KVCache &cache, bool allPositions) const
{
    std::vector<float> logits;
    forward(tokens, cache, logits, allPositions);
    return logits;
}

void Transformer::forward(const TokenIds &tokens, KVCache &cache, std::vector<float> &logits, bool allPositions) const
{
    const ModelConfig &c = m_config;
    const int count = int(tokens.size());
    // An empty input leaves the cache alone and gives empty logits.
    if (count == 0) {
        logits.clear();
        return;
    }
    // A cache with the wrong number of layers, such as an empty one, is replaced by a fresh one,
    // and anything it held is dropped.
    if (cache.size() != m_layers.size())
        cache = newCache();
    ComputePool &pool = *m_pool;
    const int hidden = c.hiddenSize;
    const int qSize = c.heads * c.headDim;
    const int kvSize = c.kvHeads * c.headDim;
    const int half = c.headDim / 2;
    // Read before any layer extends the cache. With 10 positions held, the new tokens stand at 10,
    // 11 and so on, and their rotations depend on it.
    const int first = cachedPositions(cache);

    // Decoding calls this once per token: a single token's buffers (a few
    // pages) are kept per thread so that steady decoding allocates nothing;
    // a window's are large and go when it is done.
    thread_local Buffers tokenBuffers;
    Buffers windowBuffers;
    Buffers &b = count == 1 ? tokenBuffers : windowBuffers;
    // The lambdas below must go through these references. A thread_local named inside a lambda
    // means the copy of the thread running it, so on a pool thread tokenBuffers would be a
    // different set of vectors.
    std::vector<float> &x = b.x, &cosines = b.cosines, &sines = b.sines, &normed = b.normed, &q = b.q, &k = b.k,
                       &v = b.v, &attended = b.attended, &projected = b.projected, &gate = b.gate, &up = b.up,
                       &finalRows = b.finalRows;
    x.resize(std::size_t(count) * std::size_t(hidden));
    for (int t = 0; t < count; ++t) {
        // The ids are checked before any layer runs, so a bad one adds no positions to the cache.
        if (tokens[std::size_t(t)] < 0 || tokens[std::size_t(t)] >= c.vocabSize)
            throw LocalModelError::badTensor(QStringLiteral("model.embed_tokens.weight"),
                                             QStringLiteral("has no row for token %1").arg(tokens[std::size_t(t)]));
        m_embedding.row(tokens[std::size_t(t)], x.data() + std::size_t(t) * std::size_t(hidden));
    }
    cosines.resize(std::size_t(count) * std::size_t(half));
    sines.resize(cosines.size());
    // The angles depend only on the position, so one table per token serves every layer, for
    // queries and keys alike.
    for (int t = 0; t < count; ++t) {
        for (int i = 0; i < half; ++i) {
            const double angle = double(first + t) * m_inverseFrequencies[std::size_t(i)];
            cosines[std::size_t(t * half + i)] = float(std::cos(angle));
            sines[std::size_t(t * half + i)] = float(std::sin(angle));
        }
    }

    const Linear &head = output();
    // A single token on a one-thread pool takes the batch branch below, yet attendHead still reads
    // the cache directly for it, since that choice depends on count alone.
    const bool decoding = count == 1 && pool.threadCount() > 1;
    normed.resize(x.size());
    attended.resize(std::size_t(count) * std::size_t(qSize));
    // Token t's residual row plus the projection just made of it.
    const auto addProjected = [&](int t) {
        // Adds in place, so it must run exactly once per token after each projection. The row is
        // returned so that the caller can normalise it straight away.
        float *row = x.data() + std::size_t(t) * hidden;
        const float *add = projected.data() + std::size_t(t) * hidden;
        for (int i = 0; i < hidden; ++i)
            row[i] += add[i];
        return row;
    };
    for (std::size_t li = 0; li < m_layers.size(); ++li) {
        const Layer &l = m_layers[li];
        const ReadAheads &ahead = m_readAheads[li];
        forTokens(count, pool, [&](int t) {
            rmsNorm(x.data() + std::size_t(t) * hidden, l.inputNorm.data(), hidden, c.rmsNormEps,
                    normed.data() + std::size_t(t) * hidden);
        });
        // Sized before their data() pointers go into the products: a later resize could move them.
        q.resize(std::size_t(count) * std::size_t(qSize));
        k.resize(std::size_t(count) * std::size_t(kvSize));
        v.resize(std::size_t(count) * std::size_t(kvSize));
        const Product qkv[] = {{&l.q, q.data()}, {&l.k, k.data()}, {&l.v, v.data()}};
        if (decoding) {
            // Decoding on several threads: each key-value head's attention
            // starts as soon as its rows of q, k and v are done, in the same
            // loop, so that no thread waits for the whole of q, k and v. On
            // one thread the products are faster whole, matrix by matrix.
            KVCacheLayer &layerCache = cache[li];
            // The new position is made once, before the threads start. They then only fill their
            // own head's part of it, and attendHead already finds the final length.
            layerCache.extend(1);
            const int position = layerCache.length - 1;
            const int groupSize = c.heads / c.kvHeads;
            const std::size_t headDim = std::size_t(c.headDim);
            // With 32 heads and 8 key-value heads the group size is 4, so unit 2 handles query
            // heads 8 to 11 together with key and value head 2.
            MatrixKernels::multiplyUnits(qkv, normed.data(), c.kvHeads, [&](int kh) {
                float *keyRow = k.data() + std::size_t(kh) * headDim;
                placeHeads(q.data() + std::size_t(kh * groupSize) * headDim, groupSize, c, l.qNorm, cosines.data(),
                           sines.data());
                placeHeads(keyRow, 1, c, l.kNorm, cosines.data(), sines.data());
                // Stored before attending, because the token also attends to itself. The key goes
                // in already normed and rotated to its position, so later tokens can use it as it
                // is.
                layerCache.store(position, kh, keyRow, v.data() + std::size_t(kh) * headDim);
                attendHead(q.data(), layerCache, 1, kh, 0, 1, attended.data());
            }, pool, ahead.o);
        } else {
            // A window needs all its keys and values before any attention starts, since its later
            // tokens read those of the earlier ones.
            MatrixKernels::multiplyBatch(qkv, normed.data(), count, pool);
            forTokens(count, pool, [&](int t) {
                const float *cos = cosines.data() + std::size_t(t) * half;
                const float *sin = sines.data() + std::size_t(t) * half;
                placeHeads(q.data() + std::size_t(t) * qSize, c.heads, c, l.qNorm, cos, sin);
                placeHeads(k.data() + std::size_t(t) * kvSize, c.kvHeads, c, l.kNorm, cos, sin);
            });
            // The append has to come first: attendHead takes the last count positions of the cache
            // to be these tokens.
            cache[li].append(k.data(), v.data(), count);
            attention(q.data(), cache[li], count, attended.data(), ahead.o);
        }
        // The projection mixes the results of all heads, so every head must be finished here.
        multiplyRows(l.o, attended, count, projected, pool, ahead.gateUp);
        forTokens(count, pool, [&](int t) {
            // The attention result joins the residual first, and the feed-forward block then reads
            // the normalised sum; x itself stays unnormalised.
            rmsNorm(addProjected(t), l.postNorm.data(), hidden, c.rmsNormEps, normed.data() + std::size_t(t) * hidden);
        });
        gate.resize(std::size_t(count) * std::size_t(c.intermediateSize));
        up.resize(gate.size());
        const Product gateUp[] = {{&l.gate, gate.data()}, {&l.up, up.data()}};
        MatrixKernels::multiplyBatch(gateUp, normed.data(), count, pool, ahead.down);
        forTokens(count, pool, [&](int t) {
            const std::size_t at = std::size_t(t) * std::size_t(c.intermediateSize);
            // The combined result lands in gate, which is what the down projection reads next.
            MatrixKernels::swiGlu(gate.data() + at, up.data() + at, c.intermediateSize);
        });
        multiplyRows(l.down, gate, count, projected, pool, ahead.next);
        forTokens(count, pool, [&](int t) { (void)addProjected(t); });
    }

    // By default only the last row goes through the output matrix: a window of 512 tokens costs
    // one vocabulary-wide product row instead of 512. With allPositions, the logit of token id j
    // at position t of this call is at t * vocabSize + j.
    const int firstOut = allPositions ? 0 : count - 1;
    const int outputs = count - firstOut;
    finalRows.resize(std::size_t(outputs) * std::size_t(hidden));
    for (int t = firstOut; t < count; ++t)
        rmsNorm(x.data() + std::size_t(t) * hidden, m_finalNorm.data(), hidden, c.rmsNormEps,
                finalRows.data() + std::size_t(t - firstOut) * hidden);
    multiplyRows(head, finalRows, outputs, logits, pool);
}

// A step multiplies by each layer matrix whole but looks up just one embedding row, so the
// embedding counts as its bytes divided by its rows. When the output is tied, the same matrix is
// also counted in full as the output layer.
std::int64_t Transformer::bytesPerToken() const
{
    std::int64_t total = output().bytes();
    total += m_embedding.bytes() / std::max(1, m_embedding.rows()); // one embedding row
    for (const Layer &l : m_layers) {
        for (const Linear *w : {&l.q, &l.k, &l.v, &l.o, &l.gate, &l.up, &l.down})
            total += w->bytes();
        total += std::int64_t(sizeof(float)) * std::int64_t(l.inputNorm.size() + l.postNorm.size() + l.qNorm.size() + l.kNorm.size());
    }
    return total;
}

} // namespace kolu
