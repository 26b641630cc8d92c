#pragma once

#include "Engines/TextToSpeech.h"
#include "Models/ModelPack.h"

#include <QString>

#include <memory>

namespace kolu {

class EspeakSynthesizer;

// The Speaker: one sentence of speakable text becomes a clip, on the machine,
// with a voice of an installed Speaker pack (espeak-ng under the pack's
// settings). Built cheaply; load() does the heavy work.
class KokoroVoice : public TextToSpeech {
public:
    // The manifest engine that selects this Speaker.
    static const QString engineName; // "sonvale-kokoro"

    // Throws SpeechEngineError::wrongPack unless the pack is a tts pack of
    // this engine with a folder. Loads nothing.
    explicit KokoroVoice(const ModelPack &pack);
    ~KokoroVoice() override;

    [[nodiscard]] const ModelManifest &manifest() const override { return m_manifest; }
    // The manifest's voice, else the package's default voice.
    [[nodiscard]] const QString &voice() const { return m_voice; }

    // Loads the voice and speaks one warm-up sentence, so that a voice that
    // cannot speak fails here and not at the first answer.
    QCoro::Task<> load() override;
    // Keeps everything: the voice goes with the engine object.
    QCoro::Task<> unload() override;
    // Only the prosody's speed acts here; the clip carries the whole prosody
    // for the player (pitch, pause) and the caller (gain).
    QCoro::Task<AudioClip> synthesize(QString text, Prosody prosody) override;
    // The package's phonemes of a text (IPA).
    QCoro::Task<QString> phonemes(QString text);

private:
    ModelManifest m_manifest;
    QString m_voice;
    // Shared with the worker calls, which may outlive this object.
    std::shared_ptr<EspeakSynthesizer> m_manager;
};

} // namespace kolu
