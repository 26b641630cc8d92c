#pragma once

#include "Models/ModelPack.h"

#include <optional>

namespace kolu {

// The Thinker, Listener and (optional) Speaker packs recommended together,
// with their summed memory estimate and the budget it was measured against.
struct StackRecommendation {
    std::optional<ModelPack> llm;
    std::optional<ModelPack> stt;
    std::optional<ModelPack> tts;
    qint64 totalMB = 0;
    qint64 budgetMB = 0;
    bool fitsBudget = false;

    bool operator==(const StackRecommendation &) const = default;
};

} // namespace kolu
