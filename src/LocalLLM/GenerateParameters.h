#pragma once

#include <cstdint>
#include <optional>

namespace kolu {

// How one generation samples and how far it may run. The key-value cache is
// never quantised nor bounded, so it has no settings here.
struct GenerateParameters {
    int maxTokens = 1024;
    float temperature = 0.0f; // 0: always the most likely token
    float topP = 1.0f;
    int topK = 0; // 0: no limit
    float minP = 0.0f;
    int prefillStep = 512;
    std::optional<std::uint64_t> seed;

    bool operator==(const GenerateParameters &) const = default;
};

} // namespace kolu
