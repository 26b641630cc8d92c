#pragma once

#include "Engines/AudioClip.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace kolu {

class TextToSpeech;

// How one sentence of an answer or a narration becomes audio: the same text
// rules and voice shaping for every road that speaks.
namespace SentenceVoice {

inline constexpr int fadeMs = 5;

// The sentence with typographic punctuation made plain and then written out
// the way it is read aloud; empty when nothing in it can be spoken.
[[nodiscard]] QString speakable(const QString &sentence);

// Voices a line that is already speakable with the prosody planned for it,
// its gain applied with a short fade. Synthesis errors propagate.
QCoro::Task<AudioClip> synthesize(QString speakable, std::shared_ptr<TextToSpeech> tts);

} // namespace SentenceVoice
} // namespace kolu
