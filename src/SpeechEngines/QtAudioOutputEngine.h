#pragma once

#include "SpeechEngines/AudioDevice.h"

#include <QThread>

#include <memory>

namespace kolu {

// The output engine on Qt Multimedia: the default output device, played in
// pull mode from a thread of its own whose event loop runs the sink, so that
// a busy main thread never starves the device. The sink asks for samples and
// the player node renders them, converted to whatever format the device takes.
// A sink that fails, or a default output that changes or vanishes, stops the
// engine and calls the configuration-change handler; start() then opens the
// default output anew.
// Construct it on the main thread, which owns Qt Multimedia's device list.
class QtAudioOutputEngine : public AudioOutputEngine {
public:
    QtAudioOutputEngine();
    ~QtAudioOutputEngine() override;

    // The default output's preferred rate as read at construction; 0 when
    // there was none. The device is then opened at 48 kHz, the player's rate
    // for an unreadable one.
    [[nodiscard]] double outputSampleRate() const override;
    void prepare() override;
    [[nodiscard]] bool isRunning() const override;
    // Opens the current default output; throws kolu::Error when there is
    // none, it refuses the format, or it does not start within two seconds.
    void start() override;
    void setPitch(float cents) override;
    void scheduleBuffer(std::vector<float> samples, std::function<void()> playedBack) override;
    [[nodiscard]] bool isNodePlaying() const override;
    void playNode() override;
    void stopNode() override;
    void setConfigurationChangeHandler(std::function<void()> handler) override;

    struct Shared;

private:
    double m_deviceRate;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_context; // lives on m_thread
};

} // namespace kolu
