#pragma once

#include "Models/HardwareProfile.h"
#include "Models/ModelCatalog.h"
#include "Models/StackRecommendation.h"

#include <variant>

namespace kolu {

// Whether a computer has the memory a pack is meant for.
struct PackFit {
    struct NeedsMoreMemory {
        qint64 minGB; // the pack's minRAMGB
        bool operator==(const NeedsMoreMemory &) const = default;
    };
    struct Fits {
        bool operator==(const Fits &) const = default;
    };

    std::variant<NeedsMoreMemory, Fits> value;

    [[nodiscard]] static PackFit needsMoreMemory(qint64 minGB) { return {NeedsMoreMemory{minGB}}; }
    [[nodiscard]] static PackFit fits() { return {Fits{}}; }

    bool operator==(const PackFit &) const = default;
};

// Chooses the engines that fit together in this computer's memory.
namespace StackRecommender {

// Megabytes left to the system and other applications.
inline constexpr qint64 reservedForSystemMB = 4096;

// The fitting Thinker/Listener/Speaker combination with the greatest
// priorities (Thinker first), or the lightest one when none fits.
[[nodiscard]] StackRecommendation recommend(const ModelCatalog &catalog, const HardwareProfile &profile);

[[nodiscard]] PackFit assess(const ModelPack &pack, const HardwareProfile &profile);

} // namespace StackRecommender

} // namespace kolu
