/*
 * Builds each refusal through a factory that composes its sentence and then fills only the fields
 * that belong to its kind, so the others stay empty.
 */
#include "SpeechEngines/SpeechEngineError.h"

namespace kolu {

SpeechEngineError::SpeechEngineError(Kind kind, QString description)
    : Error(std::move(description)), m_kind(kind)
{
}

SpeechEngineError SpeechEngineError::wrongPack(const QString &packId, const QString &expected)
{
    // With packId "a" and expected "voice" this reads "Pack a is not a voice pack."
    SpeechEngineError e(Kind::WrongPack, QStringLiteral("Pack ") + packId + QStringLiteral(" is not a ") + expected
                                             + QStringLiteral(" pack."));
    e.m_packId = packId;
    e.m_expected = expected;
    return e;
}

SpeechEngineError SpeechEngineError::noVoice(const QString &voice)
{
    SpeechEngineError e(Kind::NoVoice,
                        QStringLiteral("The voice ") + voice + QStringLiteral(" is not in this voice pack."));
    e.m_voice = voice;
    return e;
}

SpeechEngineError SpeechEngineError::notLoaded()
{
    return SpeechEngineError(Kind::NotLoaded, QStringLiteral("The voice is not loaded yet."));
}

bool SpeechEngineError::operator==(const SpeechEngineError &other) const
{
    // The description is left out because the factories derive it wholly from the kind and these
    // fields.
    return m_kind == other.m_kind && m_packId == other.m_packId && m_expected == other.m_expected
        && m_voice == other.m_voice;
}

} // namespace kolu
