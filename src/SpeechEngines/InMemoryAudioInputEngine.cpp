/*
 * Passes blocks from the caller straight to the stored receiver, with one recursive mutex guarding
 * both callbacks and the running, refusing and lost flags. A receiver must be set and start() must
 * succeed before deliver() hands anything on. Call counts sit in a shared block of atomics, so
 * they can still be read after the engine is gone.
 */
#include "SpeechEngines/InMemoryAudioInputEngine.h"

#include "Base/Error.h"

namespace kolu {

InMemoryAudioInputEngine::InMemoryAudioInputEngine(Format format)
    : m_format(format)
{
}

InMemoryAudioInputEngine::~InMemoryAudioInputEngine()
{
    m_counters->alive = false;
}

void InMemoryAudioInputEngine::setReceiver(Receiver receiver)
{
    std::lock_guard lock(m_mutex);
    m_receiver = std::move(receiver);
}

void InMemoryAudioInputEngine::prepare()
{
    ++m_counters->prepares;
}

void InMemoryAudioInputEngine::start()
{
    std::lock_guard lock(m_mutex);
    // Thrown before anything changes, so a refused start neither sets m_running nor counts in
    // starts.
    if (m_refusesStart || m_lost)
        throw Error(QStringLiteral("The test microphone refused to start."));
    m_running = true;
    ++m_counters->starts;
}

void InMemoryAudioInputEngine::stop()
{
    std::lock_guard lock(m_mutex);
    m_running = false;
    ++m_counters->stops;
}

bool InMemoryAudioInputEngine::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

void InMemoryAudioInputEngine::setConfigurationChangeHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    m_configurationChanged = std::move(handler);
}

bool InMemoryAudioInputEngine::deliver(const std::vector<float> &interleaved, std::optional<double> hostTime)
{
    std::lock_guard lock(m_mutex);
    if (!m_running || !m_receiver || m_format.channels < 1)
        return false;
    // Integer division drops a trailing partial frame: 5 samples in 2 channels give 2 frames. The
    // receiver may call back into this engine on the same thread, since the mutex is recursive.
    const auto frames = qsizetype(interleaved.size()) / m_format.channels;
    m_receiver(interleaved.data(), frames, m_format.channels, hostTime);
    return true;
}

void InMemoryAudioInputEngine::setRefusesStart(bool refuses)
{
    std::lock_guard lock(m_mutex);
    m_refusesStart = refuses;
}

void InMemoryAudioInputEngine::changeConfiguration(bool deviceLost)
{
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        if (deviceLost) {
            // Nothing resets this flag, so later starts throw even after setRefusesStart(false).
            m_lost = true;
            m_running = false;
        }
        handler = m_configurationChanged;
    }
    // Outside the lock, as a real device's notice comes from its own thread.
    if (handler)
        handler();
}

} // namespace kolu
