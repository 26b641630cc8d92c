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
// 16 kHz mono audio of a push-to-talk press while it is still being
// recorded, in order; the press's Utterance begins with all of it. The first
// piece of a press says so.
struct Audio {
    QList<float> samples;
    bool startsUtterance = false;
    bool operator==(const Audio &) const = default;
};
struct SpeechStarted {
    bool operator==(const SpeechStarted &) const = default;
};
struct SpeechDiscarded {
    bool operator==(const SpeechDiscarded &) const = default;
};
} // namespace VoiceInputEvents

using VoiceInputEvent = std::variant<VoiceInputEvents::Utterance, VoiceInputEvents::Audio, VoiceInputEvents::Level,
                                     VoiceInputEvents::SpeechStarted, VoiceInputEvents::SpeechDiscarded>;

} // namespace kolu
