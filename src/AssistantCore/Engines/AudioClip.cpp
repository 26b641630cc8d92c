#include "Engines/AudioClip.h"

#include <cmath>
#include <limits>

namespace kolu {
namespace {

// sampleRate × ms ÷ 1000 truncated; 0 when the product is not a finite number
// an integer can hold, so a bad rate never overflows.
qint64 samplesIn(double sampleRate, int ms)
{
    const double samples = sampleRate * double(ms) / 1000.0;
    if (std::isfinite(samples) && std::fabs(samples) < 9.0e18)
        return qint64(samples);
    return 0;
}

} // namespace

AudioClip AudioClip::applyingGain(float dB, int fadeMs) const
{
    AudioClip out = *this;
    const qsizetype count = out.samples.size();
    if (count == 0)
        return out;

    const float g = std::pow(10.0f, dB / 20.0f);
    const qint64 n = std::min<qint64>(count / 2, samplesIn(sampleRate, fadeMs));

    float *s = out.samples.data();
    for (qsizetype i = 0; i < count; ++i) {
        float v = g * s[i];
        if (v > 1.0f)
            v = 1.0f;
        else if (v < -1.0f)
            v = -1.0f;
        if (n >= 1) {
            if (i < n)
                v = (float(i) / float(n)) * v;
            const qint64 j = count - 1 - i;
            if (j < n)
                v = (float(j) / float(n)) * v;
        }
        s[i] = v;
    }
    return out;
}

AudioClip AudioClip::trimmingTrailingSilence(float threshold, int keepMs) const
{
    qsizetype lastLoud = samples.size() - 1;
    while (lastLoud >= 0 && !(std::fabs(samples[lastLoud]) > threshold))
        --lastLoud;
    if (lastLoud < 0)
        return *this;
    // A negative tail keeps nothing after the last loud sample rather than
    // cutting into the sound.
    const qint64 keep = std::max<qint64>(0, samplesIn(sampleRate, keepMs));
    const qint64 end = qint64(lastLoud) + 1 + std::min<qint64>(keep, samples.size());
    if (end >= samples.size())
        return *this;
    AudioClip out = *this;
    out.samples = samples.first(end);
    return out;
}

} // namespace kolu
