// Whole-clip resampling: 60 s of audio from 48 kHz to 16 kHz (the recogniser's
// path), and the speech player's 22050 Hz to 48 kHz. The counter
// real_time_factor is the processing time per second of audio.
#include "Audio/AudioResampler.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>

using namespace kolu;

namespace {

QList<float> speechLike(double rate, double seconds)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    const auto count = qsizetype(rate * seconds);
    QList<float> out(count);
    for (qsizetype i = 0; i < count; ++i) {
        const double t = double(i) / rate;
        out[i] = float(0.3 * std::sin(2.0 * std::numbers::pi * 180.0 * t) * std::sin(2.0 * std::numbers::pi * 3.0 * t))
                 + noise(rng);
    }
    return out;
}

void resampleBench(benchmark::State &state, double from, double to, double seconds)
{
    const QList<float> input = speechLike(from, seconds);
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QList<float> out = AudioResampler::resample(input, from, to);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["real_time_factor"] = total / (double(state.iterations()) * seconds);
}

void BM_Resample48kTo16k_60s(benchmark::State &state)
{
    resampleBench(state, 48000.0, 16000.0, 60.0);
}
BENCHMARK(BM_Resample48kTo16k_60s)->Unit(benchmark::kMillisecond);

void BM_Resample22050To48k_60s(benchmark::State &state)
{
    resampleBench(state, 22050.0, 48000.0, 60.0);
}
BENCHMARK(BM_Resample22050To48k_60s)->Unit(benchmark::kMillisecond);

void BM_Resample44100To16k_60s(benchmark::State &state)
{
    resampleBench(state, 44100.0, 16000.0, 60.0);
}
BENCHMARK(BM_Resample44100To16k_60s)->Unit(benchmark::kMillisecond);

// Rates that are not whole numbers take the direct path, a sine and a
// cosine per tap: the cost the phase tables avoid.
void BM_ResampleDirect48kTo16k_5s(benchmark::State &state)
{
    resampleBench(state, 48000.0, 16000.5, 5.0);
}
BENCHMARK(BM_ResampleDirect48kTo16k_5s)->Unit(benchmark::kMillisecond);

} // namespace
