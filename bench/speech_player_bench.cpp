// From play() to the first sample of the clip handed to the output device:
// an in-memory device that renders blocks back to back on its own thread, as
// a sound card would. The main figure is a clip already at the device's rate
// without pitch; the others add resampling (22050 Hz) and the pitch stage.
#include "SpeechEngines/InMemoryAudioOutputEngine.h"
#include "SpeechEngines/InMemoryAudioSystem.h"
#include "SpeechEngines/SpeechPlayer.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

using namespace kolu;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kDeviceRate = 48000.0;

AudioClip sentence(double rate, float cents)
{
    AudioClip clip;
    const auto count = qsizetype(rate * 2.0); // a two-second sentence
    clip.samples.resize(count);
    for (qsizetype i = 0; i < count; ++i)
        clip.samples[i] = float(0.3 * std::sin(2.0 * std::numbers::pi * 200.0 * double(i) / rate));
    clip.sampleRate = rate;
    clip.prosody.pitchCents = cents;
    clip.prosody.pauseAfterMs = 0;
    return clip;
}

QCoro::Task<> drive(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

void runToEnd(QCoro::Task<> task)
{
    auto done = std::make_shared<bool>(false);
    drive(std::move(task), done);
    while (!*done)
        QCoreApplication::processEvents();
}

bool waitForSound(InMemoryAudioOutputEngine &device)
{
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (!device.firstSoundAt()) {
        if (Clock::now() > limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

void playToFirstSample(benchmark::State &state, double clipRate, float cents)
{
    InMemoryAudioOutputEngine *device = nullptr;
    auto system = std::make_shared<InMemoryAudioSystem>(nullptr, [&device] {
        auto engine = std::make_unique<InMemoryAudioOutputEngine>(kDeviceRate);
        device = engine.get();
        return engine;
    });
    SpeechPlayer player(system);
    device->startFreeRunning(256);
    const AudioClip clip = sentence(clipRate, cents);

    // The first clip also starts the device; that is not what is measured.
    runToEnd(player.play(clip));
    if (!waitForSound(*device)) {
        state.SkipWithError("the clip never sounded");
        return;
    }
    runToEnd(player.stop());

    for (auto _ : state) {
        device->clearFirstSound();
        const auto start = Clock::now();
        runToEnd(player.play(clip));
        if (!waitForSound(*device)) {
            state.SkipWithError("the clip never sounded");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*device->firstSoundAt() - start).count());
        runToEnd(player.stop());
    }
    device->stopFreeRunning();
}

void BM_PlayToFirstSample_DeviceRate(benchmark::State &state)
{
    playToFirstSample(state, kDeviceRate, 0.0f);
}
BENCHMARK(BM_PlayToFirstSample_DeviceRate)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PlayToFirstSample_Resampled22050(benchmark::State &state)
{
    playToFirstSample(state, 22050.0, 0.0f);
}
BENCHMARK(BM_PlayToFirstSample_Resampled22050)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PlayToFirstSample_Pitched(benchmark::State &state)
{
    playToFirstSample(state, kDeviceRate, 150.0f);
}
BENCHMARK(BM_PlayToFirstSample_Pitched)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
