#pragma once

// The few things the microphone input and the speech player need of the
// platform's audio engine, behind interfaces so that their logic runs on an
// in-memory device in tests and on Qt Multimedia (PulseAudio or PipeWire) in
// the application.

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kolu {

// The capture side: one input device opened at one format.
// Threads: make, prepare, start, stop and isRunning are called by the
// microphone under its own lock; the receiver runs on the device's audio
// thread and must only copy.
class AudioInputEngine {
public:
    virtual ~AudioInputEngine() = default;

    struct Format {
        double sampleRate = 0.0;
        int channels = 0;
    };
    // The format blocks arrive in; a rate of 0 or no channels means there is
    // no usable microphone.
    [[nodiscard]] virtual Format inputFormat() const = 0;

    // Receives every captured block: `frames` interleaved frames of
    // `channels` floats, and the host time (seconds, AudioSystem::hostTime's
    // clock) of its first frame when the device knows it. Set before start().
    using Receiver = std::function<void(const float *interleaved, qsizetype frames, int channels,
                                        std::optional<double> hostTime)>;
    virtual void setReceiver(Receiver receiver) = 0;

    // Allocates what capture needs without starting it.
    virtual void prepare() = 0;
    // Starts capture; throws kolu::Error when the device cannot start.
    virtual void start() = 0;
    // Stops capture; no block is delivered after it returns.
    virtual void stop() = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;

    // Called, from any thread, when the device's configuration changes or the
    // device disappears; the engine may have stopped delivering by then.
    virtual void setConfigurationChangeHandler(std::function<void()> handler) = 0;
};

// The playback side: an output device with one player node that plays mono
// float buffers at outputSampleRate() one after another, through a pitch
// stage, and tells when each buffer's audio has been played.
// Threads: every call comes from the speech player's queue; completions and
// the configuration-change handler may run on any thread.
class AudioOutputEngine {
public:
    virtual ~AudioOutputEngine() = default;

    // The device's rate in Hz; 0 or less when it cannot be read.
    [[nodiscard]] virtual double outputSampleRate() const = 0;

    virtual void prepare() = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;
    // Starts the device; throws kolu::Error when it cannot.
    virtual void start() = 0;

    // Pitch in cents for the buffers handed over from now on; 0 plays them as they are.
    virtual void setPitch(float cents) = 0;
    // Queues a buffer behind those already scheduled. `playedBack` runs once
    // when its last sample has been handed to the output; after stopNode() it
    // may still run for an abandoned buffer, or never.
    virtual void scheduleBuffer(std::vector<float> samples, std::function<void()> playedBack) = 0;
    [[nodiscard]] virtual bool isNodePlaying() const = 0;
    virtual void playNode() = 0;
    // Silences the node at once and abandons every scheduled buffer.
    virtual void stopNode() = 0;

    // Called, from any thread, when the output configuration changes or the
    // device disappears; the engine has stopped by then.
    virtual void setConfigurationChangeHandler(std::function<void()> handler) = 0;
};

// Seconds on the steady clock: the host time of the real devices.
[[nodiscard]] double steadyHostTime();

// Makes the engines and tells the host time. One per application; tests use
// an in-memory one.
class AudioSystem {
public:
    virtual ~AudioSystem() = default;

    // A new engine on the current default input; throws kolu::Error when no
    // input can be opened at all.
    [[nodiscard]] virtual std::unique_ptr<AudioInputEngine> makeInputEngine() = 0;
    // A new engine on the current default output.
    [[nodiscard]] virtual std::unique_ptr<AudioOutputEngine> makeOutputEngine() = 0;
    // Seconds on the monotonic clock that captured blocks are stamped with.
    [[nodiscard]] virtual double hostTime() const = 0;
    // Whether the user lets KOLU record. Desktops without a permission
    // system always allow it.
    [[nodiscard]] virtual bool microphoneAllowed() { return true; }
};

} // namespace kolu
