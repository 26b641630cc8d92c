#pragma once

// Test signals and the measures taken on what comes back: sines to feed in,
// the amplitude of one frequency, and the frequency read from zero crossings.
// A QList<float> is measured as
// std::span<const float>(list.constData(), size_t(list.size())).

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>
#include <vector>

namespace kolu::testing {

// Sample `index` of a sine that starts at phase 0.
inline float sineSample(double frequency, double rate, double index, double amplitude = 0.5)
{
    return float(amplitude * std::sin(2.0 * std::numbers::pi * frequency * index / rate));
}

// `count` samples of a sine from sample `first` on: pieces made one after the
// other join into one continuous signal.
inline std::vector<float> sineSamples(double frequency, double rate, std::size_t count, std::size_t first = 0,
                                      double amplitude = 0.5)
{
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = sineSample(frequency, rate, double(first + i), amplitude);
    return out;
}

// `seconds` of a sine, the sample count rounded to the nearest.
inline std::vector<float> sine(double frequency, double seconds, double rate, double amplitude = 0.5)
{
    return sineSamples(frequency, rate, std::size_t(std::lround(rate * seconds)), 0, amplitude);
}

// Amplitude of one frequency in the signal (a single-bin DFT), normalised so
// that a sine of amplitude a gives about a.
inline double amplitudeAt(std::span<const float> signal, double frequency, double rate)
{
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const double phase = 2.0 * std::numbers::pi * frequency * double(i) / rate;
        re += signal[i] * std::cos(phase);
        im += signal[i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / double(signal.size());
}

// Rising zero crossings per second between two sample indices: the frequency
// of a clean tone.
inline double risingCrossingsPerSecond(std::span<const float> samples, std::size_t from, std::size_t to, double rate)
{
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f)
            ++crossings;
    return double(crossings) * rate / double(to - from);
}

} // namespace kolu::testing
