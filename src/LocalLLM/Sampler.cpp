#include "LocalLLM/Sampler.h"

#include "LocalLLM/MatrixKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace kolu {
namespace {

// A logit as the ordering sees it: a NaN is the least likely of all.
float keyOf(float logit)
{
    return std::isnan(logit) ? -std::numeric_limits<float>::infinity() : logit;
}

// The k most likely tokens, most likely first. Below the whole vocabulary
// they are found in one vector scan against the least of those kept so far,
// which after the first few thousand values almost nothing passes: sorting
// the vocabulary's indices for them cost more than half a millisecond a
// token, a tenth of a decoding step.
std::vector<int> mostLikely(const std::vector<float> &logits, std::size_t k)
{
    const auto before = [&logits](int a, int b) {
        const float x = keyOf(logits[std::size_t(a)]), y = keyOf(logits[std::size_t(b)]);
        return x > y || (x == y && a < b);
    };
    const int n = int(logits.size());
    std::vector<int> top;
    if (k >= logits.size()) {
        top.resize(logits.size());
        std::iota(top.begin(), top.end(), 0);
    } else {
        // A heap whose front is the least likely token kept.
        top.reserve(k);
        int i = 0;
        for (; i < n && top.size() < k; ++i) {
            top.push_back(i);
            std::push_heap(top.begin(), top.end(), before);
        }
        while ((i = MatrixKernels::firstAbove(logits.data(), i, n, keyOf(logits[std::size_t(top.front())]))) < n) {
            std::pop_heap(top.begin(), top.end(), before);
            top.back() = i;
            std::push_heap(top.begin(), top.end(), before);
            ++i;
        }
    }
    std::sort(top.begin(), top.end(), before);
    return top;
}

} // namespace

Sampler::Sampler(const GenerateParameters &parameters)
    : m_parameters(parameters)
    , m_random(parameters.seed ? *parameters.seed : std::random_device{}())
{
}

int Sampler::next(const std::vector<float> &logits)
{
    if (logits.empty())
        return 0;
    if (m_parameters.temperature <= 0.0f)
        return MatrixKernels::argmax(logits.data(), int(logits.size()));
    const Candidates c = candidates(logits);
    std::discrete_distribution<std::size_t> pick(c.weights.begin(), c.weights.end());
    return c.tokens[pick(m_random)];
}

Sampler::Candidates Sampler::candidates(const std::vector<float> &logits) const
{
    Candidates c;
    if (logits.empty())
        return c;
    std::size_t keep = logits.size();
    if (m_parameters.topK > 0)
        keep = std::min(keep, std::size_t(m_parameters.topK));
    c.tokens = mostLikely(logits, keep);
    const float greatest = keyOf(logits[std::size_t(c.tokens.front())]);
    // No number among the logits, or an infinite one: no distribution to
    // draw from, and the most likely token is the only sound pick.
    if (!std::isfinite(greatest)) {
        c.tokens.resize(1);
        c.weights.assign(1, 1.0);
        return c;
    }
    const double top = greatest;
    const auto logitOf = [&](std::size_t i) { return double(keyOf(logits[std::size_t(c.tokens[i])])); };

    if (m_parameters.topP < 1.0f) {
        const double sum = MatrixKernels::sumExp(logits.data(), int(logits.size()), greatest);
        double mass = 0.0;
        for (std::size_t i = 0; i < keep; ++i) {
            mass += std::exp(logitOf(i) - top) / sum;
            if (mass >= m_parameters.topP) {
                keep = i + 1;
                break;
            }
        }
    }
    if (m_parameters.minP > 0.0f) {
        const double floor = std::log(double(m_parameters.minP));
        while (keep > 1 && logitOf(keep - 1) - top < floor)
            --keep;
    }

    c.tokens.resize(keep);
    c.weights.resize(keep);
    for (std::size_t i = 0; i < keep; ++i)
        c.weights[i] = std::exp((logitOf(i) - top) / m_parameters.temperature);
    return c;
}

} // namespace kolu
