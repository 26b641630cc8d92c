#pragma once

// Tiny generated model packs for the on-device model tests: random weights
// written as safetensors in every supported format, a byte-level BPE
// tokenizer whose merges are learned from the real prompt texts (so prompts
// stay short), and a plain double-precision forward pass to check against.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace kolu::testing {

enum class TinyFamily { Qwen3, Qwen2, Llama };
enum class TinyFormat { F32, F16, BF16, Q4G32, Q4G64, Q8G32 };

const char *nameOf(TinyFamily family);
const char *nameOf(TinyFormat format);

struct TinySpec {
    TinyFamily family = TinyFamily::Qwen3;
    TinyFormat format = TinyFormat::F32;
    bool tied = false;
    // Zeroes the output rows of every added token and every byte outside
    // printable ASCII, so greedy answers are plain text and never stop early.
    bool printableOnly = false;
    bool withChatTemplate = true;
    std::uint64_t seed = 7;
};

struct RefTensor {
    std::vector<std::int64_t> shape;
    std::vector<double> values; // exactly what the file encodes
};

struct TinyModel {
    TinySpec spec;
    int hidden = 64, intermediate = 128, layers = 2, heads = 4, kvHeads = 2, headDim = 16, vocab = 0;
    double eps = 1e-6, theta = 10000.0;
    bool llama3Rope = false;
    double ropeFactor = 8.0, ropeLow = 1.0, ropeHigh = 4.0, ropeOriginal = 64.0;
    std::map<QString, RefTensor> weights;
};

// The tokenizer files of a family (tokenizer.json, tokenizer_config.json).
QByteArray tinyTokenizerJson(TinyFamily family);
QByteArray tinyTokenizerConfig(TinyFamily family, bool withChatTemplate);
// Ids of the tiny tokenizer's added tokens.
int tinyAddedTokenId(TinyFamily family, const QString &content);

// Writes config.json, model.safetensors and the tokenizer files into folder.
TinyModel writeTinyModel(const QString &folder, const TinySpec &spec);

// The logits of every position of tokens, computed from scratch.
std::vector<std::vector<double>> referenceLogits(const TinyModel &model, const std::vector<int> &tokens);

// Writes a safetensors file of the given tensors (name -> dtype, shape, bytes).
struct RawTensor {
    QString dtype;
    std::vector<std::int64_t> shape;
    QByteArray bytes;
};
void writeSafetensors(const QString &path, const std::map<QString, RawTensor> &tensors);

} // namespace kolu::testing
