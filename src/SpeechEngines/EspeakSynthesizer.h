#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <mutex>
#include <optional>

namespace kolu {

// The synthesis side of the on-device speech package: the espeak-ng voices a
// Speaker pack offers. The pack folder's settings file maps each voice name
// of the pack to an espeak-ng voice and sets the rate of speed 1:
//     {"voices": {"en-us": "en-us+klatt2"}, "wordsPerMinute": 175}
// Every call blocks and is meant for a worker thread. espeak-ng is one engine
// per process and not re-entrant, so every call into it, from any instance,
// holds one process-wide lock.
class EspeakSynthesizer {
public:
    static const QString settingsFileName; // "espeak-ng.json"

    struct Synthesis {
        QList<float> samples; // mono, full scale -1..1
        int sampleRate = 0;
    };

    // Reads nothing and cannot fail.
    explicit EspeakSynthesizer(QString folder);

    // The voice of a pack whose manifest names none.
    [[nodiscard]] static QString defaultVoiceName();

    // Reads the settings file, starts espeak-ng when it is not running and
    // loads each voice once, so that a voice that cannot be used fails here.
    // Throws kolu::Error.
    void initialize(const QSet<QString> &voices);

    // Speaks text with a voice of the pack; speed 1 is the pack's rate, other
    // speeds scale it within espeak-ng's range. Throws kolu::Error before
    // initialize() or for a voice the pack lacks.
    [[nodiscard]] Synthesis synthesize(const QString &text, const QString &voice, float speed) const;

    // espeak-ng's phonemes of text in IPA, clauses separated by a space.
    [[nodiscard]] QString phonemes(const QString &text, const QString &voice) const;

private:
    struct Settings {
        QHash<QString, QByteArray> voices; // pack voice name -> espeak-ng voice
        int wordsPerMinute = 0;
    };
    [[nodiscard]] Settings settings() const;
    [[nodiscard]] QByteArray espeakVoice(const Settings &settings, const QString &voice) const;

    QString m_folder;
    mutable std::mutex m_mutex; // guards m_settings
    std::optional<Settings> m_settings;
};

} // namespace kolu
