/*
 * Builds small random transformer models on disk and computes logits for the same weights in plain
 * double arithmetic. The vocabulary comes from byte-pair merges learned once from the prompt
 * texts, and the tokenizer JSON, the token ids and the vocabulary size all derive from it. During
 * writing, a Builder records each tensor twice: as encoded bytes for the safetensors file, and as
 * the values those bytes decode to, kept in the returned TinyModel. The reference pass at the end
 * reads that decoded copy and never the files, so a TinyModel has to be written before its logits
 * can be computed.
 */
#include "TinyModel.h"

#include "Engines/ResponseFormat.h"
#include "Models/Persona.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtEndian>
#include <qfloat16.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace kolu::testing {
namespace {

// GPT-2's byte-to-character table, written out again here on purpose.
QChar byteChar(int b)
{
    // Built once, on first use. The 188 kept bytes stand for themselves; the other 68 take the
    // characters from 256 upward in byte order. Bytes 0 to 32 all belong to the second group, so
    // newline (10) becomes 266 and space (32) becomes 288.
    static const std::array<QChar, 256> table = [] {
        std::array<QChar, 256> t;
        int extra = 0;
        for (int i = 0; i < 256; ++i) {
            const bool kept = (i >= '!' && i <= '~') || (i >= 0xA1 && i <= 0xAC) || (i >= 0xAE && i <= 0xFF);
            t[std::size_t(i)] = kept ? QChar(i) : QChar(256 + extra++);
        }
        return t;
    }();
    return table[std::size_t(b)];
}

// The order is part of the contract: tinyAddedTokenId turns a position in this list into an id, so
// moving an entry changes the ids in the config and the tokenizer alike.
QStringList addedTokens(TinyFamily family)
{
    if (family == TinyFamily::Llama)
        return {"<|begin_of_text|>", "<|end_of_text|>", "<|start_header_id|>", "<|end_header_id|>", "<|eot_id|>"};
    return {"<|endoftext|>", "<|im_start|>", "<|im_end|>", "<think>", "</think>"};
}

// The first 256 tokens are the single bytes and each merge then appends one more, so merges[i]
// produces token 256 + i and tokens.size() equals 256 + merges.size().
struct Vocabulary {
    QStringList tokens; // by id
    QStringList merges;
};

// Merges learned from the texts the prompts are made of.
const Vocabulary &vocabulary()
{
    // Computed on the first call and shared afterwards. The merges depend on the persona and
    // response format texts, so editing those prompts can change the token ids, the vocabulary
    // size and the shapes of the embedding matrices.
    static const Vocabulary v = [] {
        Vocabulary out;
        // Bytes go first so that the id of a byte equals its value; silentRows depends on this.
        for (int b = 0; b < 256; ++b)
            out.tokens.append(QString(byteChar(b)));
        const QString corpus = Persona::kolu().systemPrompt + u"\n\n"_s + ResponseFormat::spoken().instructions
            + u"\n\n"_s + ResponseFormat::sketch().instructions
            + u" Hello there, the cat sat on the mat. What is the answer? Tell me more."_s;
        // A single leading space stays attached to the word after it. Pairs are counted inside one
        // piece at a time, so no merge reaches across a boundary made here.
        static const QRegularExpression split(R"( ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+)");
        QHash<QStringList, int> words;
        for (auto it = split.globalMatch(corpus); it.hasNext();) {
            QStringList symbols;
            for (const char c : it.next().captured().toUtf8())
                symbols.append(QString(byteChar(static_cast<unsigned char>(c))));
            // Identical pieces are stored once with their count, and pair counting below weights
            // each piece by it instead of scanning the corpus again.
            words[symbols] += 1;
        }
        // At most 400 merges are learned, fewer if the pairs run out first.
        for (int round = 0; round < 400; ++round) {
            QHash<QString, int> pairs;
            for (auto w = words.cbegin(); w != words.cend(); ++w)
                for (qsizetype i = 0; i + 1 < w.key().size(); ++i)
                    pairs[w.key()[i] + u' ' + w.key()[i + 1]] += w.value();
            QString best;
            // Starting at 1 means a pair must occur at least twice to win. Equal counts go to the
            // smaller key, because QHash iterates in no fixed order: if "a b" and "c d" both occur
            // three times, "a b" wins whichever is met first. Without that rule the ids could
            // differ between runs.
            int bestCount = 1;
            for (auto p = pairs.cbegin(); p != pairs.cend(); ++p) {
                if (p.value() > bestCount || (p.value() == bestCount && bestCount > 1 && p.key() < best)) {
                    best = p.key();
                    bestCount = p.value();
                }
            }
            if (best.isEmpty())
                break;
            // The pair can be cut at its first plain space because no symbol contains one:
            // byteChar maps byte 32 to another character.
            const QString left = best.section(u' ', 0, 0);
            const QString right = best.section(u' ', 1);
            // Position in this list is the merge's priority, and "left right" with one space is
            // the form in which the tokenizer JSON stores it.
            out.merges.append(best);
            out.tokens.append(left + right);
            QHash<QStringList, int> next;
            for (auto w = words.cbegin(); w != words.cend(); ++w) {
                QStringList merged;
                const QStringList &s = w.key();
                for (qsizetype i = 0; i < s.size(); ++i) {
                    if (i + 1 < s.size() && s[i] == left && s[i + 1] == right) {
                        merged.append(left + right);
                        // Skips the right half just consumed, so matches never overlap: for the
                        // pair "a a", the symbols a a a become aa a.
                        ++i;
                    } else {
                        merged.append(s[i]);
                    }
                }
                next[merged] += w.value();
            }
            words = next;
        }
        return out;
    }();
    return v;
}

int vocabularySize(TinyFamily family)
{
    // The 3 extra ids lie after the added tokens and have no text. With V vocabulary tokens and 5
    // added ones, ids V to V+4 are added tokens and V+5 to V+7 are padding rows in the matrices.
    return int(vocabulary().tokens.size() + addedTokens(family).size()) + 3;
}

QByteArray toJson(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Existing content is replaced, since WriteOnly truncates. The folder must already exist,
    // because QFile does not create directories; a failed open or a short write throws.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// ---- weights ----

struct Encoded {
    double value;
    QByteArray bytes;
};

std::uint32_t floatBits(float f)
{
    // Copying through memcpy gives the bit pattern without the undefined behaviour of reading a
    // float through an integer pointer.
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float bitsFloat(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

void append(QByteArray &out, double v, const QString &dtype, double &stored)
{
    // Encodes v in little-endian order and hands back in stored the value after rounding to dtype.
    // The reference must use stored, not v, or it would differ from the file by the rounding
    // error. Any dtype other than F32 and F16 takes the last branch.
    if (dtype == u"F32") {
        const float f = float(v);
        stored = f;
        const quint32 le = qToLittleEndian(floatBits(f));
        out.append(reinterpret_cast<const char *>(&le), 4);
    } else if (dtype == u"F16") {
        const qfloat16 h = qfloat16(float(v));
        stored = double(float(h));
        quint16 bits;
        std::memcpy(&bits, &h, 2);
        const quint16 le = qToLittleEndian(bits);
        out.append(reinterpret_cast<const char *>(&le), 2);
    } else { // BF16, rounded to nearest even
        std::uint32_t u = floatBits(float(v));
        // Adds just enough to carry into the upper half when the lower half is above the midpoint,
        // or exactly on it with an odd upper half. 0x3F808000 becomes 0x3F80FFFF and keeps 0x3F80,
        // while 0x3F818000 becomes 0x3F820000 and gives 0x3F82.
        u += 0x7FFF + ((u >> 16) & 1);
        const quint16 bits = quint16(u >> 16);
        stored = bitsFloat(std::uint32_t(bits) << 16);
        const quint16 le = qToLittleEndian(bits);
        out.append(reinterpret_cast<const char *>(&le), 2);
    }
}

// One generator feeds all tensors, so the weights for a seed depend on the order of the calls.
// Adding, removing or moving a draw changes everything drawn after it.
struct Builder {
    TinyModel &model;
    std::map<QString, RawTensor> raw;
    std::mt19937_64 random;

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); }

    void floats(const QString &name, std::vector<std::int64_t> shape, const QString &dtype,
                const std::function<double(std::int64_t)> &value)
    {
        // value is called once per element, in order of the flat row-major index. The decoded
        // numbers go to model.weights and the bytes to raw, under the same name and shape.
        RefTensor ref{shape, {}};
        RawTensor t{dtype, shape, {}};
        std::int64_t n = 1;
        for (auto d : shape)
            n *= d;
        ref.values.resize(std::size_t(n));
        for (std::int64_t i = 0; i < n; ++i)
            append(t.bytes, value(i), dtype, ref.values[std::size_t(i)]);
        model.weights[name] = std::move(ref);
        raw[name] = std::move(t);
    }

    // A matrix in the model's format; rows listed in silent come out as zero.
    void matrix(const QString &prefix, int rows, int cols, double amplitude, const std::vector<int> &silent = {})
    {
        const TinyFormat f = model.spec.format;
        const auto isSilent = [&silent](std::int64_t r) {
            return std::find(silent.begin(), silent.end(), int(r)) != silent.end();
        };
        if (f == TinyFormat::F32 || f == TinyFormat::F16 || f == TinyFormat::BF16) {
            const QString dtype = f == TinyFormat::F32 ? u"F32"_s : f == TinyFormat::F16 ? u"F16"_s : u"BF16"_s;
            // The flat index divided by cols is the row. Silent rows draw nothing from the
            // generator, so silencing a row also shifts the numbers that later rows and tensors
            // receive.
            floats(prefix + u".weight"_s, {rows, cols}, dtype, [&](std::int64_t i) {
                return isSilent(i / cols) ? 0.0 : uniform(-amplitude, amplitude);
            });
            return;
        }
        const int bits = f == TinyFormat::Q8G32 ? 8 : 4;
        const int group = f == TinyFormat::Q4G64 ? 64 : 32;
        // Each quantized format stores its scales and biases in a different float type; vectorType
        // picks the same type for the vectors of that format.
        const QString scaleType = f == TinyFormat::Q4G32 ? u"BF16"_s : f == TinyFormat::Q4G64 ? u"F16"_s : u"F32"_s;
        const int levels = (1 << bits) - 1;
        // cols has to be a multiple of group, since leftover columns would get no scale or bias.
        // With 64 columns in Q4G32 a row has 2 groups and, at 8 values per word, 8 packed words.
        const int groups = cols / group;
        const int perWord = 32 / bits;
        RefTensor ref{{rows, cols}, std::vector<double>(std::size_t(rows) * std::size_t(cols))};
        RawTensor packed{u"U32"_s, {rows, cols / perWord}, {}};
        RawTensor scales{scaleType, {rows, groups}, {}};
        RawTensor biases{scaleType, {rows, groups}, {}};
        for (int r = 0; r < rows; ++r) {
            std::vector<std::uint32_t> words(std::size_t(cols / perWord), 0);
            for (int g = 0; g < groups; ++g) {
                double scale = 0, bias = 0;
                // The codes of a group span levels times scale, which is one to three times the
                // amplitude, starting from a bias near minus the amplitude. With both random
                // factors at 1 the weights would run from -amplitude to +amplitude. scale and bias
                // receive the rounded values that the file holds.
                append(scales.bytes, 2.0 * amplitude * uniform(0.5, 1.5) / levels, scaleType, scale);
                append(biases.bytes, isSilent(r) ? 0.0 : -amplitude * uniform(0.8, 1.2), scaleType, bias);
                for (int j = g * group; j < (g + 1) * group; ++j) {
                    // levels + 1 is 16 or 256, both divisors of 2^64, so the remainder favours no
                    // code. In a silent row code 0 and bias 0 decode to exactly zero whatever the
                    // scale is.
                    const int q = isSilent(r) ? 0 : int(random() % std::uint64_t(levels + 1));
                    // The lowest column takes the lowest bits of a word. At 4 bits, column 10
                    // falls in word 1 and is shifted left by 8.
                    words[std::size_t(j / perWord)] |= std::uint32_t(q) << (bits * (j % perWord));
                    ref.values[std::size_t(r) * std::size_t(cols) + std::size_t(j)] = scale * q + bias;
                }
            }
            for (const std::uint32_t w : words) {
                const quint32 le = qToLittleEndian(w);
                packed.bytes.append(reinterpret_cast<const char *>(&le), 4);
            }
        }
        // The file gets three tensors for a quantized matrix, but the reference keeps one dense
        // matrix under the .weight name, so the arithmetic below needs no knowledge of
        // quantization.
        model.weights[prefix + u".weight"_s] = std::move(ref);
        raw[prefix + u".weight"_s] = std::move(packed);
        raw[prefix + u".scales"_s] = std::move(scales);
        raw[prefix + u".biases"_s] = std::move(biases);
    }

    QString vectorType() const
    {
        // The default covers BF16 and Q4G32.
        switch (model.spec.format) {
        case TinyFormat::F32:
        case TinyFormat::Q8G32:
            return u"F32"_s;
        case TinyFormat::F16:
        case TinyFormat::Q4G64:
            return u"F16"_s;
        default:
            return u"BF16"_s;
        }
    }

    void vector(const QString &name, int size, double center, double spread)
    {
        floats(name, {size}, vectorType(), [&](std::int64_t) { return center + uniform(-spread, spread); });
    }
};

std::vector<int> silentRows(TinyFamily family)
{
    // Lists the output rows to be zeroed: bytes outside printable ASCII, the added tokens and the
    // padding ids. Merged tokens are not listed, even those that contain a newline. A zero row
    // gives a logit of exactly 0, not minus infinity, so such a token loses a greedy choice only
    // while some other logit is positive.
    std::vector<int> rows;
    for (int b = 0; b < 256; ++b) {
        if (b < 0x20 || b > 0x7E)
            rows.push_back(b);
    }
    for (const QString &t : addedTokens(family))
        rows.push_back(tinyAddedTokenId(family, t));
    for (int id = int(vocabulary().tokens.size() + addedTokens(family).size()); id < vocabularySize(family); ++id)
        rows.push_back(id);
    return rows;
}

QJsonObject configJson(const TinyModel &m)
{
    const TinySpec &s = m.spec;
    // These values must describe the tensors as written, because the shapes in writeTinyModel come
    // from the same TinyModel fields.
    QJsonObject c{{"hidden_size", m.hidden},
                  {"intermediate_size", m.intermediate},
                  {"num_hidden_layers", m.layers},
                  {"num_attention_heads", m.heads},
                  {"num_key_value_heads", m.kvHeads},
                  {"rms_norm_eps", m.eps},
                  {"rope_theta", m.theta},
                  {"vocab_size", m.vocab},
                  {"tie_word_embeddings", s.tied}};
    switch (s.family) {
    case TinyFamily::Qwen3:
        c["model_type"] = "qwen3";
        // Needed because the head size here is not hidden_size divided by the number of heads, so
        // a reader could not derive it.
        c["head_dim"] = m.headDim;
        c["eos_token_id"] = tinyAddedTokenId(s.family, "<|im_end|>");
        break;
    case TinyFamily::Qwen2:
        c["model_type"] = "qwen2";
        c["eos_token_id"] = tinyAddedTokenId(s.family, "<|endoftext|>");
        break;
    case TinyFamily::Llama:
        c["model_type"] = "llama";
        // An array here and a single number for the other families; generation may end on either
        // id.
        c["eos_token_id"] = QJsonArray{tinyAddedTokenId(s.family, "<|end_of_text|>"), tinyAddedTokenId(s.family, "<|eot_id|>")};
        c["rope_scaling"] = QJsonObject{{"rope_type", "llama3"},
                                        {"factor", m.ropeFactor},
                                        {"low_freq_factor", m.ropeLow},
                                        {"high_freq_factor", m.ropeHigh},
                                        {"original_max_position_embeddings", m.ropeOriginal}};
        break;
    }
    // Present only for quantized formats. The numbers repeat the group and bits chosen in
    // Builder::matrix and have to change together with them.
    if (s.format == TinyFormat::Q4G32 || s.format == TinyFormat::Q4G64 || s.format == TinyFormat::Q8G32)
        c["quantization"] = QJsonObject{{"group_size", s.format == TinyFormat::Q4G64 ? 64 : 32},
                                        {"bits", s.format == TinyFormat::Q8G32 ? 8 : 4}};
    return c;
}

// ---- reference arithmetic ----

using Vec = std::vector<double>;

Vec matVec(const RefTensor &w, const Vec &x)
{
    // Weights are row-major, and x must have at least as many entries as w has columns; nothing
    // checks this.
    const auto rows = std::size_t(w.shape[0]), cols = std::size_t(w.shape[1]);
    Vec y(rows, 0.0);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < cols; ++c)
            y[r] += w.values[r * cols + c] * x[c];
    return y;
}

Vec rmsNorm(const Vec &x, const Vec &w, double eps)
{
    double ms = 0;
    for (double v : x)
        ms += v * v;
    // eps sits inside the root, so an all-zero vector yields zeros instead of a division by zero.
    // For x = (3, 4) the mean square is 12.5, and with unit weights the result is about (0.85,
    // 1.13).
    const double inv = 1.0 / std::sqrt(ms / double(x.size()) + eps);
    Vec y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = x[i] * inv * w[i];
    return y;
}

Vec frequencies(const TinyModel &m)
{
    // One frequency per pair of head dimensions, falling from 1 as i grows, before any rescaling.
    Vec f(std::size_t(m.headDim / 2));
    for (std::size_t i = 0; i < f.size(); ++i) {
        const double base = 1.0 / std::pow(m.theta, double(2 * i) / m.headDim);
        double scaled = base;
        if (m.llama3Rope) {
            const double wave = 2 * std::numbers::pi / base;
            // Short wavelengths keep their frequency, long ones are divided by the factor, and
            // those between are blended.
            if (wave < m.ropeOriginal / m.ropeHigh) {
                scaled = base;
            } else if (wave > m.ropeOriginal / m.ropeLow) {
                scaled = base / m.ropeFactor;
            } else {
                // s is 1 at the short bound and 0 at the long one, so the blend meets both
                // branches without a jump. With low 1, high 4 and factor 8, a ratio ropeOriginal /
                // wave of 2.5 gives s = 0.5 and a frequency of 0.5625 times base.
                const double s = (m.ropeOriginal / wave - m.ropeLow) / (m.ropeHigh - m.ropeLow);
                scaled = (1 - s) * base / m.ropeFactor + s * base;
            }
        }
        f[i] = scaled;
    }
    return f;
}

void rotate(double *head, int dim, int position, const Vec &freq)
{
    for (int i = 0; i < dim / 2; ++i) {
        const double c = std::cos(position * freq[std::size_t(i)]), s = std::sin(position * freq[std::size_t(i)]);
        // Entry i is paired with entry i + dim/2, not with its neighbour. Both are read before
        // either is written because the rotation happens in place. Position 0 has angle 0 and
        // changes nothing.
        const double a = head[i], b = head[i + dim / 2];
        head[i] = a * c - b * s;
        head[i + dim / 2] = a * s + b * c;
    }
}

} // namespace

const char *nameOf(TinyFamily family)
{
    switch (family) {
    case TinyFamily::Qwen3:
        return "qwen3";
    case TinyFamily::Qwen2:
        return "qwen2";
    case TinyFamily::Llama:
        return "llama";
    }
    return "";
}

const char *nameOf(TinyFormat format)
{
    switch (format) {
    case TinyFormat::F32:
        return "f32";
    case TinyFormat::F16:
        return "f16";
    case TinyFormat::BF16:
        return "bf16";
    case TinyFormat::Q4G32:
        return "4-bit/32";
    case TinyFormat::Q4G64:
        return "4-bit/64";
    case TinyFormat::Q8G32:
        return "8-bit/32";
    }
    return "";
}

int tinyAddedTokenId(TinyFamily family, const QString &content)
{
    // Added tokens come straight after the learned vocabulary: "<|im_end|>" is third in its list,
    // so its id is the vocabulary size plus 2. A token of another family throws instead of
    // yielding a wrong id.
    const qsizetype index = addedTokens(family).indexOf(content);
    if (index < 0)
        throw std::invalid_argument("not an added token: " + content.toStdString());
    return int(vocabulary().tokens.size() + index);
}

QByteArray tinyTokenizerJson(TinyFamily family)
{
    const Vocabulary &v = vocabulary();
    QJsonObject vocab;
    for (qsizetype id = 0; id < v.tokens.size(); ++id)
        vocab.insert(v.tokens[id], int(id));
    QJsonArray added;
    for (const QString &t : addedTokens(family)) {
        // The think tags are matched as whole tokens but not marked special, so a decoder told to
        // skip special tokens still shows them.
        const bool special = t != u"<think>" && t != u"</think>";
        added.append(QJsonObject{{"id", tinyAddedTokenId(family, t)}, {"content", t}, {"single_word", false},
                                 {"lstrip", false}, {"rstrip", false}, {"normalized", false}, {"special", special}});
    }
    // The patterns differ only in digit runs: Llama takes up to three digits at once, splitting
    // 2024 into 202 and 4, while the others take one digit at a time. The ByteLevel step after the
    // split has use_regex off, so it maps bytes to characters without splitting again.
    const QString pattern = family == TinyFamily::Llama
        ? uR"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)"_s
        : uR"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)"_s;
    QJsonObject root{
        {"version", "1.0"},
        {"added_tokens", added},
        {"normalizer", family == TinyFamily::Llama ? QJsonValue() : QJsonValue(QJsonObject{{"type", "NFC"}})},
        {"pre_tokenizer",
         QJsonObject{{"type", "Sequence"},
                     {"pretokenizers",
                      QJsonArray{QJsonObject{{"type", "Split"},
                                             {"pattern", QJsonObject{{"Regex", pattern}}},
                                             {"behavior", "Isolated"},
                                             {"invert", false}},
                                 QJsonObject{{"type", "ByteLevel"}, {"add_prefix_space", false},
                                             {"trim_offsets", false}, {"use_regex", false}}}}}},
        {"decoder", QJsonObject{{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", false},
                                {"use_regex", false}}},
        {"model", QJsonObject{{"type", "BPE"}, {"vocab", vocab}, {"merges", QJsonArray::fromStringList(v.merges)},
                              {"ignore_merges", family == TinyFamily::Llama}, {"byte_fallback", false}}}};
    // Only Llama has the begin token put in front of encoded text.
    if (family == TinyFamily::Llama)
        root["post_processor"] = QJsonObject{
            {"type", "TemplateProcessing"},
            {"single", QJsonArray{QJsonObject{{"SpecialToken", QJsonObject{{"id", "<|begin_of_text|>"}, {"type_id", 0}}}},
                                  QJsonObject{{"Sequence", QJsonObject{{"id", "A"}, {"type_id", 0}}}}}}};
    return toJson(root);
}

QByteArray tinyTokenizerConfig(TinyFamily family, bool withChatTemplate)
{
    QJsonObject c;
    if (family == TinyFamily::Llama) {
        c["bos_token"] = "<|begin_of_text|>";
        c["eos_token"] = "<|eot_id|>";
        // This template emits bos_token itself. If its output is encoded with the post_processor
        // also active, the begin token appears twice.
        if (withChatTemplate)
            c["chat_template"] = "{{ bos_token }}{% for message in messages %}<|start_header_id|>{{ message['role'] }}"
                                 "<|end_header_id|>\n\n{{ message['content'] | trim }}<|eot_id|>{% endfor %}";
    } else {
        c["bos_token"] = QJsonValue::Null;
        // The end token is an object here and a plain string for Llama, so a reader has to accept
        // both forms.
        c["eos_token"] = QJsonObject{{"content", "<|im_end|>"}, {"special", true}};
        // The empty think block is added only when enable_thinking is passed as false; leaving it
        // undefined adds none.
        if (withChatTemplate)
            c["chat_template"] = "{%- for message in messages %}<|im_start|>{{ message.role }}\n{{ message.content }}"
                                 "<|im_end|>\n{%- endfor %}{%- if add_generation_prompt %}<|im_start|>assistant\n"
                                 "{%- if enable_thinking is defined and enable_thinking is false %}<think>\n\n</think>\n\n"
                                 "{%- endif %}{%- endif %}";
    }
    return toJson(c);
}

void writeSafetensors(const QString &path, const std::map<QString, RawTensor> &tensors)
{
    QJsonObject header{{"__metadata__", QJsonObject{{"format", "mlx"}}}};
    QByteArray data;
    for (const auto &[name, t] : tensors) {
        QJsonArray shape;
        for (auto d : t.shape)
            shape.append(qint64(d));
        // Offsets count from the start of the data section, not of the file, and each tensor
        // begins where the previous one ended. A first tensor of 16 bytes gets [0, 16] and the
        // next starts at 16. The map is walked in name order, the same order in which the bytes
        // are appended.
        header.insert(name, QJsonObject{{"dtype", t.dtype}, {"shape", shape},
                                        {"data_offsets", QJsonArray{qint64(data.size()), qint64(data.size() + t.bytes.size())}}});
        data.append(t.bytes);
    }
    QByteArray headerBytes = toJson(header);
    // Trailing spaces are valid JSON and bring the data to a multiple of 8: a 61-byte header grows
    // to 64, so data starts at byte 72 after the length field. The stored length must include the
    // padding.
    while (headerBytes.size() % 8)
        headerBytes.append(' ');
    QByteArray file(8, '\0');
    qToLittleEndian<quint64>(quint64(headerBytes.size()), file.data());
    writeFile(path, file + headerBytes + data);
}

TinyModel writeTinyModel(const QString &folder, const TinySpec &spec)
{
    TinyModel m;
    // The spec and the family's settings have to be in place before the first Builder call, which
    // reads the format and sizes through its reference to m.
    m.spec = spec;
    m.vocab = vocabularySize(spec.family);
    if (spec.family == TinyFamily::Qwen3) {
        m.headDim = 32; // not hidden / heads, as in the real Qwen3 models
        m.theta = 1000000.0;
    } else if (spec.family == TinyFamily::Llama) {
        m.theta = 500000.0;
        m.llama3Rope = true;
        m.eps = 1e-5;
    }
    Builder b{m, {}, std::mt19937_64(spec.seed)};
    const std::vector<int> silent = spec.printableOnly ? silentRows(spec.family) : std::vector<int>{};
    const int qSize = m.heads * m.headDim, kvSize = m.kvHeads * m.headDim;
    // With tied weights the embedding is also the output matrix, so the silent rows must be zeroed
    // here. Otherwise they are zeroed in lm_head and the embedding stays fully random.
    b.matrix(u"model.embed_tokens"_s, m.vocab, m.hidden, 0.5, spec.tied ? silent : std::vector<int>{});
    for (int l = 0; l < m.layers; ++l) {
        const QString p = QStringLiteral("model.layers.%1.").arg(l);
        // Dividing by the root of the column count keeps the spread of a row's sum about the same
        // for any width; 64 columns give 0.1875. Matrices with other column counts use their own
        // root.
        const double a = 1.5 / std::sqrt(double(m.hidden));
        b.matrix(p + u"self_attn.q_proj"_s, qSize, m.hidden, a);
        b.matrix(p + u"self_attn.k_proj"_s, kvSize, m.hidden, a);
        b.matrix(p + u"self_attn.v_proj"_s, kvSize, m.hidden, a);
        b.matrix(p + u"self_attn.o_proj"_s, m.hidden, qSize, 1.5 / std::sqrt(double(qSize)));
        b.matrix(p + u"mlp.gate_proj"_s, m.intermediate, m.hidden, a);
        b.matrix(p + u"mlp.up_proj"_s, m.intermediate, m.hidden, a);
        b.matrix(p + u"mlp.down_proj"_s, m.hidden, m.intermediate, 1.5 / std::sqrt(double(m.intermediate)));
        b.vector(p + u"input_layernorm.weight"_s, m.hidden, 1.0, 0.2);
        b.vector(p + u"post_attention_layernorm.weight"_s, m.hidden, 1.0, 0.2);
        if (spec.family == TinyFamily::Qwen3) {
            // As long as one head, because the same weights are applied to every head.
            b.vector(p + u"self_attn.q_norm.weight"_s, m.headDim, 1.0, 0.2);
            b.vector(p + u"self_attn.k_norm.weight"_s, m.headDim, 1.0, 0.2);
        }
        if (spec.family == TinyFamily::Qwen2) {
            b.vector(p + u"self_attn.q_proj.bias"_s, qSize, 0.0, 0.3);
            b.vector(p + u"self_attn.k_proj.bias"_s, kvSize, 0.0, 0.3);
            b.vector(p + u"self_attn.v_proj.bias"_s, kvSize, 0.0, 0.3);
        }
    }
    b.vector(u"model.norm.weight"_s, m.hidden, 1.0, 0.2);
    // Without this matrix the reference, like the config's tie_word_embeddings, falls back on the
    // embedding. Its amplitude is twice that of the layer matrices at the same width.
    if (!spec.tied)
        b.matrix(u"lm_head"_s, m.vocab, m.hidden, 1.0 / std::sqrt(double(m.hidden)) * 3.0, silent);

    writeSafetensors(folder + u"/model.safetensors"_s, b.raw);
    writeFile(folder + u"/config.json"_s, toJson(configJson(m)));
    writeFile(folder + u"/tokenizer.json"_s, tinyTokenizerJson(spec.family));
    writeFile(folder + u"/tokenizer_config.json"_s, tinyTokenizerConfig(spec.family, spec.withChatTemplate));
    return m;
}

std::vector<std::vector<double>> referenceLogits(const TinyModel &m, const std::vector<int> &tokens)
{
    // A missing tensor throws here, whereas has tests for the optional ones. Biases and head norms
    // are therefore applied because the weights exist, not because of the family.
    const auto W = [&m](const QString &name) -> const RefTensor & { return m.weights.at(name); };
    const auto has = [&m](const QString &name) { return m.weights.count(name) > 0; };
    const Vec freq = frequencies(m);
    const std::size_t n = tokens.size();
    const int qSize = m.heads * m.headDim, kvSize = m.kvHeads * m.headDim;

    std::vector<Vec> x(n);
    // Each token id selects one embedding row, so ids must lie between 0 and vocab - 1; there is
    // no check. An empty token list yields an empty result.
    for (std::size_t t = 0; t < n; ++t) {
        const RefTensor &e = W(u"model.embed_tokens.weight"_s);
        x[t].assign(e.values.begin() + std::ptrdiff_t(tokens[t]) * m.hidden,
                    e.values.begin() + std::ptrdiff_t(tokens[t] + 1) * m.hidden);
    }
    for (int l = 0; l < m.layers; ++l) {
        const QString p = QStringLiteral("model.layers.%1.").arg(l);
        // Queries, keys and values are computed for all positions before attention starts. The
        // second loop reads only these, so it can update x[t] in place.
        std::vector<Vec> q(n), k(n), v(n);
        for (std::size_t t = 0; t < n; ++t) {
            const Vec h = rmsNorm(x[t], W(p + u"input_layernorm.weight"_s).values, m.eps);
            q[t] = matVec(W(p + u"self_attn.q_proj.weight"_s), h);
            k[t] = matVec(W(p + u"self_attn.k_proj.weight"_s), h);
            v[t] = matVec(W(p + u"self_attn.v_proj.weight"_s), h);
            if (has(p + u"self_attn.q_proj.bias"_s)) {
                for (int i = 0; i < qSize; ++i)
                    q[t][std::size_t(i)] += W(p + u"self_attn.q_proj.bias"_s).values[std::size_t(i)];
                for (int i = 0; i < kvSize; ++i) {
                    k[t][std::size_t(i)] += W(p + u"self_attn.k_proj.bias"_s).values[std::size_t(i)];
                    v[t][std::size_t(i)] += W(p + u"self_attn.v_proj.bias"_s).values[std::size_t(i)];
                }
            }
            for (int h2 = 0; h2 < m.heads; ++h2) {
                double *head = q[t].data() + h2 * m.headDim;
                if (has(p + u"self_attn.q_norm.weight"_s)) {
                    // Normalizing must precede the rotation: the weights differ per entry, and
                    // rotating first would mix entries before they are scaled.
                    const Vec normed = rmsNorm(Vec(head, head + m.headDim), W(p + u"self_attn.q_norm.weight"_s).values, m.eps);
                    std::copy(normed.begin(), normed.end(), head);
                }
                rotate(head, m.headDim, int(t), freq);
            }
            // Keys get the same treatment as queries, but over kvHeads, and are rounded to half
            // precision only after the rotation. Queries are not rounded.
            for (int h2 = 0; h2 < m.kvHeads; ++h2) {
                double *head = k[t].data() + h2 * m.headDim;
                if (has(p + u"self_attn.k_norm.weight"_s)) {
                    const Vec normed = rmsNorm(Vec(head, head + m.headDim), W(p + u"self_attn.k_norm.weight"_s).values, m.eps);
                    std::copy(normed.begin(), normed.end(), head);
                }
                rotate(head, m.headDim, int(t), freq);
            }
            // The cache keeps keys and values as IEEE halves.
            for (Vec *kept : {&k[t], &v[t]})
                for (double &value : *kept)
                    value = double(float(qfloat16(float(value))));
        }
        for (std::size_t t = 0; t < n; ++t) {
            Vec attended(std::size_t(qSize), 0.0);
            for (int h2 = 0; h2 < m.heads; ++h2) {
                // Neighbouring query heads share a key and value head: with 4 heads and 2 shared
                // ones, heads 0 and 1 use 0, and heads 2 and 3 use 1. heads must be a multiple of
                // kvHeads.
                const int kh = h2 / (m.heads / m.kvHeads);
                // Only positions up to t are scored, so no token sees a later one; the first
                // attends to itself alone with weight 1.
                Vec scores(t + 1);
                double top = -1e300;
                for (std::size_t j = 0; j <= t; ++j) {
                    double s = 0;
                    for (int d = 0; d < m.headDim; ++d)
                        s += q[t][std::size_t(h2 * m.headDim + d)] * k[j][std::size_t(kh * m.headDim + d)];
                    scores[j] = s / std::sqrt(double(m.headDim));
                    top = std::max(top, scores[j]);
                }
                double sum = 0;
                // Subtracting the largest score makes the largest exponential 1, so large scores
                // cannot overflow and the sum cannot be zero. The assignment also replaces each
                // score with its exponential for the loop below.
                for (double &s : scores)
                    sum += (s = std::exp(s - top));
                for (std::size_t j = 0; j <= t; ++j)
                    for (int d = 0; d < m.headDim; ++d)
                        attended[std::size_t(h2 * m.headDim + d)] += scores[j] / sum * v[j][std::size_t(kh * m.headDim + d)];
            }
            const Vec o = matVec(W(p + u"self_attn.o_proj.weight"_s), attended);
            for (int i = 0; i < m.hidden; ++i)
                x[t][std::size_t(i)] += o[std::size_t(i)];
            // Reads x[t] after the attention output has been added, as the second residual step
            // requires.
            const Vec h = rmsNorm(x[t], W(p + u"post_attention_layernorm.weight"_s).values, m.eps);
            const Vec g = matVec(W(p + u"mlp.gate_proj.weight"_s), h);
            const Vec u = matVec(W(p + u"mlp.up_proj.weight"_s), h);
            Vec a(g.size());
            // The gate passes through SiLU, g times the sigmoid of g, and then scales u: a gate of
            // 2 multiplies u by about 1.76, and a gate of 0 blocks it.
            for (std::size_t i = 0; i < g.size(); ++i)
                a[i] = g[i] / (1.0 + std::exp(-g[i])) * u[i];
            const Vec d = matVec(W(p + u"mlp.down_proj.weight"_s), a);
            for (int i = 0; i < m.hidden; ++i)
                x[t][std::size_t(i)] += d[std::size_t(i)];
        }
    }
    std::vector<Vec> logits(n);
    const RefTensor &head = m.spec.tied ? W(u"model.embed_tokens.weight"_s) : W(u"lm_head.weight"_s);
    // Row t holds the raw scores, without softmax, for the token that follows position t.
    for (std::size_t t = 0; t < n; ++t)
        logits[t] = matVec(head, rmsNorm(x[t], W(u"model.norm.weight"_s).values, m.eps));
    return logits;
}

} // namespace kolu::testing
