#pragma once

#include "Engines/AudioOutput.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QThreadPool;

namespace kolu {

class AudioSystem;

// The application's audio output: plays synthesized clips strictly one after
// another on the output engine, each at the pitch of its prosody and followed
// by its pause, tells each caller when its clip starts, and publishes the
// loudness of what is sounding for the orb.
//
// All playback state lives on one serial queue, "speech-player"; the
// engine's completions, its configuration-change notices, the start retries
// and the pauses only hand work to it, and a generation number raised on
// every hand-off, stop and restart makes a late notice do nothing.
// Gain is not applied here: callers scale the samples first.
// Destroy it on another thread than its queue (onStart and onClipFinished
// run on the queue).
class SpeechPlayer : public AudioOutput {
public:
    struct ClipReport {
        double duration = 0.0; // the clip's own duration, seconds
        double elapsed = 0.0;  // from its (last) start to its played-back notice, seconds
        int restarts = 0;      // restarts after the output's configuration changed

        bool operator==(const ClipReport &) const = default;
    };

    // Makes the output engine at once (prepared, not started). The clock of
    // `system` times the output level and the reports.
    explicit SpeechPlayer(std::shared_ptr<AudioSystem> system,
                          std::function<void(ClipReport)> onClipFinished = {});
    ~SpeechPlayer() override;
    SpeechPlayer(const SpeechPlayer &) = delete;
    SpeechPlayer &operator=(const SpeechPlayer &) = delete;

    QCoro::Task<> play(AudioClip clip) override;
    // Returns once the clip is prepared and queued. onStart runs once: on the
    // queue when the clip's audio is handed to the output, or when the clip
    // is given up because the output never starts; on the calling task
    // before this returns when the clip has nothing to play. Never for a clip
    // that stop() removes, nor for one whose preparation was still running
    // when a later stop() came: that clip is dropped unheard.
    QCoro::Task<> play(AudioClip clip, std::function<void()> onStart) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> waitUntilFinished() override;
    // Asks the queue; not from onStart or onClipFinished.
    [[nodiscard]] bool isPlaying() const override;
    [[nodiscard]] float outputLevel() const override;
    // `handler` is called on the queue each time a clip is given up because
    // the output would not start; an empty one stops the calls, and once this
    // returns no call is running.
    void setFailureHandler(std::function<void()> handler);

    // "No sound output is available." once a clip was given up because the
    // output would not start; none again once a clip starts. Any thread.
    [[nodiscard]] std::optional<QString> lastError() const;
    // The rate every clip is brought to before it is played.
    [[nodiscard]] double playbackSampleRate() const;

    // The workers long clips are prepared on, apart from the global pool so
    // that a clip never waits behind synthesis. Tests hold them back.
    static QThreadPool &preparationPool();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace kolu
