#pragma once

#include "Engines/Prosody.h"

#include <QList>

namespace kolu {

// Mono audio, full scale -1..1. The samples are implicitly shared, so copies
// are cheap and a buffer is duplicated only when a shared one is changed.
struct AudioClip {
    QList<float> samples;
    double sampleRate = 0.0;
    Prosody prosody;

    // Seconds; exactly 0 unless the rate is positive, so never inf or NaN.
    [[nodiscard]] double duration() const
    {
        return sampleRate > 0.0 ? double(samples.size()) / sampleRate : 0.0;
    }

    // The clip scaled by dB, clamped to -1..1, then faded in and out linearly
    // over fadeMs (at most half the clip each way). Prosody and rate are kept.
    [[nodiscard]] AudioClip applyingGain(float dB, int fadeMs) const;

    // The clip cut keepMs after its last sample louder than threshold (a
    // sample equal to it is silence). A clip with no loud sample is returned
    // whole, never emptied. Prosody and rate are kept.
    [[nodiscard]] AudioClip trimmingTrailingSilence(float threshold, int keepMs) const;

    bool operator==(const AudioClip &) const = default;
};

} // namespace kolu
