/*
 * Adds up energy, sample count and time across blocks until an interval is full, then makes one
 * level and restarts the sums, carrying over only the last level for the release.
 */
#include "Audio/LevelMeter.h"

#include <algorithm>
#include <cmath>

namespace kolu {

LevelMeter::LevelMeter(double updateInterval, float floorDB, float ceilingDB, float release)
    : m_updateInterval(updateInterval), m_floorDB(floorDB), m_ceilingDB(ceilingDB), m_release(release)
{
}

std::optional<float> LevelMeter::ingest(std::span<const float> block, double sampleRate)
{
    if (!(sampleRate > 0.0) || block.empty())
        return std::nullopt;
    for (const float s : block)
        m_sumOfSquares += double(s * s);
    m_count += qint64(block.size());
    m_elapsed += double(block.size()) / sampleRate;
    if (m_elapsed < m_updateInterval)
        return std::nullopt;

    const auto rms = float(std::sqrt(m_sumOfSquares / double(m_count)));
    m_sumOfSquares = 0.0;
    m_count = 0;
    m_elapsed = 0.0;

    const float dB = rms > 0.0f ? 20.0f * std::log10(rms) : m_floorDB;
    // With a floor of -60 and a ceiling of 0, an RMS of 0.1 is -20 dB and gives about 0.67.
    float x = (dB - m_floorDB) / (m_ceilingDB - m_floorDB);
    // Also catches the NaN of a ceiling equal to the floor or of NaN samples.
    x = x >= 0.0f ? std::min(x, 1.0f) : 0.0f;
    if (x < m_level)
        x = std::max(x, m_level * m_release);
    // Repeated multiplication by the release factor would only creep towards zero, so tiny levels
    // snap to it.
    if (x < 0.005f)
        x = 0.0f;
    m_level = x;
    return x;
}

} // namespace kolu
