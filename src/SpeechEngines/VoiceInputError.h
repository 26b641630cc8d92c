/*
 * Makes a microphone failure a throwable value whose kind alone decides its text, its equality and
 * its hash. The named factories and the explicit constructor build the same object.
 */
#pragma once

#include "Base/Error.h"

#include <QHashFunctions>

namespace kolu {

// Why the microphone cannot listen. The description is also the sentence
// spoken to the user.
class VoiceInputError : public Error, public SpokenFailure {
public:
    enum class Kind {
        MicrophoneDenied,
        NoMicrophone,
        NoSpeechDetector,
    };

    explicit VoiceInputError(Kind kind);

    [[nodiscard]] static VoiceInputError microphoneDenied() { return VoiceInputError(Kind::MicrophoneDenied); }
    [[nodiscard]] static VoiceInputError noMicrophone() { return VoiceInputError(Kind::NoMicrophone); }
    [[nodiscard]] static VoiceInputError noSpeechDetector() { return VoiceInputError(Kind::NoSpeechDetector); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString spokenMessage() const override { return description(); }

    bool operator==(const VoiceInputError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// Hashes just what operator== compares, so equal errors share a bucket.
inline size_t qHash(const VoiceInputError &error, size_t seed = 0)
{
    // The leading :: is needed: inside kolu this function hides Qt's overload for int.
    return ::qHash(int(error.kind()), seed);
}

} // namespace kolu
