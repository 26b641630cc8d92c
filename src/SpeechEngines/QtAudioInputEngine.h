#pragma once

#include "SpeechEngines/AudioDevice.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>

#include <atomic>
#include <memory>
#include <vector>

class QAudioSource;
class QIODevice;
class QMediaDevices;
class QObject;
class QThread;

namespace kolu {

// The default input as it is when the engine is made, through Qt
// Multimedia (PulseAudio or PipeWire), in float at the device's own rate and
// channel count. Capture runs in push mode on the engine's own thread, which
// is also where the receiver and the configuration-change handler are
// called; the other calls hop to it and wait.
class QtAudioInputEngine : public AudioInputEngine {
public:
    QtAudioInputEngine();
    ~QtAudioInputEngine() override;
    QtAudioInputEngine(const QtAudioInputEngine &) = delete;
    QtAudioInputEngine &operator=(const QtAudioInputEngine &) = delete;

    // Rate 0 and no channels without a device or a float or 16-bit format.
    [[nodiscard]] Format inputFormat() const override;
    void setReceiver(Receiver receiver) override;
    void prepare() override;
    // Throws kolu::Error when there is no device or it reports an error at once.
    void start() override;
    void stop() override;
    [[nodiscard]] bool isRunning() const override { return m_running.load(); }
    // Called once, when the source fails with an I/O or fatal error, when
    // the device leaves the system's inputs, or when the default input changes.
    void setConfigurationChangeHandler(std::function<void()> handler) override;

private:
    template<typename F>
    void onAudioThread(F &&work);
    // The rest run on the audio thread.
    void ensureSource();
    void readAvailable();
    void sourceStateChanged();
    void inputsChanged();
    void configurationChanged();

    const QAudioDevice m_device;
    const QAudioFormat m_format; // invalid when the device cannot give float or 16-bit samples
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<QObject> m_context; // lives on m_thread; parent of the Qt objects below
    QMediaDevices *m_devices = nullptr;
    QAudioSource *m_source = nullptr;
    QIODevice *m_io = nullptr;
    Receiver m_receiver;
    std::function<void()> m_configurationChanged;
    QByteArray m_pending;        // bytes of a frame split across reads
    std::vector<float> m_floats; // the block handed to the receiver
    bool m_changeReported = false;
    std::atomic<bool> m_running{false};
};

} // namespace kolu
