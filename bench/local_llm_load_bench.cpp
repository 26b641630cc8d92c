// Loading a model pack from disk: a folder shaped like the 0.6 B-parameter
// Qwen3 in 4-bit (group 64, bf16 scales, tied embeddings) with random
// weights, and a byte-level tokenizer of the same vocabulary size (151,643
// tokens, every one but the bytes made by a merge, plus the chat tokens).
// The pack is written once into a temporary folder; the files stay in the
// page cache, so the figures are of reading, checking and converting, not of
// the disk.

#include "LocalLLM/LoadedModel.h"
#include "LocalLLM/ModelConfig.h"
#include "LocalLLM/PackTokenizer.h"
#include "LocalLLM/Transformer.h"
#include "LocalLLM/WeightSet.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>

#include "BenchRandom.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

using namespace kolu;

namespace {

// Builds a complete model folder once, then times loading it as a whole and in two halves. The
// constants here feed both the tensor list and the config, so the network built from the config
// finds matrices of the shapes it asks for. The weight file takes its header offsets and its data
// from one walk order over that list, and the tokenizer's ids are laid out to agree with the
// config's end token. Each benchmark asks for the folder before its timed loop, which keeps the
// writing out of the figures.
constexpr int kHidden = 1024, kIntermediate = 3072, kLayers = 28, kHeads = 16, kKvHeads = 8, kHeadDim = 128;
// The embedding has more rows than there are tokens: ids 0 to 151642 are bytes and merges, 151643
// to 151647 the chat tokens, and the last 288 rows belong to no token.
constexpr int kVocab = 151936, kTokens = 151643;

using Random = BenchRandom;

// One tensor as the header describes it. The shape counts elements of the stored type, while bytes
// is the size on disk that the offsets are summed from, so the two must agree.
struct Entry {
    QString dtype;
    std::vector<std::int64_t> shape;
    std::int64_t bytes = 0;
};

// The tensors of the pack in file order, with their sizes.
std::vector<std::pair<QString, Entry>> tensors()
{
    std::vector<std::pair<QString, Entry>> out;
    // A 4-bit matrix packs eight values into each U32, hence cols / 8 words a row and half a byte
    // a value. Each group of 64 values has one 2-byte scale and one 2-byte bias, which makes rows
    // * cols / 32 bytes for each of those tensors. The 151936 x 1024 embedding thus takes
    // 77,791,232 bytes of weights and 4,861,952 each of scales and biases. The column count must
    // be a multiple of 64 for these divisions to be exact.
    const auto quantized = [&out](const QString &prefix, std::int64_t rows, std::int64_t cols) {
        out.push_back({prefix + QStringLiteral(".weight"), {QStringLiteral("U32"), {rows, cols / 8}, rows * cols / 2}});
        for (const char *part : {".scales", ".biases"})
            out.push_back({prefix + QLatin1StringView(part), {QStringLiteral("BF16"), {rows, cols / 64}, rows * cols / 32}});
    };
    const auto vector = [&out](const QString &name, std::int64_t size) {
        out.push_back({name, {QStringLiteral("BF16"), {size}, size * 2}});
    };
    quantized(QStringLiteral("model.embed_tokens"), kVocab, kHidden);
    for (int l = 0; l < kLayers; ++l) {
        const QString p = QStringLiteral("model.layers.%1.").arg(l);
        quantized(p + QStringLiteral("self_attn.q_proj"), kHeads * kHeadDim, kHidden);
        quantized(p + QStringLiteral("self_attn.k_proj"), kKvHeads * kHeadDim, kHidden);
        quantized(p + QStringLiteral("self_attn.v_proj"), kKvHeads * kHeadDim, kHidden);
        // The output projection swaps the sizes: it maps the joined heads, 16 * 128 = 2048 wide,
        // back to the hidden size of 1024.
        quantized(p + QStringLiteral("self_attn.o_proj"), kHidden, kHeads * kHeadDim);
        quantized(p + QStringLiteral("mlp.gate_proj"), kIntermediate, kHidden);
        quantized(p + QStringLiteral("mlp.up_proj"), kIntermediate, kHidden);
        quantized(p + QStringLiteral("mlp.down_proj"), kHidden, kIntermediate);
        vector(p + QStringLiteral("input_layernorm.weight"), kHidden);
        vector(p + QStringLiteral("post_attention_layernorm.weight"), kHidden);
        vector(p + QStringLiteral("self_attn.q_norm.weight"), kHeadDim);
        vector(p + QStringLiteral("self_attn.k_norm.weight"), kHeadDim);
    }
    // No separate output matrix follows, since the config ties the output layer to the embedding.
    vector(QStringLiteral("model.norm.weight"), kHidden);
    return out;
}

// Random bits for the packed weights; bf16 values near 1/64 for the rest
// (the load never looks at the values).
void writeWeights(const QString &path)
{
    // The same list drives both loops below. The JSON object sorts its keys, so the header does
    // not keep file order; only the offsets tie a name to its bytes, and the data must be written
    // in the order in which they were summed.
    const auto list = tensors();
    QJsonObject header{{QStringLiteral("__metadata__"), QJsonObject{{QStringLiteral("format"), QStringLiteral("mlx")}}}};
    std::int64_t offset = 0;
    for (const auto &[name, e] : list) {
        QJsonArray shape;
        for (const auto d : e.shape)
            shape.append(qint64(d));
        // Offsets are a begin and an end, counted from the first byte after the header, so the
        // first tensor starts at 0 whatever the header's length.
        header.insert(name, QJsonObject{{QStringLiteral("dtype"), e.dtype},
                                        {QStringLiteral("shape"), shape},
                                        {QStringLiteral("data_offsets"), QJsonArray{qint64(offset), qint64(offset + e.bytes)}}});
        offset += e.bytes;
    }
    QByteArray headerBytes = QJsonDocument(header).toJson(QJsonDocument::Compact);
    // Spaces after the JSON are harmless to a parser and bring the header to a multiple of 8, so
    // the data starts on an 8-byte boundary of the file. This must come before the length is
    // written, as the length includes the padding.
    while (headerBytes.size() % 8)
        headerBytes.append(' ');
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    QByteArray length(8, '\0');
    qToLittleEndian<quint64>(quint64(headerBytes.size()), length.data());
    file.write(length);
    file.write(headerBytes);
    Random random;
    for (const auto &[name, e] : list) {
        QByteArray bytes(qsizetype(e.bytes), Qt::Uninitialized);
        if (e.dtype == u"U32") {
            // The sizes of the packed tensors are all multiples of 8, so this fills the whole
            // uninitialised buffer with no tail left over.
            for (qsizetype i = 0; i + 8 <= bytes.size(); i += 8) {
                const quint64 bits = random.next();
                std::memcpy(bytes.data() + i, &bits, 8);
            }
        } else {
            // 0x3C80 is 1/64 in bf16. The mask changes just the low six of the seven mantissa
            // bits, so the values run from 1/64 to just under 1.5/64, all finite and positive.
            for (qsizetype i = 0; i < bytes.size(); i += 2)
                qToLittleEndian<quint16>(quint16(0x3C80 + (random.next() & 0x3F)), bytes.data() + i);
        }
        file.write(bytes);
    }
}

// GPT-2's printable stand-ins for the 256 bytes.
QList<QString> byteTokens()
{
    // The list index is the byte value. Bytes without a visible character take code points from
    // 256 upwards in order of appearance: byte 0 becomes 256, the space (32) becomes 288 and byte
    // 127 becomes 289. All 256 entries are distinct single characters.
    QList<QString> out;
    int next = 0;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
        out.append(QString(QChar(printable ? b : 256 + next++)));
    }
    return out;
}

// Makes a BPE tokenizer whose ids follow the order of creation: 0 to 255 are the bytes, and merge
// number n yields token 256 + n, which gives 151,387 merges in all.
QByteArray tokenizerJson()
{
    QList<QString> tokens = byteTokens();
    QSet<QString> known(tokens.begin(), tokens.end());
    QJsonArray merges;
    Random random;
    // Each new token joins two earlier ones, as learned merges do; short
    // tokens are picked more often, so lengths stay those of real vocabularies.
    while (tokens.size() < kTokens) {
        // The first draw sets how far into the list the second may reach, from 256 entries up to
        // 33,016, capped at the current size. A first draw of 100 modulo 4096, for example, allows
        // the first 1056 tokens. The bytes are within every range, later tokens within fewer.
        const auto pick = [&]() -> const QString & {
            const qsizetype range = std::min<qsizetype>(tokens.size(), 256 + qsizetype(random.next() % 4096) * 8);
            return tokens[qsizetype(random.next() % quint64(range))];
        };
        // Both are references into the token list, so they must be used before the append at the
        // end of the round, which may move the list's storage.
        const QString &left = pick();
        const QString &right = pick();
        const QString joined = left + right;
        // One character stands for one byte, so this caps a token at 12 bytes. A repeated string
        // is dropped because the vocabulary is keyed by the string: two ids for one token would
        // collapse into one entry.
        if (joined.size() > 12 || known.contains(joined))
            continue;
        // The order of this array is the merge priority. A plain space can separate the halves
        // because the space byte itself is written as another character.
        merges.append(left + u' ' + right);
        known.insert(joined);
        tokens.append(joined);
    }
    QJsonObject vocab;
    for (qsizetype id = 0; id < tokens.size(); ++id)
        vocab.insert(tokens[id], int(id));
    QJsonArray added;
    // Numbering goes on right after the merged tokens, so the third entry, <|im_end|>, gets
    // 151645. The config names that id as the end token; reordering this list would break the
    // match.
    int id = kTokens;
    for (const char *content : {"<|endoftext|>", "<|im_start|>", "<|im_end|>", "<think>", "</think>"})
        added.append(QJsonObject{{QStringLiteral("id"), id++}, {QStringLiteral("content"), QLatin1StringView(content)},
                                 {QStringLiteral("special"), true}});
    // The alternatives are tried from left to right. Digits are split one by one, and a run of
    // spaces before a word leaves its last space to the word: two spaces and "b" become " " and "
    // b".
    const QString pattern = QStringLiteral(
        R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)");
    const QJsonObject split{{QStringLiteral("type"), QStringLiteral("Split")},
                            {QStringLiteral("pattern"), QJsonObject{{QStringLiteral("Regex"), pattern}}},
                            {QStringLiteral("behavior"), QStringLiteral("Isolated")},
                            {QStringLiteral("invert"), false}};
    const QJsonObject byteLevel{{QStringLiteral("type"), QStringLiteral("ByteLevel")},
                                {QStringLiteral("add_prefix_space"), false},
                                {QStringLiteral("use_regex"), false}};
    const QJsonObject root{
        {QStringLiteral("added_tokens"), added},
        {QStringLiteral("normalizer"), QJsonObject{{QStringLiteral("type"), QStringLiteral("NFC")}}},
        {QStringLiteral("pre_tokenizer"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("Sequence")},
                     {QStringLiteral("pretokenizers"), QJsonArray{split, byteLevel}}}},
        {QStringLiteral("decoder"), QJsonObject{{QStringLiteral("type"), QStringLiteral("ByteLevel")}}},
        {QStringLiteral("model"), QJsonObject{{QStringLiteral("type"), QStringLiteral("BPE")},
                                              {QStringLiteral("vocab"), vocab},
                                              {QStringLiteral("merges"), merges}}}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

QByteArray configJson()
{
    // The head size has to be given outright: dividing the hidden size by the heads would give 64,
    // not the 128 the projections are shaped for.
    return QJsonDocument(QJsonObject{
                             {QStringLiteral("model_type"), QStringLiteral("qwen3")},
                             {QStringLiteral("hidden_size"), kHidden},
                             {QStringLiteral("intermediate_size"), kIntermediate},
                             {QStringLiteral("num_hidden_layers"), kLayers},
                             {QStringLiteral("num_attention_heads"), kHeads},
                             {QStringLiteral("num_key_value_heads"), kKvHeads},
                             {QStringLiteral("head_dim"), kHeadDim},
                             {QStringLiteral("vocab_size"), kVocab},
                             {QStringLiteral("rms_norm_eps"), 1e-6},
                             {QStringLiteral("rope_theta"), 1000000.0},
                             {QStringLiteral("tie_word_embeddings"), true},
                             {QStringLiteral("eos_token_id"), 151645},
                             {QStringLiteral("quantization"),
                              QJsonObject{{QStringLiteral("group_size"), 64}, {QStringLiteral("bits"), 4}}},
                         })
        .toJson();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure too, and ends the program before a partial file can be
    // measured.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

// Owns the temporary folder, which is deleted together with this object, so it must outlive every
// load from the folder.
struct Pack {
    QTemporaryDir dir;

    Pack()
    {
        writeFile(dir.filePath(QStringLiteral("config.json")), configJson());
        writeFile(dir.filePath(QStringLiteral("tokenizer.json")), tokenizerJson());
        writeFile(dir.filePath(QStringLiteral("tokenizer_config.json")),
                  QJsonDocument(QJsonObject{{QStringLiteral("eos_token"), QStringLiteral("<|im_end|>")}}).toJson());
        writeWeights(dir.filePath(QStringLiteral("model.safetensors")));
        // The sizes are read from disk by path, which works because each writer has closed its
        // file on returning.
        std::fprintf(stderr, "pack: %.1f MB of weights, %.1f MB of tokenizer\n",
                     double(QFile(dir.filePath(QStringLiteral("model.safetensors"))).size()) / 1e6,
                     double(QFile(dir.filePath(QStringLiteral("tokenizer.json"))).size()) / 1e6);
    }
};

QString pack()
{
    // Built on the first call and kept until the program exits. The benchmark library may call a
    // benchmark function several times to settle its iteration count, and those calls reuse the
    // same files.
    static Pack p;
    return p.dir.path();
}

// The whole load as the on-device model does it.
void BM_LoadPack(benchmark::State &state)
{
    const QString folder = pack();
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadedModel::load(folder, PackTokenizerLoader()));
}
// Wall-clock time is measured, so waiting for file reads or for other threads counts as part of
// the load.
BENCHMARK(BM_LoadPack)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Its two halves: the weights with the network built from them, and the tokenizer.
void BM_LoadWeights(benchmark::State &state)
{
    const QString folder = pack();
    QFile configFile(folder + QStringLiteral("/config.json"));
    configFile.open(QIODevice::ReadOnly);
    // The config is decoded once outside the loop, leaving the reading of the weights and the
    // building of the network as the timed work.
    const ModelConfig config = ModelConfig::decode(configFile.readAll());
    for (auto _ : state)
        benchmark::DoNotOptimize(Transformer::build(config, WeightSet::readFolder(folder)));
}
BENCHMARK(BM_LoadWeights)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// A new loader is made in each round, so its construction is part of the figure.
void BM_LoadTokenizer(benchmark::State &state)
{
    const QString folder = pack();
    for (auto _ : state)
        benchmark::DoNotOptimize(PackTokenizerLoader().load(folder));
}
BENCHMARK(BM_LoadTokenizer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace
