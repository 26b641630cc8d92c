/*
 * Plays scheduled buffers by pulling them from a PlayerNode on whichever thread renders: the
 * caller of render() or the free-running thread. Both go through renderInto(), which gives silence
 * until start() succeeds and notes when sound first appears. The running and refusal flags are
 * atomics, so a start or a configuration change can come from another thread while a block
 * renders.
 */
#include "SpeechEngines/InMemoryAudioOutputEngine.h"

#include "Base/Error.h"

#include <algorithm>

namespace kolu {

InMemoryAudioOutputEngine::InMemoryAudioOutputEngine(double sampleRate)
    : m_sampleRate(sampleRate)
    , m_node(sampleRate)
{
}

InMemoryAudioOutputEngine::~InMemoryAudioOutputEngine()
{
    stopFreeRunning();
}

void InMemoryAudioOutputEngine::prepare()
{
    ++m_prepares;
}

bool InMemoryAudioOutputEngine::isRunning() const
{
    return m_running.load();
}

void InMemoryAudioOutputEngine::start()
{
    ++m_startAttempts;
    if (m_deviceLost.load() || m_alwaysRefuse.load())
        throw Error(QStringLiteral("The sound output could not be started."));
    // Takes one refusal per call, even with concurrent starts: a failed exchange reloads left and
    // tries again. After refuseStarts(2), two calls see 2 and 1 and throw, and the third sees 0
    // and starts.
    int left = m_refusals.load();
    while (left > 0 && !m_refusals.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0)
        throw Error(QStringLiteral("The sound output could not be started."));
    m_running.store(true);
}

void InMemoryAudioOutputEngine::setPitch(float cents)
{
    m_node.setPitch(cents);
}

void InMemoryAudioOutputEngine::scheduleBuffer(std::vector<float> samples, std::function<void()> playedBack)
{
    m_node.schedule(std::move(samples), std::move(playedBack));
}

bool InMemoryAudioOutputEngine::isNodePlaying() const
{
    return m_node.isPlaying();
}

void InMemoryAudioOutputEngine::playNode()
{
    m_node.play();
}

void InMemoryAudioOutputEngine::stopNode()
{
    m_node.stop();
}

void InMemoryAudioOutputEngine::setConfigurationChangeHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_onConfigurationChange = std::move(handler);
}

std::vector<float> InMemoryAudioOutputEngine::render(qsizetype frames)
{
    std::vector<float> out(std::size_t(std::max<qsizetype>(frames, 0)), 0.0f);
    renderInto(out.data(), qsizetype(out.size()));
    return out;
}

void InMemoryAudioOutputEngine::renderInto(float *out, qsizetype frames)
{
    if (!m_running.load()) {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    // The node renders before the mutex is taken, so a completion may call firstSoundAt() or
    // clearFirstSound() without deadlock.
    const qsizetype fromBuffers = m_node.render(out, frames);
    if (std::find_if(out, out + fromBuffers, [](float s) { return s != 0.0f; }) != out + fromBuffers) {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(m_mutex);
        if (!m_firstSound)
            m_firstSound = now;
    }
}

void InMemoryAudioOutputEngine::startFreeRunning(qsizetype blockFrames)
{
    stopFreeRunning();
    m_freeRunner = std::jthread([this, blockFrames](std::stop_token stop) {
        // At least one frame, as an empty block would never advance the queue.
        std::vector<float> block(std::size_t(std::max<qsizetype>(blockFrames, 1)));
        while (!stop.stop_requested()) {
            renderInto(block.data(), qsizetype(block.size()));
            std::this_thread::yield();
        }
    });
}

void InMemoryAudioOutputEngine::stopFreeRunning()
{
    // Does nothing without a runner, so repeated calls are fine. Must not be called from a
    // completion on the runner thread, which cannot join itself.
    if (m_freeRunner.joinable()) {
        m_freeRunner.request_stop();
        m_freeRunner.join();
    }
}

std::optional<std::chrono::steady_clock::time_point> InMemoryAudioOutputEngine::firstSoundAt() const
{
    std::lock_guard lock(m_mutex);
    return m_firstSound;
}

void InMemoryAudioOutputEngine::clearFirstSound()
{
    std::lock_guard lock(m_mutex);
    m_firstSound.reset();
}

void InMemoryAudioOutputEngine::simulateConfigurationChange(bool deviceLost)
{
    if (deviceLost)
        m_deviceLost.store(true);
    // Both flags change before the handler runs, so a start() inside it already meets the new
    // state.
    m_running.store(false);
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that the handler runs unlocked and may install another one; this mutex is not
        // recursive.
        handler = m_onConfigurationChange;
    }
    if (handler)
        handler();
}

} // namespace kolu
