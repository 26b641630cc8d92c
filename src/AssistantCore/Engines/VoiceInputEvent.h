#pragma once

#include "Engines/AudioClip.h"

#include <variant>

namespace kolu {

// What a voice input reports.
namespace VoiceInputEvents {
struct Utterance { // one finished utterance, 16 kHz mono
    AudioClip clip;
    bool operator==(const Utterance &) const = default;
};
struct Level { // current input level, nominally 0..1 (receivers clamp)
    float value = 0.0f;
    bool operator==(const Level &) const = default;
};
struct SpeechStarted {
    bool operator==(const SpeechStarted &) const = default;
};
struct SpeechDiscarded {
    bool operator==(const SpeechDiscarded &) const = default;
};
} // namespace VoiceInputEvents

using VoiceInputEvent = std::variant<VoiceInputEvents::Utterance, VoiceInputEvents::Level,
                                     VoiceInputEvents::SpeechStarted, VoiceInputEvents::SpeechDiscarded>;

} // namespace kolu
