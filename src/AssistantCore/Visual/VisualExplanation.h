#pragma once

#include "Concurrency/AsyncStream.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>

namespace kolu {

class AudioOutput;
class TextToSpeech;

// One drawn explanation as the conversation pipeline drives it: parses the
// Thinker's stroke script as it streams, voices the narration in order and
// plays the drawing against it. Main thread only.
class VisualExplanation {
public:
    enum class Outcome {
        Shown,    // the drawing and its narration played (or were stopped)
        Fallback, // the text held nothing drawable; answer in speech instead
    };

    virtual ~VisualExplanation() = default;

    // Reads the script to its end and returns once the narration has been
    // heard or the explanation was stopped. Stopping the token stops the
    // explanation and throws CancellationError; a failing stream stops it and
    // rethrows the stream's error.
    virtual QCoro::Task<Outcome> generate(AsyncStream<QString> script, std::stop_token token) = 0;
    // Immediate; stops playback and wakes a running generate().
    virtual void stop() = 0;

    // The narration sentences so far that are not empty, joined with spaces.
    [[nodiscard]] virtual QString narration() const = 0;
    // Everything the Thinker has written so far, as received.
    [[nodiscard]] virtual QString script() const = 0;

    // Called on the main thread when parsing yields new events and whenever a
    // narration sentence starts to sound.
    std::function<void()> onProgress;
    // Called with a narration sentence's index when its audio really starts,
    // just before onProgress.
    std::function<void(int)> onStepStarted;
};

// Makes the explainer of one drawn answer from the current Speaker (may be
// null), the output and the narration time per word of unvoiced sentences.
using VisualExplanationFactory = std::function<std::shared_ptr<VisualExplanation>(
    std::shared_ptr<TextToSpeech> tts, std::shared_ptr<AudioOutput> output, double silentSecondsPerWord)>;

} // namespace kolu
