/*
 * Cuts a clip into equal windows, stores one 0..1 level for each, and later finds a level by
 * dividing the playback time by the window length. An unusable clip leaves the duration at zero,
 * which makes each lookup return 0.
 */
#include "Audio/OutputLevelEnvelope.h"

#include <algorithm>
#include <cmath>

namespace kolu {
namespace {

// sampleRate × window to the nearest whole sample, at least 1 and at most the
// whole clip, so that a window that is not a usable number still gives levels.
qsizetype windowLength(double sampleRate, double window, qsizetype count)
{
    const double length = std::round(sampleRate * window);
    // Written as a negation so that NaN also ends up at one sample.
    if (!(length >= 1.0))
        return 1;
    if (length >= double(count))
        return count;
    return qsizetype(length);
}

// With a floor of -50 and a ceiling of 0, a mean square of 0.01 is an RMS of 0.1, or -20 dB, and
// maps to 0.6.
float mapped(float meanSquare, float floorDB, float ceilingDB)
{
    const float rms = std::sqrt(meanSquare);
    const float dB = rms > 0.0f ? 20.0f * std::log10(rms) : floorDB;
    const float x = (dB - floorDB) / (ceilingDB - floorDB);
    return x >= 0.0f ? std::min(x, 1.0f) : 0.0f; // also maps NaN to 0
}

} // namespace

OutputLevelEnvelope::OutputLevelEnvelope(const QList<float> &samples, double sampleRate, double window,
                                         float floorDB, float ceilingDB)
    : m_window(window)
{
    const qsizetype count = samples.size();
    if (!(sampleRate > 0.0) || count == 0)
        return;

    const qsizetype length = windowLength(sampleRate, window, count);
    // Rounds up: 1000 samples in windows of 300 give 4 levels.
    m_values.reserve((count + length - 1) / length);
    const float *s = samples.constData();
    for (qsizetype start = 0; start < count; start += length) {
        const qsizetype end = std::min(count, start + length);
        float sum = 0.0f;
        for (qsizetype i = start; i < end; ++i)
            sum += s[i] * s[i];
        // Divides by the window's real size, so a short last window does not read as quieter.
        m_values.append(mapped(sum / float(end - start), floorDB, ceilingDB));
    }
    m_duration = double(count) / sampleRate;
}

float OutputLevelEnvelope::level(double seconds) const
{
    if (!(seconds >= 0.0 && seconds < m_duration) || m_values.isEmpty())
        return 0.0f;
    const qsizetype last = m_values.size() - 1;
    // A zero window gives NaN at time 0, which picks the first level, and infinity later, which
    // picks the last.
    const double slot = seconds / m_window;
    if (!(slot >= 0.0))
        return m_values.first();
    return m_values[slot < double(last) ? qsizetype(slot) : last];
}

} // namespace kolu
