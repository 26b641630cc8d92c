#pragma once

#include "SpeechEngines/AudioDevice.h"

namespace kolu {

// The desktop's sound server (PulseAudio or PipeWire) through Qt Multimedia.
class QtAudioSystem : public AudioSystem {
public:
    [[nodiscard]] std::unique_ptr<AudioInputEngine> makeInputEngine() override;
    [[nodiscard]] std::unique_ptr<AudioOutputEngine> makeOutputEngine() override;
    [[nodiscard]] double hostTime() const override { return steadyHostTime(); }
};

} // namespace kolu
