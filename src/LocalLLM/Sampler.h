#pragma once

#include "LocalLLM/GenerateParameters.h"

#include <random>
#include <vector>

namespace kolu {

// Picks the next token from logits: the most likely one at temperature 0,
// otherwise a draw among the tokens left by top-k, top-p and min-p (each
// judged on the untempered distribution), weighted by the tempered one.
class Sampler {
public:
    explicit Sampler(const GenerateParameters &parameters);

    [[nodiscard]] int next(const std::vector<float> &logits);

    // The tokens a draw at a temperature above 0 picks from, most likely
    // first (equal logits by token), and their unnormalised weights.
    struct Candidates {
        std::vector<int> tokens;
        std::vector<double> weights;
    };
    [[nodiscard]] Candidates candidates(const std::vector<float> &logits) const;

private:
    GenerateParameters m_parameters;
    std::mt19937_64 m_random;
};

} // namespace kolu
