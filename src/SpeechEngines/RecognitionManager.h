#pragma once

#include <QList>
#include <QString>

namespace kolu {

// The recognition side of the on-device speech package, as the Listener uses
// it. Every call blocks and is meant for a worker thread; an implementation
// serialises its own calls, so any thread may call at any time.
class RecognitionManager {
public:
    // The model versions a Listener pack may name.
    enum class ModelVersion { V2, V3, Ultra, Phonon2, Bark3, Bark3Clean };

    // The only sample rate transcribe() accepts.
    static constexpr int sampleRate = 16000;

    virtual ~RecognitionManager() = default;

    // Reads the model files that the pack folder names for the version and
    // makes them the models in use. Throws kolu::Error; the models in use
    // then stay as they were.
    virtual void load(const QString &folder, ModelVersion version) = 0;

    // The text of 16 kHz mono samples, decoded as one utterance from a fresh
    // start: nothing of an earlier utterance's decoding carries over. Throws
    // kolu::Error when no model is loaded or decoding fails.
    [[nodiscard]] virtual QString transcribe(const QList<float> &samples) = 0;

    // Decodes 16 kHz samples of an utterance still being recorded, after
    // those heard ahead since the last start. transcribe() of samples that
    // begin with exactly everything heard ahead since then finishes that
    // decoding; any other samples are decoded from scratch, and the result
    // is the same either way. Throws kolu::Error like transcribe().
    virtual void hearAhead(const QList<float> &samples, bool startsUtterance)
    {
        Q_UNUSED(samples);
        Q_UNUSED(startsUtterance);
    }

    // Releases the models; transcribe() fails until the next load().
    virtual void cleanup() = 0;
};

} // namespace kolu
