#include "LocalLLM/Sampler.h"

#include "LocalLLM/MatrixKernels.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kolu {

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

    std::vector<int> order(logits.size());
    std::iota(order.begin(), order.end(), 0);
    std::size_t keep = order.size();
    if (m_parameters.topK > 0)
        keep = std::min(keep, std::size_t(m_parameters.topK));
    // Only the first `keep` places are ever read: a top-k needs no sort of the whole vocabulary.
    std::partial_sort(order.begin(), order.begin() + long(keep), order.end(),
                      [&logits](int a, int b) { return logits[std::size_t(a)] > logits[std::size_t(b)]; });
    const double top = logits[std::size_t(order.front())];

    if (m_parameters.topP < 1.0f) {
        double sum = 0.0;
        for (const float l : logits)
            sum += std::exp(double(l) - top);
        double mass = 0.0;
        for (std::size_t i = 0; i < keep; ++i) {
            mass += std::exp(double(logits[std::size_t(order[i])]) - top) / sum;
            if (mass >= m_parameters.topP) {
                keep = i + 1;
                break;
            }
        }
    }
    if (m_parameters.minP > 0.0f) {
        const double floor = std::log(double(m_parameters.minP));
        while (keep > 1 && double(logits[std::size_t(order[keep - 1])]) - top < floor)
            --keep;
    }

    std::vector<double> weights(keep);
    for (std::size_t i = 0; i < keep; ++i)
        weights[i] = std::exp((double(logits[std::size_t(order[i])]) - top) / m_parameters.temperature);
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
    return order[pick(m_random)];
}

} // namespace kolu
