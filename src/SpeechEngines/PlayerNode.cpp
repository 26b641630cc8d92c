/*
 * Keeps a queue of pitch-shifted clips that render() drains from the front while the playing flag
 * is set. One mutex guards queue, flag and pitch. Completion callbacks run with it released, so
 * they may call back into the node.
 */
#include "SpeechEngines/PlayerNode.h"

#include "SpeechEngines/PitchShifter.h"

#include <algorithm>

namespace kolu {

struct PlayerNode::Entry {
    Entry(std::vector<float> samples, double sampleRate, float cents, std::function<void()> done)
        : audio(std::move(samples), sampleRate, cents)
        , playedBack(std::move(done))
    {
    }
    PitchShifter audio; // a plain copy at 0 cents
    std::function<void()> playedBack;
};

PlayerNode::PlayerNode(double sampleRate)
    : m_sampleRate(sampleRate)
{
}

// Defaulted here, where Entry is complete. Clips still queued are dropped without their callbacks;
// only stop() and render() run those.
PlayerNode::~PlayerNode() = default;

void PlayerNode::setPitch(float cents)
{
    std::lock_guard lock(m_mutex);
    m_pitch = cents;
}

void PlayerNode::schedule(std::vector<float> samples, std::function<void()> playedBack)
{
    float cents;
    {
        std::lock_guard lock(m_mutex);
        cents = m_pitch;
    }
    // The stretcher is built here, on the scheduling thread, so that the
    // audio thread only ever pulls blocks through it.
    auto entry = std::make_unique<Entry>(std::move(samples), m_sampleRate, cents, std::move(playedBack));
    // Locked anew after the slow construction, so with concurrent callers the queue order is the
    // order of arrival here.
    std::lock_guard lock(m_mutex);
    m_entries.push_back(std::move(entry));
}

void PlayerNode::play()
{
    std::lock_guard lock(m_mutex);
    m_playing = true;
}

void PlayerNode::stop()
{
    std::deque<std::unique_ptr<Entry>> abandoned;
    {
        std::lock_guard lock(m_mutex);
        m_playing = false;
        // Swapping empties the queue under the lock while the entries outlive it for their
        // callbacks.
        abandoned.swap(m_entries);
    }
    for (const auto &entry : abandoned)
        if (entry->playedBack)
            entry->playedBack();
}

bool PlayerNode::isPlaying() const
{
    std::lock_guard lock(m_mutex);
    return m_playing;
}

qsizetype PlayerNode::queuedFrames() const
{
    std::lock_guard lock(m_mutex);
    qsizetype total = 0;
    for (const auto &entry : m_entries)
        total += entry->audio.remaining();
    return total;
}

qsizetype PlayerNode::render(float *out, qsizetype frames)
{
    // A negative count becomes zero, keeping the fill range below valid.
    frames = std::max<qsizetype>(frames, 0);
    std::vector<std::unique_ptr<Entry>> finished; // allocates only when a buffer ends
    qsizetype written = 0;
    {
        std::lock_guard lock(m_mutex);
        // One call can span clips: for 480 frames, a head with 100 left gives 100, the next gives
        // 380 and stays queued if it has more.
        while (m_playing && !m_entries.empty()) {
            Entry &head = *m_entries.front();
            written += head.audio.read(out + written, frames - written);
            if (head.audio.remaining() > 0)
                break;
            finished.push_back(std::move(m_entries.front()));
            m_entries.pop_front();
        }
    }
    std::fill(out + written, out + frames, 0.0f);
    for (const auto &entry : finished)
        if (entry->playedBack)
            entry->playedBack();
    return written;
}

} // namespace kolu
