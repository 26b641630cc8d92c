#pragma once

#include "Engines/Prosody.h"

#include <QString>

namespace kolu {

// Gives each sentence a voice shape from cues in its own text: questions
// rise, exclamations lift, asides soften, hedges slow down, short sentences
// slow and long ones quicken. Rule-based and pure.
struct ProsodyPlanner {
    struct Range {
        float lower;
        float upper;
    };
    static constexpr Range speedRange{0.85f, 1.15f}; // speaking-rate factor
    static constexpr Range pitchRange{-80.0f, 80.0f}; // cents
    static constexpr Range gainRange{-6.0f, 3.0f};    // dB

    [[nodiscard]] static SpokenLine plan(const QString &sentence);
};

} // namespace kolu
