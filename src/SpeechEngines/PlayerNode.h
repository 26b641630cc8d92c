#pragma once

#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kolu {

class PitchShifter;

// The player node of both output engines: mono buffers played one after
// another, each at the pitch that was set when it was scheduled, each
// telling when its last sample has been rendered.
// Thread-safe: the player's queue schedules and stops while the device's
// audio thread renders.
class PlayerNode {
public:
    explicit PlayerNode(double sampleRate);
    ~PlayerNode();
    PlayerNode(const PlayerNode &) = delete;
    PlayerNode &operator=(const PlayerNode &) = delete;

    // Pitch in cents for buffers scheduled from now on.
    void setPitch(float cents);
    // Queues a buffer. `playedBack` runs once, on the rendering thread, after
    // the render that handed out its last sample (at once for an empty buffer
    // once it is reached), or from stop() when the buffer is abandoned.
    void schedule(std::vector<float> samples, std::function<void()> playedBack);

    void play();
    // Silences the node and abandons every buffer; their completions run
    // before it returns, on the caller's thread.
    void stop();
    [[nodiscard]] bool isPlaying() const;
    // Samples still to be rendered.
    [[nodiscard]] qsizetype queuedFrames() const;

    // Fills `out` with the next `frames` samples: the buffers' audio while
    // playing, silence after it and while stopped. Returns how many came
    // from buffers. Completions run after the node's lock is released.
    qsizetype render(float *out, qsizetype frames);

private:
    struct Entry;

    double m_sampleRate;
    mutable std::mutex m_mutex;
    float m_pitch = 0.0f; // guarded by m_mutex, like everything below
    bool m_playing = false;
    std::deque<std::unique_ptr<Entry>> m_entries;
};

} // namespace kolu
