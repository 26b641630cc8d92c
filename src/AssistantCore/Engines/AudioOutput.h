#pragma once

#include "Engines/AudioClip.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace kolu {

// The player of synthesized speech. Clips are heard in the order given, each once.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Queues the clip and returns without waiting for it to be heard.
    virtual QCoro::Task<> play(AudioClip clip) = 0;
    // As play(clip); onStart runs once when the clip begins to sound (on any
    // thread). The default calls it once play(clip) has returned.
    virtual QCoro::Task<> play(AudioClip clip, std::function<void()> onStart);
    // Silences the output, drops every queued clip (their onStart never runs)
    // and releases waitUntilFinished().
    virtual QCoro::Task<> stop() = 0;
    // Returns when nothing is queued or sounding, at once when idle.
    virtual QCoro::Task<> waitUntilFinished() = 0;
    // True while a clip sounds or waits in the queue.
    [[nodiscard]] virtual bool isPlaying() const = 0;
    // Loudness of what sounds now; 0 when silent or not measured.
    [[nodiscard]] virtual float outputLevel() const { return 0.0f; }
};

// Silences the output in a task of its own that keeps it alive until stop()
// returns; nothing waits for it, and a failure is logged under `what`.
void stopInBackground(std::shared_ptr<AudioOutput> output, const char *what);

} // namespace kolu
