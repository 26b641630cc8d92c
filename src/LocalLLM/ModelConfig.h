#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace kolu {

enum class ModelFamily { Qwen3, Qwen2, Llama };

// Llama 3's stretching of the rotary frequencies for long contexts.
struct Llama3RopeScaling {
    double factor = 8.0;
    double lowFreqFactor = 1.0;
    double highFreqFactor = 4.0;
    double originalMaxPositions = 8192.0;

    bool operator==(const Llama3RopeScaling &) const = default;
};

// The settings of a model folder's config.json that the network needs.
struct ModelConfig {
    ModelFamily family = ModelFamily::Qwen3;
    int hiddenSize = 0;
    int intermediateSize = 0;
    int layers = 0;
    int heads = 0;
    int kvHeads = 0;
    int headDim = 0;
    int vocabSize = 0;
    double rmsNormEps = 1e-6;
    double ropeTheta = 10000.0;
    std::optional<Llama3RopeScaling> llama3Rope;
    bool tieWordEmbeddings = false;
    std::vector<int> eosTokenIds;
    // Affine quantisation of the weights, when the folder has it.
    int quantGroupSize = 64;
    int quantBits = 0;

    // Throws LocalModelError (UnsupportedModel for another model type,
    // BadConfig for a missing or wrong value).
    [[nodiscard]] static ModelConfig decode(const QByteArray &json);

    bool operator==(const ModelConfig &) const = default;
};

} // namespace kolu
