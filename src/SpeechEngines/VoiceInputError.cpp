/*
 * Picks the sentence for a failure kind and hands it to the Error base at construction.
 */
#include "SpeechEngines/VoiceInputError.h"

namespace kolu {
namespace {

QString descriptionOf(VoiceInputError::Kind kind)
{
    switch (kind) {
    case VoiceInputError::Kind::MicrophoneDenied:
        return QStringLiteral("Microphone access is off. Allow it in your desktop's privacy settings.");
    case VoiceInputError::Kind::NoMicrophone:
        return QStringLiteral("No microphone is connected.");
    case VoiceInputError::Kind::NoSpeechDetector:
        return QStringLiteral("The voice activity model is missing from the listening pack. Run kestrune --prepare on it.");
    }
    // Without a default label compilers can warn when a new kind has no sentence; a value outside
    // the enum gets a null string.
    return {};
}

} // namespace

VoiceInputError::VoiceInputError(Kind kind)
    : Error(descriptionOf(kind)), m_kind(kind)
{
}

} // namespace kolu
