#pragma once

#include "Engines/SpeechToText.h"
#include "Models/ModelPack.h"
#include "SpeechEngines/RecognitionManager.h"

#include <QString>

#include <memory>
#include <optional>

class QThreadPool;

namespace kolu {

// The Listener: a recorded utterance becomes text, on the machine, with the
// model of an installed Listener pack (pocketsphinx under the pack's
// settings). Every clip reaches the model at 16 kHz and at least one second
// long, and each utterance is decoded from a fresh start. Audio heard ahead
// is decoded while the user still speaks; all model work runs in the order
// it was asked for, on one worker thread of its own.
class ParakeetSTT : public SpeechToText {
public:
    // The manifest engine that selects this Listener.
    static const QString engineName; // "sonvale-parakeet"
    static constexpr int modelSampleRate = RecognitionManager::sampleRate;

    // Throws SpeechEngineError::wrongPack unless the pack is an stt pack of
    // this engine with a folder that names a known model. Loads nothing.
    explicit ParakeetSTT(const ModelPack &pack);
    // The same over another recognition manager.
    ParakeetSTT(const ModelPack &pack, std::shared_ptr<RecognitionManager> manager);
    ~ParakeetSTT() override;

    // The model version a pack's model name selects: any letter case of "v2",
    // "v3", "ultra", "phonon2", "bark3" or "bark3-clean"; no name is "v3";
    // anything else is none.
    [[nodiscard]] static std::optional<RecognitionManager::ModelVersion> version(const std::optional<QString> &name);

    [[nodiscard]] const ModelManifest &manifest() const override { return m_manifest; }
    [[nodiscard]] const QString &directory() const { return m_directory; }
    [[nodiscard]] RecognitionManager::ModelVersion modelVersion() const { return m_version; }

    // Loads the model, then decodes one second of silence; a warm-up that
    // fails does not fail the load.
    QCoro::Task<> load() override;
    // The manager lets its models go.
    QCoro::Task<> unload() override;
    // "" for a clip shorter than 0.1 s at 16 kHz, which never reaches the
    // model; otherwise the model's text, trimmed.
    QCoro::Task<QString> transcribe(AudioClip clip) override;
    // Hands the audio to the model's worker; a failure there only means the
    // clip is decoded whole later.
    void hearAhead(const QList<float> &samples, bool startsUtterance) override;

private:
    std::shared_ptr<RecognitionManager> m_manager; // shared with worker calls that may outlive this object
    ModelManifest m_manifest;
    QString m_directory;
    RecognitionManager::ModelVersion m_version;
    std::unique_ptr<QThreadPool> m_worker; // one thread: the model's calls in order
};

} // namespace kolu
