#pragma once

#include <QString>
#include <QtGlobal>

namespace kolu {

// Voice shaping of one spoken line.
struct Prosody {
    float speed = 1.0f;        // speaking-rate factor, 1 is the voice's own rate
    float pitchCents = 0.0f;   // pitch shift in hundredths of a semitone
    float gainDB = 0.0f;       // loudness change in decibels
    qint64 pauseAfterMs = 140; // silence after the line

    // Speed 1, pitch 0, gain 0 dB, 140 ms pause: what every unplanned clip carries.
    [[nodiscard]] static constexpr Prosody neutral() { return {}; }

    bool operator==(const Prosody &) const = default;
};

// One sentence to synthesize with its prosody. Only the prosody planner makes these.
struct SpokenLine {
    QString text;
    Prosody prosody;

    bool operator==(const SpokenLine &) const = default;
};

} // namespace kolu
