#pragma once

#include "Engines/AudioClip.h"
#include "Engines/ModelEngine.h"

namespace kolu {

// The Listener.
class SpeechToText : public ModelEngine {
public:
    // The transcript of a clip of any sample rate, possibly empty; may throw.
    virtual QCoro::Task<QString> transcribe(AudioClip clip) = 0;
    // 16 kHz audio of an utterance still being recorded, in order; the first
    // piece of an utterance starts it. A Listener may decode it ahead, so
    // that transcribing a clip that begins with exactly this audio has less
    // left to do. Returns at once and never throws; the transcript is the
    // same either way.
    virtual void hearAhead(const QList<float> &samples, bool startsUtterance)
    {
        Q_UNUSED(samples);
        Q_UNUSED(startsUtterance);
    }
};

} // namespace kolu
