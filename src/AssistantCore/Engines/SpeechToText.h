#pragma once

#include "Engines/AudioClip.h"
#include "Engines/ModelEngine.h"

namespace kolu {

// The Listener.
class SpeechToText : public ModelEngine {
public:
    // The transcript of a clip of any sample rate, possibly empty; may throw.
    virtual QCoro::Task<QString> transcribe(AudioClip clip) = 0;
};

} // namespace kolu
