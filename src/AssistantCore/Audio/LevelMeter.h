#pragma once

#include <QtGlobal>

#include <optional>
#include <span>

namespace kolu {

// Turns sample blocks into a 0..1 input level for the orb: RMS in decibels
// mapped between a floor and a ceiling, rising at once but falling at most
// by the release factor per level. Keeps no sample history.
class LevelMeter {
public:
    LevelMeter(double updateInterval, float floorDB, float ceilingDB, float release);

    // A new level once `updateInterval` seconds of audio have been gathered;
    // none otherwise, and none (gathering nothing) for an empty block or a
    // rate that is not positive.
    [[nodiscard]] std::optional<float> ingest(std::span<const float> block, double sampleRate);

    [[nodiscard]] double updateInterval() const { return m_updateInterval; }
    void setUpdateInterval(double seconds) { m_updateInterval = seconds; }
    [[nodiscard]] float floorDB() const { return m_floorDB; }
    void setFloorDB(float dB) { m_floorDB = dB; }
    [[nodiscard]] float ceilingDB() const { return m_ceilingDB; }
    void setCeilingDB(float dB) { m_ceilingDB = dB; }
    [[nodiscard]] float release() const { return m_release; }
    void setRelease(float factor) { m_release = factor; }

private:
    double m_updateInterval;
    float m_floorDB;
    float m_ceilingDB;
    float m_release;
    double m_sumOfSquares = 0.0; // double: long blocks must not lose precision
    qint64 m_count = 0;
    double m_elapsed = 0.0;
    float m_level = 0.0f;
};

} // namespace kolu
