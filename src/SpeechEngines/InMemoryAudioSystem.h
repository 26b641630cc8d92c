#pragma once

#include "SpeechEngines/AudioDevice.h"

#include <atomic>
#include <functional>

namespace kolu {

// An audio system without hardware: tests and benchmarks say how engines are
// made and move the host clock themselves.
class InMemoryAudioSystem : public AudioSystem {
public:
    using InputFactory = std::function<std::unique_ptr<AudioInputEngine>()>;
    using OutputFactory = std::function<std::unique_ptr<AudioOutputEngine>()>;

    InMemoryAudioSystem(InputFactory makeInput, OutputFactory makeOutput);

    // Throws kolu::Error when no input factory was given.
    [[nodiscard]] std::unique_ptr<AudioInputEngine> makeInputEngine() override;
    // Throws kolu::Error when no output factory was given.
    [[nodiscard]] std::unique_ptr<AudioOutputEngine> makeOutputEngine() override;

    [[nodiscard]] double hostTime() const override { return m_now.load(); }
    void setHostTime(double seconds) { m_now.store(seconds); }
    void advance(double seconds) { m_now.store(m_now.load() + seconds); }

    [[nodiscard]] bool microphoneAllowed() override { return m_allowed.load(); }
    void setMicrophoneAllowed(bool allowed) { m_allowed.store(allowed); }

private:
    InputFactory m_makeInput;
    OutputFactory m_makeOutput;
    std::atomic<double> m_now{0.0};
    std::atomic<bool> m_allowed{true};
};

} // namespace kolu
