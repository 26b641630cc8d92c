#pragma once

#include "Base/Error.h"

#include <QString>

namespace kolu {

// What the Listener and the Speaker refuse; the description is the sentence
// shown when an engine cannot be built from a pack.
class SpeechEngineError : public Error {
public:
    enum class Kind {
        WrongPack, // the pack is of another kind or engine, has no folder, or names an unknown model
        NoVoice,   // the voice pack lacks the voice
        NotLoaded, // used before load()
    };

    [[nodiscard]] static SpeechEngineError wrongPack(const QString &packId, const QString &expected);
    [[nodiscard]] static SpeechEngineError noVoice(const QString &voice);
    [[nodiscard]] static SpeechEngineError notLoaded();

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QString &packId() const { return m_packId; }
    [[nodiscard]] const QString &expected() const { return m_expected; }
    [[nodiscard]] const QString &voice() const { return m_voice; }

    // Same case and payload.
    bool operator==(const SpeechEngineError &other) const;

private:
    SpeechEngineError(Kind kind, QString description);

    Kind m_kind;
    QString m_packId;
    QString m_expected;
    QString m_voice;
};

} // namespace kolu
