#pragma once

// What the microphone tests share: an in-memory input the test feeds by hand,
// a clock the test moves, and readers for the event stream.

#include "SpeechEngines/InMemoryAudioInputEngine.h"
#include "SpeechEngines/InMemoryAudioSystem.h"
#include "SpeechEngines/MicrophoneVoiceInput.h"

#include "ManualClock.h"
#include "SignalMeasures.h"
#include "TestAsync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kolu::testing {

// A short name per event: "started level audio level:0 utterance". Without
// `withLevels` only the final level 0 is listed, and no audio handed on
// during the press, for tests whose ticks are not the point.
inline std::string describeEvents(const std::vector<VoiceInputEvent> &events, bool withLevels = true)
{
    namespace Ev = VoiceInputEvents;
    std::string out;
    for (const auto &event : events) {
        const auto *level = std::get_if<Ev::Level>(&event);
        if (!withLevels && ((level && level->value != 0.0f) || std::holds_alternative<Ev::Audio>(event)))
            continue;
        if (!out.empty())
            out += ' ';
        if (std::holds_alternative<Ev::SpeechStarted>(event))
            out += "started";
        else if (std::holds_alternative<Ev::SpeechDiscarded>(event))
            out += "discarded";
        else if (std::holds_alternative<Ev::Utterance>(event))
            out += "utterance";
        else if (std::holds_alternative<Ev::Audio>(event))
            out += "audio";
        else if (level)
            out += level->value == 0.0f ? "level:0" : "level";
    }
    return out;
}

class MicrophoneFixture : public ::testing::Test {
protected:
    using Format = AudioInputEngine::Format;

    void TearDown() override
    {
        mic.reset();
        // A cancelled ticker or loop leaves its sleep on the next loop turn; the clock must outlive it.
        EXPECT_TRUE(spinUntil([this] { return clock.sleepers == 0; }));
    }

    // A microphone on the fixture's device and clock.
    std::unique_ptr<MicrophoneVoiceInput> makeMicrophone(MicrophoneVoiceInput::DetectorFactory factory = {})
    {
        return std::make_unique<MicrophoneVoiceInput>(
            system, std::move(factory),
            MicrophoneVoiceInput::Clock{
                [this] { return double(clock.now.count()) / 1000.0; },
                [this](std::chrono::milliseconds duration, std::stop_token token) {
                    ++sleepCalls;
                    return clock.sleep(duration, token);
                },
            });
    }

    // The engine the microphone built last; it must still exist.
    InMemoryAudioInputEngine &engine()
    {
        if (engines.empty() || !counters.back()->alive)
            throw std::logic_error("the test uses an engine that no longer exists");
        return *engines.back();
    }

    // Delivers `count` frames from frame `first` on (frames counted from host
    // time 0), in blocks of `block` frames (10 ms by default) stamped with
    // their own times. `value(channel, frame)` gives each sample, so audio
    // delivered in pieces stays one continuous signal. `startTime` stamps the
    // first block in place of the first frame's own time.
    void deliverFrames(qsizetype first, qsizetype count, const std::function<float(int, qsizetype)> &value,
                       qsizetype block = 0, std::optional<double> startTime = std::nullopt)
    {
        const Format format = engine().inputFormat();
        if (block <= 0)
            block = qsizetype(format.sampleRate / 100);
        for (qsizetype at = 0; at < count; at += block) {
            const qsizetype n = std::min(block, count - at);
            std::vector<float> interleaved(size_t(n * format.channels));
            for (qsizetype f = 0; f < n; ++f) {
                for (int c = 0; c < format.channels; ++c)
                    interleaved[size_t(f * format.channels + c)] = value(c, first + at + f);
            }
            engine().deliver(interleaved, startTime ? *startTime + double(at) / format.sampleRate
                                                    : double(first + at) / format.sampleRate);
        }
    }

    // `seconds` of audio from host time `start` on; see deliverFrames.
    void deliver(double start, double seconds, const std::function<float(int, qsizetype)> &value, qsizetype block = 0)
    {
        const double rate = engine().inputFormat().sampleRate;
        deliverFrames(qsizetype(std::llround(start * rate)), qsizetype(std::llround(seconds * rate)), value, block, start);
    }

    void deliverTone(double start, double seconds, double frequency = 440.0)
    {
        const double rate = engine().inputFormat().sampleRate;
        deliver(start, seconds, [=](int, qsizetype i) { return sineSample(frequency, rate, double(i)); });
    }

    // The next event, or none once `timeout` has passed; the timeout only
    // turns a missing event into a failure instead of a hang.
    std::optional<VoiceInputEvent> nextEvent(std::chrono::milliseconds timeout = std::chrono::milliseconds(kHangLimitMs))
    {
        return nextWithin(mic->events(), timeout);
    }

    // Every event already delivered.
    std::vector<VoiceInputEvent> takeEvents()
    {
        std::vector<VoiceInputEvent> out;
        while (auto event = nextEvent(std::chrono::milliseconds(0)))
            out.push_back(std::move(*event));
        return out;
    }

    Format nextFormat{48000.0, 1};
    std::vector<InMemoryAudioInputEngine *> engines; // only the last one is alive
    std::vector<std::shared_ptr<const InMemoryAudioInputEngine::Counters>> counters; // of every build
    std::shared_ptr<InMemoryAudioSystem> system = std::make_shared<InMemoryAudioSystem>(
        [this]() -> std::unique_ptr<AudioInputEngine> {
            auto made = std::make_unique<InMemoryAudioInputEngine>(nextFormat);
            engines.push_back(made.get());
            counters.push_back(made->counters());
            return made;
        },
        nullptr);
    ManualClock clock;
    int sleepCalls = 0;
    std::unique_ptr<MicrophoneVoiceInput> mic = makeMicrophone();
};

} // namespace kolu::testing
