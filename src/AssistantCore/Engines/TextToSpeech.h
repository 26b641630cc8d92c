#pragma once

#include "Engines/AudioClip.h"
#include "Engines/ModelEngine.h"

namespace kolu {

// The Speaker.
class TextToSpeech : public ModelEngine {
public:
    // One sentence voiced with the prosody's speed; the clip carries the prosody.
    virtual QCoro::Task<AudioClip> synthesize(QString text, Prosody prosody) = 0;
};

} // namespace kolu
