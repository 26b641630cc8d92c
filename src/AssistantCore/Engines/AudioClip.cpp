#include "Engines/AudioClip.h"

#include <cmath>
#include <limits>

namespace kolu {

AudioClip AudioClip::applyingGain(float dB, int fadeMs) const
{
    AudioClip out = *this;
    const qsizetype count = out.samples.size();
    if (count == 0)
        return out;

    const float g = std::pow(10.0f, dB / 20.0f);
    const double fadeSamples = sampleRate * double(fadeMs) / 1000.0;
    // Out-of-range fades (a rate that is not finite) fade nothing rather than overflow.
    qint64 F = 0;
    if (std::isfinite(fadeSamples) && std::fabs(fadeSamples) < 9.0e18)
        F = qint64(fadeSamples);
    const qint64 n = std::min<qint64>(count / 2, F);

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

} // namespace kolu
