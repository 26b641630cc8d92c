#pragma once

#include "SpeechEngines/AudioDevice.h"
#include "SpeechEngines/PlayerNode.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace kolu {

// An output device without hardware, for tests and benchmarks. The test
// pulls what the device would play with render(); a benchmark lets the
// device pull by itself with startFreeRunning(). Knobs make it refuse to
// start and simulate a configuration change or a lost device.
class InMemoryAudioOutputEngine : public AudioOutputEngine {
public:
    explicit InMemoryAudioOutputEngine(double sampleRate = 48000.0);
    ~InMemoryAudioOutputEngine() override;

    [[nodiscard]] double outputSampleRate() const override { return m_sampleRate; }
    void prepare() override;
    [[nodiscard]] bool isRunning() const override;
    // Throws kolu::Error while refusing (see below).
    void start() override;
    void setPitch(float cents) override;
    void scheduleBuffer(std::vector<float> samples, std::function<void()> playedBack) override;
    [[nodiscard]] bool isNodePlaying() const override;
    void playNode() override;
    void stopNode() override;
    void setConfigurationChangeHandler(std::function<void()> handler) override;

    // The next `frames` samples the device plays: silence while the engine
    // is stopped (the node then keeps its place). Completions of buffers that
    // end here run on the calling thread before it returns.
    std::vector<float> render(qsizetype frames);
    // Samples scheduled and not yet rendered.
    [[nodiscard]] qsizetype queuedFrames() const { return m_node.queuedFrames(); }

    // A thread of the device's own renders blocks of `blockFrames` back to
    // back, as fast as it can, discarding them. Not with render().
    void startFreeRunning(qsizetype blockFrames);
    void stopFreeRunning();

    // When the first sample that is not silence was handed out since
    // construction or clearFirstSound().
    [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> firstSoundAt() const;
    void clearFirstSound();

    // The next `count` calls of start() fail.
    void refuseStarts(int count) { m_refusals.store(count); }
    // Every start() fails while set.
    void setRefusingStarts(bool refusing) { m_alwaysRefuse.store(refusing); }
    [[nodiscard]] int startAttempts() const { return m_startAttempts.load(); }
    [[nodiscard]] int prepareCount() const { return m_prepares.load(); }

    // The output changed under the engine: it stops, then the handler runs on
    // the calling thread. With deviceLost every start() fails until
    // restoreDevice().
    void simulateConfigurationChange(bool deviceLost = false);
    void restoreDevice() { m_deviceLost.store(false); }

private:
    void renderInto(float *out, qsizetype frames);

    const double m_sampleRate;
    PlayerNode m_node;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_refusals{0};
    std::atomic<bool> m_alwaysRefuse{false};
    std::atomic<bool> m_deviceLost{false};
    std::atomic<int> m_startAttempts{0};
    std::atomic<int> m_prepares{0};

    mutable std::mutex m_mutex; // guards the handler and the first-sound time
    std::function<void()> m_onConfigurationChange;
    std::optional<std::chrono::steady_clock::time_point> m_firstSound;

    std::jthread m_freeRunner;
};

} // namespace kolu
