#include "LocalLLM/ComputePool.h"
#include "LocalLLM/LoadedModel.h"
#include "LocalLLM/LocalModelError.h"
#include "LocalLLM/MatrixKernels.h"
#include "LocalLLM/PackTokenizer.h"
#include "LocalLLM/Sampler.h"
#include "LocalLLM/TokenIterator.h"
#include "LocalLLM/Transformer.h"
#include "LocalLLM/WeightSet.h"

#include "TinyModel.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <algorithm>
#include <random>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// float32 arithmetic against double: agreement to a few 1e-3 of a logit.
// The reference keeps keys and values as halves as the cache does, but a
// value a float bit apart from its double can still round to the next half.
constexpr double kTolerance = 2.5e-3;
// With AVX2 4-bit products round their input to int8 per 32 values. That noise (about 0.3% of each product) compounds through the
// random tiny network to 4-7% of the logits' size overall and up to 0.9 on
// single small logits, so that path is held to the relative RMS error of all
// logits instead; a wrong block layout or scale gives errors near 100%.
// The kernel itself is checked exactly in MatrixKernels tests below.
constexpr double kInt8InputTolerance = 0.1;

struct KernelPath {
    MatrixKernels::Path path;
    explicit KernelPath(MatrixKernels::Path p) : path(MatrixKernels::path()) { MatrixKernels::setPath(p); }
    ~KernelPath() { MatrixKernels::setPath(path); }
};

std::vector<MatrixKernels::Path> kernelPaths()
{
    std::vector<MatrixKernels::Path> paths;
    for (const auto p : {MatrixKernels::Path::Portable, MatrixKernels::Path::Avx2, MatrixKernels::Path::AvxVnni,
                         MatrixKernels::Path::Avx512Vnni})
        if (MatrixKernels::available(p))
            paths.push_back(p);
    return paths;
}

const char *nameOf(MatrixKernels::Path p)
{
    switch (p) {
    case MatrixKernels::Path::Avx512Vnni: return "avx512-vnni";
    case MatrixKernels::Path::AvxVnni: return "avx-vnni";
    case MatrixKernels::Path::Avx2: return "avx2";
    case MatrixKernels::Path::Portable: break;
    }
    return "portable";
}

// Whether products of this format round their input to int8 on this path.
bool roundsInputToInt8(TinyFormat format, MatrixKernels::Path path)
{
    return (format == TinyFormat::Q4G32 || format == TinyFormat::Q4G64) && path >= MatrixKernels::Path::Avx2;
}

TinySpec specOf(TinyFamily family, TinyFormat format)
{
    TinySpec s;
    s.family = family;
    s.format = format;
    s.tied = family == TinyFamily::Qwen3; // one family reads its output weights from the embedding
    return s;
}

const std::vector<int> kPrompt = {5, 300, 17, 260, 99, 42, 201, 7, 300, 64, 3, 150};

// The error of all logits together, relative to their size.
double rmsError(const std::vector<float> &ours, const std::vector<std::vector<double>> &reference)
{
    double error = 0, size = 0;
    std::size_t i = 0;
    for (const auto &row : reference) {
        for (const double r : row) {
            error += (double(ours[i]) - r) * (double(ours[i]) - r);
            size += r * r;
            ++i;
        }
    }
    return std::sqrt(error / size);
}

double worstError(const std::vector<float> &ours, const std::vector<std::vector<double>> &reference)
{
    double worst = 0;
    std::size_t i = 0;
    for (const auto &row : reference)
        for (const double r : row)
            worst = std::max(worst, std::abs(double(ours[i++]) - r) / (1.0 + std::abs(r)));
    return worst;
}

QJsonObject readJson(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

TEST(Transformer, LogitsOfEveryFamilyAndFormatMatchThePlainReference)
{
    for (const TinyFamily family : {TinyFamily::Qwen3, TinyFamily::Qwen2, TinyFamily::Llama}) {
        for (const TinyFormat format : {TinyFormat::F32, TinyFormat::F16, TinyFormat::BF16, TinyFormat::Q4G32,
                                        TinyFormat::Q4G64, TinyFormat::Q8G32}) {
            QTemporaryDir dir;
            const TinyModel tiny = writeTinyModel(dir.path(), specOf(family, format));
            const auto reference = referenceLogits(tiny, kPrompt);
            const auto model = LoadedModel::load(dir.path(), PackTokenizerLoader());
            for (const auto path : kernelPaths()) {
                const KernelPath chosen(path);
                const std::vector<float> logits = model->perform([](const LoadedModel::Parts &m) {
                    KVCache cache = m.network.newCache();
                    return m.network.forward(kPrompt, cache, true);
                });
                ASSERT_EQ(logits.size(), kPrompt.size() * std::size_t(tiny.vocab));
                const bool int8Input = roundsInputToInt8(format, path);
                if (int8Input) {
                    EXPECT_LT(rmsError(logits, reference), kInt8InputTolerance)
                        << nameOf(family) << ' ' << nameOf(format) << ' ' << nameOf(path);
                } else {
                    EXPECT_LT(worstError(logits, reference), kTolerance)
                        << nameOf(family) << ' ' << nameOf(format) << ' ' << nameOf(path);
                }
                // One token at a time runs the single-vector kernels.
                const std::vector<float> stepwise = model->perform([](const LoadedModel::Parts &m) {
                    KVCache cache = m.network.newCache();
                    std::vector<float> all;
                    for (const int token : kPrompt) {
                        const std::vector<float> l = m.network.forward({token}, cache);
                        all.insert(all.end(), l.begin(), l.end());
                    }
                    return all;
                });
                if (int8Input) {
                    EXPECT_LT(rmsError(stepwise, reference), kInt8InputTolerance)
                        << "step by step: " << nameOf(family) << ' ' << nameOf(format) << ' ' << nameOf(path);
                } else {
                    EXPECT_LT(worstError(stepwise, reference), kTolerance)
                        << "step by step: " << nameOf(family) << ' ' << nameOf(format) << ' ' << nameOf(path);
                }
            }
        }
    }
}

// Reading a prompt in blocks of tokens gives the logits of reading it one
// token at a time: block sizes that leave a short last block, and blocks that
// continue a cached prefix read token by token.
// Logits of a block of tokens against those of the same tokens one at a
// time: each within a relative 2.5e-3 in float (sums that differ in the last
// bit can put a key or value in the cache on the next half); where the input
// is rounded to int8 (in blocks as in steps), within 5 % as a whole (see
// below).
void expectBlocksMatchSteps(const std::vector<float> &blocks, const float *stepwise, bool int8, const std::string &what)
{
    constexpr double kBlockTolerance = 2.5e-3;
    constexpr double kInt8BlockTolerance = 0.05;
    double worst = 0, error = 0, size = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const double expected = stepwise[i];
        const double difference = double(blocks[i]) - expected;
        worst = std::max(worst, std::abs(difference) / (1.0 + std::abs(expected)));
        error += difference * difference;
        size += expected * expected;
    }
    if (int8)
        EXPECT_LT(std::sqrt(error / size), kInt8BlockTolerance) << what;
    else
        EXPECT_LT(worst, kBlockTolerance) << what;
}

TEST(Transformer, BlocksOfTokensGiveTheLogitsOfOneTokenAtATime)
{
    // Both ways round the 4-bit products' input to int8 alike (the kernels
    // are checked exactly below), but their sums differ in the last float
    // bit, which moves the odd value across a rounding boundary; the tiny
    // random network magnifies that to 2-4% of the logits. Blocks of a wrong
    // layout, scale or position are off by 100%.
    for (const TinyFamily family : {TinyFamily::Qwen3, TinyFamily::Qwen2, TinyFamily::Llama}) {
        for (const TinyFormat format : {TinyFormat::F32, TinyFormat::F16, TinyFormat::BF16, TinyFormat::Q4G32,
                                        TinyFormat::Q4G64, TinyFormat::Q8G32}) {
            QTemporaryDir dir;
            const TinyModel tiny = writeTinyModel(dir.path(), specOf(family, format));
            const auto model = LoadedModel::load(dir.path(), PackTokenizerLoader());
            const std::size_t vocab = std::size_t(tiny.vocab);
            for (const auto path : kernelPaths()) {
                const KernelPath chosen(path);
                model->perform([&](const LoadedModel::Parts &m) {
                    KVCache stepCache = m.network.newCache();
                    std::vector<float> stepwise;
                    std::vector<KVCache> prefixes; // the cache after each token
                    for (const int token : kPrompt) {
                        const std::vector<float> l = m.network.forward({token}, stepCache);
                        stepwise.insert(stepwise.end(), l.begin(), l.end());
                        prefixes.push_back(stepCache);
                    }
                    for (const std::size_t cached : {std::size_t(0), std::size_t(4)}) {
                        for (const std::size_t block : {std::size_t(5), std::size_t(7), kPrompt.size()}) {
                            KVCache cache = cached ? prefixes[cached - 1] : m.network.newCache();
                            std::vector<float> blocks;
                            for (std::size_t start = cached; start < kPrompt.size(); start += block) {
                                const TokenIds part(kPrompt.begin() + std::ptrdiff_t(start),
                                                    kPrompt.begin() + std::ptrdiff_t(std::min(kPrompt.size(), start + block)));
                                const std::vector<float> l = m.network.forward(part, cache, true);
                                blocks.insert(blocks.end(), l.begin(), l.end());
                            }
                            ASSERT_EQ(blocks.size(), (kPrompt.size() - cached) * vocab);
                            EXPECT_EQ(cachedPositions(cache), int(kPrompt.size()));
                            const std::string what = std::string(nameOf(family)) + ' ' + nameOf(format) + ' ' + nameOf(path)
                                + ", blocks of " + std::to_string(block) + " after " + std::to_string(cached) + " cached";
                            expectBlocksMatchSteps(blocks, stepwise.data() + cached * vocab, roundsInputToInt8(format, path), what);
                        }
                    }
                });
            }
        }
    }
}

// A tiny model of the family and format written into dir, read back as the
// network is built from it.
std::pair<WeightSet, ModelConfig> readTinyModel(const QTemporaryDir &dir, TinyFamily family, TinyFormat format)
{
    (void)writeTinyModel(dir.path(), specOf(family, format));
    QFile configFile(dir.filePath(u"config.json"_s));
    EXPECT_TRUE(configFile.open(QIODevice::ReadOnly));
    return {WeightSet::readFolder(dir.path()), ModelConfig::decode(configFile.readAll())};
}

// A prompt long enough that its per-token steps (norms, rotations, SwiGLU,
// residuals) are shared out over the threads in runs of tokens, with a
// last run that is not full.
TEST(Transformer, ALongPromptReadOnThreadsGivesTheLogitsOfOneTokenAtATime)
{
    TokenIds prompt;
    for (int i = 0; i < 45; ++i)
        prompt.push_back(kPrompt[std::size_t(i) % kPrompt.size()] + i % 3);
    for (const TinyFamily family : {TinyFamily::Qwen3, TinyFamily::Llama}) {
        for (const TinyFormat format : {TinyFormat::F32, TinyFormat::Q4G64}) {
            QTemporaryDir dir;
            const auto [weights, config] = readTinyModel(dir, family, format);
            ComputePool pool(3);
            const auto network = Transformer::build(config, weights, &pool);
            KVCache stepCache = network->newCache();
            std::vector<float> stepwise;
            for (const int token : prompt) {
                const std::vector<float> l = network->forward({token}, stepCache);
                stepwise.insert(stepwise.end(), l.begin(), l.end());
            }
            KVCache cache = network->newCache();
            const std::vector<float> block = network->forward(prompt, cache, true);
            ASSERT_EQ(block.size(), stepwise.size());
            expectBlocksMatchSteps(block, stepwise.data(), roundsInputToInt8(format, MatrixKernels::path()),
                                   std::string(nameOf(family)) + ' ' + nameOf(format));
        }
    }
}

// Decoding on several threads starts each key-value head's attention in the
// loop that computes its queries, keys and values, as soon as its rows are
// done; one thread runs them one after the other. Every product and head
// is computed alike either way, so the logits and caches must be equal to
// the bit, whatever the number of threads and the kernel path.
TEST(Transformer, DecodingGivesTheSameLogitsOnAnyNumberOfThreads)
{
    for (const TinyFamily family : {TinyFamily::Qwen3, TinyFamily::Qwen2, TinyFamily::Llama}) {
        for (const TinyFormat format : {TinyFormat::F32, TinyFormat::Q4G64}) {
            QTemporaryDir dir;
            const auto [weights, config] = readTinyModel(dir, family, format);
            for (const auto path : kernelPaths()) {
                const KernelPath chosen(path);
                std::vector<float> expected;
                KVCache expectedCache;
                for (const int threads : {1, 2, 3, 5}) {
                    ComputePool pool(threads);
                    const auto network = Transformer::build(config, weights, &pool);
                    KVCache cache = network->newCache();
                    (void)network->forward(TokenIds(kPrompt.begin(), kPrompt.begin() + 3), cache);
                    std::vector<float> logits;
                    for (std::size_t i = 3; i < kPrompt.size(); ++i) {
                        const std::vector<float> step = network->forward({kPrompt[i]}, cache);
                        logits.insert(logits.end(), step.begin(), step.end());
                    }
                    const std::string what = std::string(nameOf(family)) + ' ' + nameOf(format) + ' ' + nameOf(path)
                        + " on " + std::to_string(threads) + " threads";
                    if (threads == 1) {
                        expected = logits;
                        expectedCache = cache;
                        continue;
                    }
                    EXPECT_EQ(logits, expected) << what;
                    EXPECT_TRUE(cache == expectedCache) << what;
                }
            }
        }
    }
}

TEST(Transformer, ContinuingFromACopiedCacheMatchesOneRun)
{
    // Float products, so that the runs differ in how they are cut only. Their
    // sums still differ in the last bit, which can put a key or value in the
    // cache on the next half: logits agree to 1e-3, where a wrong cut is off
    // by whole units.
    constexpr double kCutTolerance = 1e-3;
    const KernelPath floatOnly(MatrixKernels::Path::Portable);
    QTemporaryDir dir;
    (void)writeTinyModel(dir.path(), specOf(TinyFamily::Qwen3, TinyFormat::Q4G64));
    const auto model = LoadedModel::load(dir.path(), PackTokenizerLoader());
    model->perform([](const LoadedModel::Parts &m) {
        KVCache whole = m.network.newCache();
        const std::vector<float> once = m.network.forward(kPrompt, whole);

        // Windows of three for the first seven tokens, a snapshot copy, then the rest.
        const TokenIds head(kPrompt.begin(), kPrompt.begin() + 7);
        const TokenIds tail(kPrompt.begin() + 7, kPrompt.end());
        KVCache prefix = m.network.newCache();
        const TokenIds rest = m.network.prepare(head, prefix, 3);
        EXPECT_EQ(rest, TokenIds(head.begin() + 6, head.end()));
        EXPECT_EQ(cachedPositions(prefix), 6);
        (void)m.network.forward(rest, prefix);
        const KVCache snapshot = prefix;
        KVCache continued = snapshot;
        const std::vector<float> split = m.network.forward(tail, continued);
        EXPECT_EQ(snapshot, prefix); // continuing worked on the copy only
        EXPECT_EQ(cachedPositions(continued), int(kPrompt.size()));
        ASSERT_EQ(split.size(), once.size());
        for (std::size_t i = 0; i < once.size(); ++i)
            EXPECT_NEAR(split[i], once[i], kCutTolerance) << i;

        // The rest one token at a time, into one vector that first held
        // the logits of every position.
        KVCache stepped = snapshot;
        KVCache other = m.network.newCache();
        std::vector<float> reused;
        m.network.forward(kPrompt, other, reused, true);
        ASSERT_EQ(reused.size(), once.size() * kPrompt.size());
        for (const int token : tail)
            m.network.forward({token}, stepped, reused);
        ASSERT_EQ(reused.size(), once.size());
        for (std::size_t i = 0; i < once.size(); ++i)
            EXPECT_NEAR(reused[i], once[i], kCutTolerance) << i;
    });
}

TEST(Transformer, GreedyTokensFromACachedPrefixEqualAFreshRun)
{
    QTemporaryDir dir;
    (void)writeTinyModel(dir.path(), specOf(TinyFamily::Qwen2, TinyFormat::Q8G32));
    const auto model = LoadedModel::load(dir.path(), PackTokenizerLoader());
    GenerateParameters greedy;
    greedy.maxTokens = 12;
    greedy.prefillStep = 4;
    const auto tokensOf = [](TokenIterator &it) {
        TokenIds out;
        while (const auto t = it.next())
            out.push_back(*t);
        return out;
    };
    model->perform([&](const LoadedModel::Parts &m) {
        KVCache fresh = m.network.newCache();
        TokenIterator freshRun(kPrompt, m.network, fresh, greedy);
        const TokenIds expected = tokensOf(freshRun);
        EXPECT_EQ(expected.size(), 12u);

        KVCache prefix = m.network.newCache();
        (void)m.network.forward(TokenIds(kPrompt.begin(), kPrompt.begin() + 5), prefix);
        KVCache working = prefix;
        TokenIterator cachedRun(TokenIds(kPrompt.begin() + 5, kPrompt.end()), m.network, working, greedy);
        EXPECT_EQ(tokensOf(cachedRun), expected);
    });
}

TEST(Transformer, TokensOutsideTheVocabularyAreRefused)
{
    QTemporaryDir dir;
    const TinyModel tiny = writeTinyModel(dir.path(), specOf(TinyFamily::Qwen3, TinyFormat::F32));
    const auto model = LoadedModel::load(dir.path(), PackTokenizerLoader());
    model->perform([&tiny](const LoadedModel::Parts &m) {
        for (const int token : {-1, tiny.vocab}) {
            KVCache cache = m.network.newCache();
            EXPECT_THROW((void)m.network.forward({1, token}, cache), LocalModelError) << token;
        }
    });
}

TEST(Transformer, MissingOrMisshapenTensorsAreNamed)
{
    struct Case {
        const char *what;
        std::function<void(std::map<QString, RawTensor> &)> change;
        LocalModelError::Kind kind;
        QString named;
    };
    const QList<Case> cases = {
        {"a missing norm", [](auto &t) { t.erase(u"model.layers.1.post_attention_layernorm.weight"_s); },
         LocalModelError::Kind::MissingTensor, u"model.layers.1.post_attention_layernorm.weight"_s},
        {"a transposed projection",
         [](auto &t) { std::swap(t[u"model.layers.0.mlp.up_proj.weight"_s].shape[0], t[u"model.layers.0.mlp.up_proj.weight"_s].shape[1]); },
         LocalModelError::Kind::BadTensor, u"model.layers.0.mlp.up_proj.weight"_s},
        {"a missing output layer", [](auto &t) { t.erase(u"lm_head.weight"_s); }, LocalModelError::Kind::MissingTensor,
         u"lm_head.weight"_s},
    };
    for (const Case &c : cases) {
        QTemporaryDir dir;
        const TinyModel tiny = writeTinyModel(dir.path(), specOf(TinyFamily::Llama, TinyFormat::F32));
        std::map<QString, RawTensor> tensors;
        const WeightSet weights = WeightSet::readFolder(dir.path());
        for (const auto &[name, ref] : tiny.weights) {
            const Tensor *t = weights.find(name);
            tensors[name] = {u"F32"_s, t->shape, QByteArray(reinterpret_cast<const char *>(t->data), qsizetype(t->bytes))};
        }
        c.change(tensors);
        writeSafetensors(dir.filePath(u"model.safetensors"_s), tensors);
        try {
            (void)LoadedModel::load(dir.path(), PackTokenizerLoader());
            ADD_FAILURE() << c.what << " loaded";
        } catch (const LocalModelError &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what;
            EXPECT_TRUE(e.description().contains(c.named)) << e.description().toStdString();
        }
    }
}

TEST(Transformer, BrokenWeightFilesAreUnreadable)
{
    const QList<std::pair<const char *, QByteArray>> files = {
        {"too short", "abc"},
        {"header longer than the file", QByteArray("\xff\x00\x00\x00\x00\x00\x00\x00{}", 10)},
        {"header not JSON", QByteArray("\x04\x00\x00\x00\x00\x00\x00\x00nope", 12)},
        {"offsets past the end",
         QByteArray("\x40\x00\x00\x00\x00\x00\x00\x00", 8)
             + QByteArray(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}}        )")},
        {"size not matching the shape",
         QByteArray("\x40\x00\x00\x00\x00\x00\x00\x00", 8)
             + QByteArray(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}}        )") + QByteArray(8, '\0')},
    };
    for (const auto &[what, bytes] : files) {
        QTemporaryDir dir;
        QFile f(dir.filePath(u"model.safetensors"_s));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        try {
            (void)WeightSet::readFolder(dir.path());
            ADD_FAILURE() << what << " was read";
        } catch (const LocalModelError &e) {
            EXPECT_EQ(e.kind(), LocalModelError::Kind::Unreadable) << what;
        }
    }
    QTemporaryDir empty;
    EXPECT_THROW((void)WeightSet::readFolder(empty.path()), LocalModelError);
}

TEST(ModelConfig, DecodesTheFamiliesAndRefusesWhatItCannotRun)
{
    QTemporaryDir dir;
    (void)writeTinyModel(dir.path(), specOf(TinyFamily::Llama, TinyFormat::Q4G32));
    const QJsonObject base = readJson(dir.filePath(u"config.json"_s));
    const ModelConfig llama = ModelConfig::decode(QJsonDocument(base).toJson());
    EXPECT_EQ(llama.family, ModelFamily::Llama);
    EXPECT_EQ(llama.headDim, 16);
    EXPECT_EQ(llama.quantBits, 4);
    EXPECT_EQ(llama.quantGroupSize, 32);
    ASSERT_TRUE(llama.llama3Rope.has_value());
    EXPECT_EQ(llama.eosTokenIds.size(), 2u);

    struct Case {
        const char *what;
        std::function<void(QJsonObject &)> change;
        LocalModelError::Kind kind;
    };
    const QList<Case> cases = {
        {"another model type", [](QJsonObject &o) { o["model_type"] = "mistral"; }, LocalModelError::Kind::UnsupportedModel},
        {"no model type", [](QJsonObject &o) { o.remove("model_type"); }, LocalModelError::Kind::UnsupportedModel},
        {"no hidden size", [](QJsonObject &o) { o.remove("hidden_size"); }, LocalModelError::Kind::BadConfig},
        {"a fractional layer count", [](QJsonObject &o) { o["num_hidden_layers"] = 2.5; }, LocalModelError::Kind::BadConfig},
        {"heads not shared evenly", [](QJsonObject &o) { o["num_key_value_heads"] = 3; }, LocalModelError::Kind::BadConfig},
        {"3-bit weights", [](QJsonObject &o) { o["quantization"] = QJsonObject{{"group_size", 64}, {"bits", 3}}; },
         LocalModelError::Kind::BadConfig},
        {"another rope scaling", [](QJsonObject &o) { o["rope_scaling"] = QJsonObject{{"type", "yarn"}}; },
         LocalModelError::Kind::BadConfig},
    };
    for (const Case &c : cases) {
        QJsonObject o = base;
        c.change(o);
        try {
            (void)ModelConfig::decode(QJsonDocument(o).toJson());
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const LocalModelError &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.what;
        }
    }
    EXPECT_THROW((void)ModelConfig::decode("not json"), LocalModelError);
}

TEST(ComputePool, EveryTaskRunsExactlyOnceAcrossManyLoops)
{
    ComputePool pool(4);
    std::vector<std::atomic<int>> hits(97);
    // Threads fetch ahead between loops: plans for fewer or more threads
    // than the pool has, empty and null ranges change nothing of the work.
    constexpr std::size_t kMostPlans = 5; // one more than the pool's threads
    const std::vector<char> memory((kMostPlans + 1) << 20); // every plan's ranges lie inside it
    for (int round = 0; round < 3000; ++round) {
        const int count = 1 + round % 97;
        std::vector<ComputePool::ReadAhead> plans(std::size_t(round) % (kMostPlans + 1));
        for (std::size_t t = 0; t < plans.size(); ++t) {
            plans[t].from[0] = memory.data() + (t << 20);
            plans[t].bytes[0] = std::size_t(round % 5) << 18;
            plans[t].from[1] = t % 2 ? nullptr : memory.data();
            plans[t].bytes[1] = 4096;
        }
        pool.run(count, [&hits](int i) { hits[std::size_t(i)].fetch_add(1); }, plans);
        for (int i = 0; i < 97; ++i) {
            const int expected = i < count ? 1 : 0;
            ASSERT_EQ(hits[std::size_t(i)].exchange(0), expected) << "round " << round << " task " << i;
        }
    }
}

TEST(ComputePool, PoolsStopEvenWhenTheirWorkersStartLate)
{
    // A worker thread that started after the first loop (or after the stop)
    // once slept through the stop and the destructor hung; a hang here is
    // that fault.
    std::atomic<int> ran{0};
    for (int round = 0; round < 200; ++round) {
        ComputePool pool(4);
        if (round % 2)
            pool.run(8, [&ran](int) { ran.fetch_add(1); });
    }
    EXPECT_EQ(ran.load(), 100 * 8);
}

namespace {

struct QuantCase {
    int cols;
    int group;
};

// bf16-valued scales and biases (as most packs have) are kept as halves;
// others as floats.
Linear randomQuantised(std::mt19937 &random, int rows, int cols, int group, bool bf16Groups = false)
{
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    Linear::Words packed(std::size_t(rows) * std::size_t(cols) / 8);
    for (auto &word : packed)
        word = std::uint32_t(random());
    Linear::Floats scales(std::size_t(rows) * std::size_t(cols / group)), biases(scales.size());
    const auto toBf16 = [](float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits &= 0xFFFF0000u;
        std::memcpy(&v, &bits, sizeof bits);
        return v;
    };
    for (std::size_t i = 0; i < scales.size(); ++i) {
        scales[i] = 0.1f * uniform(random);
        biases[i] = uniform(random);
        if (bf16Groups) {
            scales[i] = toBf16(scales[i]);
            biases[i] = toBf16(biases[i]);
        }
    }
    Linear w = Linear::quantized(rows, cols, 4, group, std::move(packed), std::move(scales), std::move(biases));
    EXPECT_EQ(w.halfGroups(), bf16Groups);
    return w;
}

// W x in double with x taken as given.
std::vector<double> product(const Linear &w, const std::vector<double> &x)
{
    std::vector<float> row(std::size_t(w.cols()));
    std::vector<double> y(std::size_t(w.rows()), 0.0);
    for (int r = 0; r < w.rows(); ++r) {
        w.row(r, row.data());
        for (int c = 0; c < w.cols(); ++c)
            y[std::size_t(r)] += double(row[std::size_t(c)]) * x[std::size_t(c)];
    }
    return y;
}

// W x as the int8 kernels compute it: x rounded per block of 32 to multiples
// of max|x| / 127 (ties to even) for the weights' levels, exact for their
// per-group bias (value = scale * q + bias).
std::vector<double> int8Product(const Linear &w, const float *x)
{
    const std::size_t cols = std::size_t(w.cols());
    std::vector<double> rounded(cols);
    for (std::size_t b = 0; b < cols; b += 32) {
        float largest = 0.0f;
        for (std::size_t i = b; i < b + 32; ++i)
            largest = std::max(largest, std::abs(x[i]));
        for (std::size_t i = b; i < b + 32; ++i)
            rounded[i] = largest > 0.0f ? double(std::nearbyint(x[i] * (127.0f / largest))) * double(largest / 127.0f) : 0.0;
    }
    std::vector<double> expected = product(w, rounded);
    std::vector<float> scales(std::size_t(w.groupsPerRow())), biases(scales.size());
    for (int r = 0; r < w.rows(); ++r) {
        w.rowGroups(r, scales.data(), biases.data());
        for (int g = 0; g < w.groupsPerRow(); ++g) {
            double lost = 0;
            for (std::size_t j = std::size_t(g * w.groupSize()); j < std::size_t((g + 1) * w.groupSize()); ++j)
                lost += double(x[j]) - rounded[j];
            expected[std::size_t(r)] += double(biases[std::size_t(g)]) * lost;
        }
    }
    return expected;
}

// Rows of a multiple of 128 values in groups of 32, 64 or a multiple of 128
// take the 512-bit kernel where it runs; the others (64, 192 and 320 values,
// groups of 192) the 256-bit one.
const QuantCase kQuantCases[] = {{64, 32}, {128, 64}, {192, 64}, {256, 128}, {512, 256}, {320, 32}, {384, 32}, {384, 192}};

std::vector<float> randomInput(std::mt19937 &random, int cols)
{
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(cols));
    for (float &value : x)
        value = uniform(random);
    std::fill(x.begin() + 32, x.begin() + 64, 0.0f); // a block of zeros has no scale
    x[5] = 40.0f; // one large value coarsens its block only
    return x;
}

// The paths whose 4-bit products round their input to int8.
std::vector<MatrixKernels::Path> int8Paths()
{
    std::vector<MatrixKernels::Path> paths = kernelPaths();
    std::erase_if(paths, [](MatrixKernels::Path p) { return p < MatrixKernels::Path::Avx2; });
    return paths;
}

// Outputs for count input rows of each matrix, NaN until written, and the
// products that write them.
struct Outputs {
    std::vector<std::vector<float>> values;
    std::vector<MatrixKernels::Product> products;

    Outputs(const std::vector<Linear> &weights, int count)
    {
        for (const Linear &w : weights)
            values.emplace_back(std::size_t(count) * std::size_t(w.rows()), NAN);
        for (std::size_t i = 0; i < weights.size(); ++i)
            products.push_back({&weights[i], values[i].data()});
    }
    Outputs(const Outputs &) = delete;
    Outputs &operator=(const Outputs &) = delete;
};

} // namespace

TEST(MatrixKernels, FourBitProductsRoundTheirInputToInt8PerThirtyTwoValues)
{
    if (!MatrixKernels::avx2Available())
        GTEST_SKIP() << "no AVX2";
    for (const auto path : int8Paths()) {
        const KernelPath chosen(path);
        std::mt19937 random(11);
        for (const QuantCase c : kQuantCases) {
            // Rows of several products in one loop, none a multiple of a task's rows.
            std::vector<Linear> weights;
            for (const int rows : {37, 5, 130})
                weights.push_back(randomQuantised(random, rows, c.cols, c.group, rows == 130));
            const std::vector<float> x = randomInput(random, c.cols);
            const Outputs outs(weights, 1);
            MatrixKernels::multiply(outs.products, x.data(), ComputePool::shared());

            for (std::size_t i = 0; i < weights.size(); ++i) {
                const std::vector<double> expected = int8Product(weights[i], x.data());
                for (int r = 0; r < weights[i].rows(); ++r)
                    EXPECT_NEAR(outs.values[i][std::size_t(r)], expected[std::size_t(r)], 1e-4 * (1.0 + std::abs(expected[std::size_t(r)])))
                        << nameOf(path) << ' ' << c.cols << " values in groups of " << c.group << ", product " << i
                        << " row " << r;
            }
        }
    }
}

// Many input rows at once round each row as a single vector is rounded, with
// and without VNNI: weight rows that leave a part panel, input rows that
// leave a part tile.
TEST(MatrixKernels, FourBitBlockProductsRoundEachInputRowLikeOneVector)
{
    for (const auto path : int8Paths()) {
        const KernelPath chosen(path);
        std::mt19937 random(13);
        for (const QuantCase c : kQuantCases) {
            std::vector<Linear> weights;
            for (const int rows : {37, 16, 3})
                weights.push_back(randomQuantised(random, rows, c.cols, c.group, rows == 37));
            weights[1].setBias(std::vector<float>(16, 0.5f));
            for (const int count : {2, 7}) {
                std::vector<float> x;
                for (int i = 0; i < count; ++i) {
                    const std::vector<float> row = randomInput(random, c.cols);
                    x.insert(x.end(), row.begin(), row.end());
                }
                const Outputs outs(weights, count);
                MatrixKernels::multiplyBatch(outs.products, x.data(), count, ComputePool::shared());
                for (std::size_t i = 0; i < weights.size(); ++i) {
                    const Linear &w = weights[i];
                    for (int t = 0; t < count; ++t) {
                        const std::vector<double> expected = int8Product(w, x.data() + std::size_t(t) * std::size_t(c.cols));
                        for (int r = 0; r < w.rows(); ++r) {
                            const double e = expected[std::size_t(r)] + (w.bias().empty() ? 0.0 : double(w.bias()[std::size_t(r)]));
                            EXPECT_NEAR(outs.values[i][std::size_t(t) * std::size_t(w.rows()) + std::size_t(r)], e, 1e-4 * (1.0 + std::abs(e)))
                                << nameOf(path) << ' ' << c.cols << " values in groups of " << c.group << ", product " << i
                                << " input " << t << " row " << r;
                        }
                    }
                }
            }
        }
    }
}

// The greedy pick: the first of the greatest values wherever it lies in or
// after the vector lanes, NaNs passed over, on every path.
TEST(MatrixKernels, ArgmaxFindsTheFirstGreatestNumber)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<float> x;
        int expected;
    };
    std::vector<Case> cases = {
        {{}, 0},
        {{3.0f}, 0},
        {{1.0f, 2.0f, 2.0f, 0.0f}, 1},
        {{nan, -5.0f, -4.0f}, 2},
        {{nan, nan, nan}, 0},
        {{-inf, -inf}, 0},
        {{-inf, nan, -inf, -3.0f}, 3},
        {{1.0f, inf, nan, inf}, 1},
        {{-0.0f, 0.0f}, 0}, // equal values: the first
    };
    // The greatest at every place of vectors longer than any kernel's step,
    // with a NaN and an equal value after it.
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-10.0f, 10.0f);
    for (const int n : {7, 8, 31, 32, 33, 70}) {
        for (int at = 0; at < n; ++at) {
            std::vector<float> x(static_cast<std::size_t>(n));
            for (float &v : x)
                v = uniform(random);
            x[std::size_t(at)] = 20.0f;
            if (at + 1 < n)
                x[std::size_t(at + 1)] = nan;
            if (at + 2 < n)
                x[std::size_t(at + 2)] = 20.0f;
            cases.push_back({x, at});
        }
    }
    for (const auto path : kernelPaths()) {
        const KernelPath chosen(path);
        for (const Case &c : cases)
            EXPECT_EQ(MatrixKernels::argmax(c.x.data(), int(c.x.size())), c.expected)
                << nameOf(path) << ", " << c.x.size() << " values";
    }
}

// Scores and weighted sums of values, over halves and over floats, against
// double-precision sums, on every kernel path: query rows that fill no whole
// block of 4 or 2, heads whose width some blocks of values do not divide,
// keys not a multiple of a block, rows of the cache further apart than a
// head, and scores that fetch the values as they go.
TEST(MatrixKernels, AttentionGivesItsSumsOnEveryPath)
{
    std::mt19937 random(17);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const auto randomValues = [&](std::size_t n) {
        std::vector<float> v(n);
        for (float &x : v)
            x = uniform(random);
        return v;
    };
    // The cache keeps keys and values as halves.
    const auto halvesOf = [](const std::vector<float> &x) {
        std::vector<std::uint16_t> h(x.size());
        MatrixKernels::toHalves(x.data(), int(x.size()), h.data());
        return h;
    };
    const auto floatsOf = [](const std::vector<std::uint16_t> &h) {
        std::vector<float> x(h.size());
        MatrixKernels::fromHalves(h.data(), int(h.size()), x.data());
        return x;
    };
    for (const auto path : kernelPaths()) {
        const KernelPath chosen(path);
        for (const int dim : {16, 48, 64, 128})
            for (const int rows : {1, 2, 3, 4, 5})
                for (const int keys : {1, 5, 37})
                    for (const bool fetchValues : {false, true}) {
                        const int stride = dim + 16, scoreStride = keys + 3;
                        const std::vector<float> q = randomValues(std::size_t(rows * dim));
                        const std::vector<std::uint16_t> k = halvesOf(randomValues(std::size_t(keys * stride)));
                        const std::vector<std::uint16_t> v = halvesOf(randomValues(std::size_t(keys * stride)));
                        const std::vector<float> p = randomValues(std::size_t(rows * scoreStride));
                        // The same values as floats, as a run of tokens reads them.
                        const std::vector<float> kf = floatsOf(k), vf = floatsOf(v);
                        for (const bool halves : {true, false}) {
                            std::vector<float> scores(std::size_t(rows * scoreStride), NAN), out(std::size_t(rows * dim), NAN);
                            if (halves) {
                                MatrixKernels::attentionScores(q.data(), rows, k.data(), stride, keys, dim, 0.5f, scores.data(),
                                                               scoreStride, fetchValues ? v.data() : nullptr);
                                MatrixKernels::attentionValues(p.data(), rows, scoreStride, v.data(), stride, keys, dim,
                                                               out.data());
                            } else {
                                MatrixKernels::attentionScores(q.data(), rows, kf.data(), stride, keys, dim, 0.5f, scores.data(),
                                                               scoreStride, fetchValues ? vf.data() : nullptr);
                                MatrixKernels::attentionValues(p.data(), rows, scoreStride, vf.data(), stride, keys, dim,
                                                               out.data());
                            }
                            const std::string where = std::string(nameOf(path)) + (halves ? ", halves" : ", floats")
                                + ", dim " + std::to_string(dim) + ", " + std::to_string(rows) + " rows, "
                                + std::to_string(keys) + " keys";
                            for (int r = 0; r < rows; ++r) {
                                for (int j = 0; j < keys; ++j) {
                                    double dot = 0;
                                    for (int d = 0; d < dim; ++d)
                                        dot += double(q[std::size_t(r * dim + d)]) * halfToFloat(k[std::size_t(j * stride + d)]);
                                    EXPECT_NEAR(scores[std::size_t(r * scoreStride + j)], 0.5 * dot, 1e-4)
                                        << where << ", score " << r << "," << j;
                                }
                                for (int d = 0; d < dim; ++d) {
                                    double sum = 0;
                                    for (int j = 0; j < keys; ++j)
                                        sum += double(p[std::size_t(r * scoreStride + j)])
                                            * halfToFloat(v[std::size_t(j * stride + d)]);
                                    EXPECT_NEAR(out[std::size_t(r * dim + d)], sum, 1e-4) << where << ", value " << r << "," << d;
                                }
                            }
                        }
                    }
    }
}

// Keys and values as the cache keeps them: the nearest half, ties to even,
// the same bits on every path, in runs that fill no whole vector as well as
// in vectors. An outsized value keeps the greatest half of its sign instead
// of becoming infinite (whose scores would make a NaN of the softmax).
TEST(MatrixKernels, KeysAndValuesBecomeTheNearestHalf)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float value;
        std::uint16_t half;
    } cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.5f, 0xC100},
        {65504.0f, 0x7BFF},
        {1.0f + 0x1p-11f, 0x3C00},        // halfway: to the even 1.0
        {1.0f + 3 * 0x1p-11f, 0x3C02},    // halfway: up to the even neighbour
        {1.0f + 0x1p-11f + 0x1p-20f, 0x3C01}, // past halfway
        {0x1p-14f, 0x0400},               // least normal
        {0x1p-24f, 0x0001},               // least subnormal
        {0x1p-25f, 0x0000},               // halfway to it: to the even zero
        {3 * 0x1p-25f, 0x0002},
        {-0x1.8p-20f, 0x8018},
        {0x1p-26f, 0x0000},
        {65520.0f, 0x7BFF}, // would round to infinity
        {1e9f, 0x7BFF},
        {-1e9f, 0xFBFF},
        {inf, 0x7BFF},
        {-inf, 0xFBFF},
    };
    std::vector<float> x;
    std::vector<std::uint16_t> expected;
    for (int round = 0; round < 3; ++round) // 57 values: vectors and a tail
        for (const auto &c : cases) {
            x.push_back(c.value);
            expected.push_back(c.half);
        }
    x.push_back(nan);
    for (const auto path : kernelPaths()) {
        const KernelPath chosen(path);
        std::vector<std::uint16_t> out(x.size(), 0x1234);
        MatrixKernels::toHalves(x.data(), int(x.size()), out.data());
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(out[i], expected[i]) << nameOf(path) << ", " << x[i] << " at " << i;
        EXPECT_TRUE(std::isnan(halfToFloat(out.back()))) << nameOf(path);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (std::isfinite(x[i]) && std::abs(x[i]) <= 65504.0f) {
                EXPECT_LE(std::abs(double(halfToFloat(out[i])) - x[i]),
                          std::max(0x1p-25, std::abs(double(x[i])) * 0x1p-11))
                    << nameOf(path) << ", " << x[i];
            }
        }
    }
}

TEST(MatrixKernels, SoftmaxWeighsEveryNumberAndNoNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::vector<float>> cases = {
        {3.0f},
        {1.0f, 1.0f, 1.0f},
        {0.0f, -200.0f, 50.0f}, // a weight below the smallest float
        {nan, 2.0f, 1.0f},
        {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, nan, 8.0f},
    };
    // Lengths around a vector's width, with the greatest at the end (in the
    // tail) or at the start.
    std::mt19937 random(13);
    std::uniform_real_distribution<float> uniform(-30.0f, 30.0f);
    for (const int n : {7, 8, 9, 16, 17, 70}) {
        for (const bool last : {false, true}) {
            std::vector<float> x(static_cast<std::size_t>(n));
            for (float &v : x)
                v = uniform(random);
            x[last ? x.size() - 1 : 0] = 40.0f;
            cases.push_back(x);
        }
    }
    for (const auto path : kernelPaths()) {
        const KernelPath chosen(path);
        for (const auto &c : cases) {
            double greatest = -INFINITY;
            for (const float v : c)
                if (!std::isnan(v))
                    greatest = std::max(greatest, double(v));
            double total = 0.0;
            for (const float v : c)
                total += std::isnan(v) ? 0.0 : std::exp(double(v) - greatest);
            std::vector<float> x = c;
            MatrixKernels::softmax(x.data(), int(x.size()));
            for (std::size_t i = 0; i < c.size(); ++i) {
                const double expected = std::isnan(c[i]) ? 0.0 : std::exp(double(c[i]) - greatest) / total;
                EXPECT_NEAR(x[i], expected, 1e-6 + 1e-6 * expected) << nameOf(path) << ", " << c.size() << " values, at " << i;
            }
        }
    }
}

// Each thread's read-ahead is the start of its share of the loop it names.
TEST(MatrixKernels, ReadAheadFollowsTheLoopItIsAskedFor)
{
    std::mt19937 random(11);
    const Linear a = randomQuantised(random, 64, 256, 64);
    const Linear b = randomQuantised(random, 128, 256, 64, true);
    using Plans = std::vector<ComputePool::ReadAhead>;
    struct Case {
        std::vector<MatrixKernels::Product> next;
        int units;
    };
    const std::vector<Case> cases = {
        {{{&a, nullptr}}, 1},           {{{&b, nullptr}}, 1}, {{{&a, nullptr}, {&b, nullptr}}, 1},
        {{{&b, nullptr}, {&a, nullptr}}, 1}, {{{&a, nullptr}, {&b, nullptr}}, 4},
    };
    for (const int threads : {2, 4}) {
        ComputePool pool(threads);
        std::vector<Plans> first;
        for (const Case &c : cases) {
            first.push_back(MatrixKernels::readAhead(c.next, pool, c.units));
            ASSERT_EQ(first.back().size(), std::size_t(threads));
        }
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // The caller's share starts at the first product's first row,
            // and every thread's lies within one product's weights.
            EXPECT_EQ(first[i][0].from[0], cases[i].next.front().weights->packedData()) << threads << " threads, case " << i;
            for (const ComputePool::ReadAhead &plan : first[i]) {
                const auto *from = static_cast<const std::uint32_t *>(plan.from[0]);
                const bool inside = std::any_of(cases[i].next.begin(), cases[i].next.end(), [&](const MatrixKernels::Product &p) {
                    const std::uint32_t *begin = p.weights->packedData();
                    const std::uint32_t *end = begin + std::size_t(p.weights->rows()) * std::size_t(p.weights->wordsPerRow());
                    return from >= begin && from + plan.bytes[0] / sizeof(std::uint32_t) <= end;
                });
                EXPECT_TRUE(inside) << threads << " threads, case " << i;
            }
        }
        // Cut into units, the same products are shared out otherwise.
        EXPECT_NE(first[4][1].from[0], first[2][1].from[0]) << threads << " threads";
    }
}

// However many threads share out a loop, and however a thread's share is
// cut into runs, every row is computed: outputs start as NaN.
TEST(MatrixKernels, APoolComputesEveryRowHoweverItSharesThemOut)
{
    std::mt19937 random(19);
    std::vector<Linear> weights;
    weights.push_back(randomQuantised(random, 1000, 256, 64));
    weights.push_back(randomQuantised(random, 333, 256, 64, true));
    weights.push_back(randomQuantised(random, 40, 256, 64));
    const std::vector<float> x = randomInput(random, 256);
    const std::vector<std::vector<std::size_t>> loops = {{0}, {1}, {0, 1}, {1, 0, 2}, {2}};
    ComputePool one(1);
    for (const int threads : {2, 3, 4, 8}) {
        ComputePool pool(threads);
        for (const std::vector<std::size_t> &loop : loops) {
            std::vector<Linear> these;
            for (const std::size_t i : loop)
                these.push_back(weights[i]);
            const Outputs alone(these, 1), shared(these, 1);
            MatrixKernels::multiply(alone.products, x.data(), one);
            MatrixKernels::multiply(shared.products, x.data(), pool);
            for (std::size_t i = 0; i < these.size(); ++i)
                for (int r = 0; r < these[i].rows(); ++r)
                    ASSERT_NEAR(shared.values[i][std::size_t(r)], alone.values[i][std::size_t(r)],
                                1e-5 * (1.0 + std::abs(alone.values[i][std::size_t(r)])))
                        << threads << " threads, product " << i << " of " << these.size() << ", row " << r;
        }
    }
}

// A unit's done() runs once, and only when every row of the unit is there:
// outputs start as NaN. Pools whose threads divide the units give each
// thread whole units and queue their done()s; others run a unit's done()
// where its last rows end.
TEST(MatrixKernels, EachUnitIsDoneOnceWithAllItsRows)
{
    std::mt19937 random(23);
    const std::vector<Linear> weights = {randomQuantised(random, 256, 256, 64), randomQuantised(random, 128, 256, 64, true)};
    const std::vector<float> x = randomInput(random, 256);
    ComputePool one(1);
    const Outputs alone(weights, 1);
    MatrixKernels::multiply(alone.products, x.data(), one);
    for (const int threads : {2, 3, 4, 8}) {
        ComputePool pool(threads);
        for (const int units : {4, 8}) {
            for (int round = 0; round < 20; ++round) {
                Outputs shared(weights, 1);
                std::vector<std::atomic<int>> calls(static_cast<std::size_t>(units));
                std::atomic<int> missing{0};
                MatrixKernels::multiplyUnits(shared.products, x.data(), units, [&](int u) {
                    calls[std::size_t(u)].fetch_add(1);
                    for (std::size_t i = 0; i < weights.size(); ++i) {
                        const int each = weights[i].rows() / units;
                        for (int r = u * each; r < (u + 1) * each; ++r)
                            if (!(std::abs(shared.values[i][std::size_t(r)] - alone.values[i][std::size_t(r)])
                                  <= 1e-5 * (1.0 + std::abs(alone.values[i][std::size_t(r)]))))
                                missing.fetch_add(1);
                    }
                }, pool);
                const std::string what = std::to_string(threads) + " threads, " + std::to_string(units) + " units";
                ASSERT_EQ(missing.load(), 0) << what;
                for (int u = 0; u < units; ++u)
                    ASSERT_EQ(calls[std::size_t(u)].load(), 1) << what << ", unit " << u;
            }
        }
    }
}

TEST(Linear, ScalesAreKeptAsHalvesOnlyWhenHalfPrecisionHoldsThemExactly)
{
    struct Case {
        float value;
        bool exact;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {0.0f, true, 0x0000},
        {-0.0f, true, 0x8000},
        {1.0f, true, 0x3C00},
        {-2.5f, true, 0xC100},
        {65504.0f, true, 0x7BFF},                  // the largest half
        {65536.0f, false, 0},                      // past it
        {std::ldexp(1.0f, -14), true, 0x0400},     // the smallest normal half
        {std::ldexp(3.0f, -24), true, 0x0003},     // a subnormal one
        {std::ldexp(1.0f, -25), false, 0},         // below the smallest subnormal
        {1.0f + std::ldexp(1.0f, -10), true, 0x3C01},
        {1.0f + std::ldexp(1.0f, -11), false, 0},  // a bit half precision lacks
        {0.0123f, false, 0},
        {std::numeric_limits<float>::infinity(), false, 0},
        {std::numeric_limits<float>::quiet_NaN(), false, 0},
    };
    for (const Case &c : cases) {
        std::uint16_t bits = 0;
        ASSERT_EQ(exactHalf(c.value, bits), c.exact) << c.value;
        if (c.exact) {
            EXPECT_EQ(bits, c.bits) << c.value;
            EXPECT_EQ(halfToFloat(bits), c.value) << c.value;
            EXPECT_EQ(std::signbit(halfToFloat(bits)), std::signbit(c.value)) << c.value;
        }
    }

    // One scale half precision cannot hold keeps the whole matrix in floats,
    // and either way its rows are the values it was given.
    for (const bool spoil : {false, true}) {
        Linear::Words packed(16, 0x76543210u); // 2 rows of 64 4-bit values
        Linear::Floats scales{0.5f, -0.25f, 0.125f, 1.0f}, biases{1.0f, -1.0f, 0.0f, 2.0f};
        if (spoil)
            biases[3] = 0.1f;
        const Linear w = Linear::quantized(2, 64, 4, 32, packed, scales, biases);
        EXPECT_EQ(w.halfGroups(), !spoil);
        EXPECT_EQ(w.bytes(), std::int64_t(16 * 4 + 8 * (spoil ? 4 : 2)));
        std::vector<float> row(64);
        for (int r = 0; r < 2; ++r) {
            w.row(r, row.data());
            for (int j = 0; j < 64; ++j) {
                const std::size_t g = std::size_t(r * 2 + j / 32);
                EXPECT_EQ(row[std::size_t(j)], scales[g] * float(j % 8) + biases[g]) << spoil << ' ' << r << ' ' << j;
            }
        }
    }
}

TEST(Sampler, GreedyTakesTheMostLikelyAndSeedsRepeat)
{
    const std::vector<float> logits = {0.1f, 2.5f, -1.0f, 2.4f, 0.0f};
    GenerateParameters greedy;
    EXPECT_EQ(Sampler(greedy).next(logits), 1);

    GenerateParameters narrow;
    narrow.temperature = 1.0f;
    narrow.topK = 1;
    narrow.seed = 3;
    Sampler topOne(narrow);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(topOne.next(logits), 1);

    GenerateParameters nucleus;
    nucleus.temperature = 1.0f;
    nucleus.topP = 0.6f; // the two leaders hold ~0.8 of the mass, the first alone ~0.4
    nucleus.seed = 11;
    Sampler pair(nucleus);
    for (int i = 0; i < 50; ++i) {
        const int t = pair.next(logits);
        EXPECT_TRUE(t == 1 || t == 3) << t;
    }

    GenerateParameters seeded;
    seeded.temperature = 1.0f;
    seeded.seed = 99;
    Sampler a(seeded), b(seeded);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(a.next(logits), b.next(logits));
}

namespace {

// The candidates as the rules define them: every token sorted, sums in double.
Sampler::Candidates plainCandidates(const std::vector<float> &logits, const GenerateParameters &p)
{
    const auto key = [&logits](int i) {
        const float v = logits[std::size_t(i)];
        return std::isnan(v) ? -std::numeric_limits<double>::infinity() : double(v);
    };
    std::vector<int> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key(a) > key(b); });
    std::size_t keep = p.topK > 0 ? std::min(order.size(), std::size_t(p.topK)) : order.size();
    const double top = key(order.front());
    if (!std::isfinite(top))
        return {{order.front()}, {1.0}};
    if (p.topP < 1.0f) {
        double sum = 0.0;
        for (std::size_t i = 0; i < order.size(); ++i)
            sum += std::exp(key(int(i)) - top);
        double mass = 0.0;
        for (std::size_t i = 0; i < keep; ++i) {
            mass += std::exp(key(order[i]) - top) / sum;
            if (mass >= p.topP) {
                keep = i + 1;
                break;
            }
        }
    }
    while (p.minP > 0.0f && keep > 1 && key(order[keep - 1]) - top < std::log(double(p.minP)))
        --keep;
    Sampler::Candidates c;
    for (std::size_t i = 0; i < keep; ++i) {
        c.tokens.push_back(order[i]);
        c.weights.push_back(std::exp((key(order[i]) - top) / p.temperature));
    }
    return c;
}

} // namespace

// The vocabulary-wide scan and sum the sampler uses in place of sorting
// every token keep the same candidates, on every path: ties, NaNs and
// infinities included, and vocabularies that leave part of a vector.
TEST(Sampler, CandidatesAreTheMostLikelyTokensThatTheLimitsLeave)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::mt19937 random(21);
    std::normal_distribution<float> normal(0.0f, 3.0f);
    std::vector<std::vector<float>> vocabularies = {{1.5f}, {nan, 2.0f, -inf, 2.0f, 0.5f, 1.0f, -1.0f}};
    for (const int n : {9, 3001}) {
        std::vector<float> logits(static_cast<std::size_t>(n));
        for (float &l : logits)
            l = normal(random);
        logits[3] = nan;
        logits[std::size_t(n - 1)] = logits[std::size_t(n / 2)]; // a tie
        vocabularies.push_back(logits);
    }
    const std::vector<float> degenerate[] = {{nan, nan, nan}, {-inf, -inf}, {0.0f, inf, 1.0f}};

    struct Limits {
        int topK;
        float topP;
        float minP;
    };
    const Limits limits[] = {{20, 0.8f, 0.0f}, {0, 0.9f, 0.0f}, {5, 1.0f, 0.0f}, {0, 1.0f, 0.05f}, {100000, 0.5f, 0.0f},
                             {1, 1.0f, 0.0f}};
    for (const auto path : kernelPaths()) {
        const KernelPath chosen(path);
        for (const Limits &l : limits) {
            GenerateParameters p;
            p.temperature = 0.7f;
            p.topK = l.topK;
            p.topP = l.topP;
            p.minP = l.minP;
            const Sampler sampler(p);
            for (const auto &logits : vocabularies) {
                const Sampler::Candidates got = sampler.candidates(logits), expected = plainCandidates(logits, p);
                EXPECT_EQ(got.tokens, expected.tokens) << nameOf(path) << ", top-k " << l.topK << ", top-p " << l.topP
                                                       << ", " << logits.size() << " tokens";
                ASSERT_EQ(got.weights.size(), expected.weights.size());
                for (std::size_t i = 0; i < got.weights.size(); ++i)
                    EXPECT_DOUBLE_EQ(got.weights[i], expected.weights[i]);
            }
            for (const auto &logits : degenerate) {
                const Sampler::Candidates got = sampler.candidates(logits);
                EXPECT_EQ(got.tokens, plainCandidates(logits, p).tokens) << nameOf(path);
                EXPECT_EQ(got.weights, std::vector<double>{1.0});
            }
        }
    }
    // A draw from degenerate logits still names a token.
    GenerateParameters p;
    p.temperature = 1.0f;
    p.seed = 4;
    Sampler sampler(p);
    EXPECT_EQ(sampler.next({nan, nan}), 0);
    EXPECT_EQ(sampler.next({0.0f, inf}), 1);
}
