#pragma once

#include "Engines/VoiceInput.h"
#include "SpeechEngines/AudioDevice.h"
#include "SpeechEngines/VoiceInputError.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kolu {

class SileroSpeechDetector;

// How long the steps of the last push-to-talk capture took, in seconds.
struct CaptureTiming {
    double keyDownToFirstSample = 0.0; // NaN when no sample arrived
    double engineStart = 0.0;
    double keyUpToUtterance = 0.0;     // until the clip was at 16 kHz
    double utteranceDuration = 0.0;    // of the 16 kHz clip
};

// The microphone: push-to-talk capture or hands-free live listening on the
// default input, delivered as 16 kHz mono utterances on one event stream that
// never ends. The two ways of listening exclude each other.
//
// The engine is built and prepared ahead of use and only started at key
// down or when live listening starts. Two locks: the object lock over the engine, key state, timing and
// tasks, and a capture lock over the buffers the audio callback fills. The
// callback takes only the capture lock and never allocates; whoever needs
// both takes the object lock first, and neither is held across a suspension.
class MicrophoneVoiceInput final : public VoiceInput {
public:
    // 16 kHz: the rate of every utterance that leaves the microphone.
    static constexpr double captureSampleRate = 16000.0;

    // The monotonic clock and the sleep behind the level ticker, the key-up
    // wait and the live-listening loop, so tests can drive them by hand. Empty members mean the
    // steady clock and the event loop's cancellable sleep.
    struct Clock {
        std::function<double()> now; // seconds
        std::function<QCoro::Task<>(std::chrono::milliseconds, std::stop_token)> sleep;
    };

    // Makes the voice-activity detector the first time live listening starts;
    // may throw, and is tried again at the next start when it does. Any thread.
    using DetectorFactory = std::function<std::shared_ptr<SileroSpeechDetector>()>;

    // The clock also paces the live-listening loop. Without a detector
    // factory live listening cannot start.
    explicit MicrophoneVoiceInput(std::shared_ptr<AudioSystem> system, DetectorFactory makeDetector = {},
                                  Clock clock = {});
    ~MicrophoneVoiceInput() override;
    MicrophoneVoiceInput(const MicrophoneVoiceInput &) = delete;
    MicrophoneVoiceInput &operator=(const MicrophoneVoiceInput &) = delete;

    [[nodiscard]] AsyncStream<VoiceInputEvent> &events() override { return m_events; }
    // Throws VoiceInputError: microphoneDenied without access, noMicrophone
    // without a usable input. Reuses a built engine unless it went stale.
    QCoro::Task<> prepare() override;
    // Never throws; failures are logged and leave lastError().
    QCoro::Task<> pushToTalk(bool isDown) override;
    // Starting throws VoiceInputError (microphoneDenied, noSpeechDetector,
    // noMicrophone), what the detector factory throws, or the device's start
    // error; it returns once listening runs, and does nothing while it already
    // runs or the talk key is held. Stopping never throws.
    QCoro::Task<> listenLive(bool enabled) override;
    // Ends live listening first, then gives up the engine.
    QCoro::Task<> stop() override;

    [[nodiscard]] std::optional<CaptureTiming> lastTiming() const;
    [[nodiscard]] bool isCapturing() const;
    // noMicrophone after a key down could not open the microphone or the
    // device went away during a press; cleared by the next successful key down.
    [[nodiscard]] std::optional<VoiceInputError> lastError() const;

private:
    struct Core;
    AsyncStream<VoiceInputEvent> m_events;
    std::shared_ptr<Core> m_core; // a key up in progress keeps it; the level ticker only looks in
};

} // namespace kolu
