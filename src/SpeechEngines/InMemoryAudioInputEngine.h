#pragma once

#include "SpeechEngines/AudioDevice.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kolu {

// A microphone without hardware: the test hands over each block itself, on
// its own thread, and can refuse a start or pull the device away.
class InMemoryAudioInputEngine : public AudioInputEngine {
public:
    // What happened to one engine; outlives it, so a test can still check
    // that a replaced engine was stopped.
    struct Counters {
        std::atomic<int> prepares{0};
        std::atomic<int> starts{0}; // successful ones
        std::atomic<int> stops{0};
        std::atomic<bool> alive{true}; // false once the engine is destroyed
    };

    explicit InMemoryAudioInputEngine(Format format = {48000.0, 1});
    ~InMemoryAudioInputEngine() override;

    [[nodiscard]] Format inputFormat() const override { return m_format; }
    void setReceiver(Receiver receiver) override;
    void prepare() override;
    // Throws kolu::Error when refusing starts or after the device was lost.
    void start() override;
    void stop() override;
    [[nodiscard]] bool isRunning() const override;
    void setConfigurationChangeHandler(std::function<void()> handler) override;

    // Calls the receiver with `interleaved` (whole frames of the format's
    // channels) on the calling thread, only while running; false when the
    // block was not delivered.
    bool deliver(const std::vector<float> &interleaved, std::optional<double> hostTime = std::nullopt);

    void setRefusesStart(bool refuses);
    // Fires the configuration-change handler. A lost device also stops
    // delivering and never starts again, like an unplugged headset.
    void changeConfiguration(bool deviceLost = false);

    [[nodiscard]] std::shared_ptr<const Counters> counters() const { return m_counters; }

private:
    const Format m_format;
    std::shared_ptr<Counters> m_counters = std::make_shared<Counters>();
    // Held while the receiver runs, so no block arrives after stop() returns.
    mutable std::recursive_mutex m_mutex;
    Receiver m_receiver;
    std::function<void()> m_configurationChanged;
    bool m_running = false;
    bool m_refusesStart = false;
    bool m_lost = false;
};

} // namespace kolu
