#pragma once

#include <QList>

namespace kolu {

// The loudness of a clip measured once per short window, so that the level of
// what is sounding can be looked up by playback time without touching the
// samples again.
class OutputLevelEnvelope {
public:
    OutputLevelEnvelope() = default;
    // One level per window of `window` seconds (the last may be shorter): the
    // window's RMS in dB mapped from floorDB (0) to ceilingDB (1), clamped.
    // No levels and no duration for empty samples or a rate that is not positive.
    OutputLevelEnvelope(const QList<float> &samples, double sampleRate, double window, float floorDB,
                        float ceilingDB);

    // The level `seconds` after the clip's start; 0 outside [0, duration)
    // and for a time that is not a number.
    [[nodiscard]] float level(double seconds) const;

    [[nodiscard]] const QList<float> &values() const { return m_values; }
    [[nodiscard]] double window() const { return m_window; }
    [[nodiscard]] double duration() const { return m_duration; }

    bool operator==(const OutputLevelEnvelope &) const = default;

private:
    QList<float> m_values;
    double m_window = 0.0;
    double m_duration = 0.0;
};

} // namespace kolu
