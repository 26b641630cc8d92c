#pragma once

#include "SpeechEngines/RecognitionManager.h"

#include <QString>

#include <memory>
#include <mutex>

struct ps_decoder_s;

namespace kolu {

// Recognition with pocketsphinx. A Listener pack folder names the system
// model in its settings file; relative paths lie inside the pack folder:
//     {"acousticModel": "/usr/share/pocketsphinx/model/en-us/en-us",
//      "languageModel": "/usr/share/pocketsphinx/model/en-us/en-us.lm.bin",
//      "dictionary": "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"}
// Every model version of a pack selects that one model.
class PocketsphinxRecognizer : public RecognitionManager {
public:
    static const QString settingsFileName; // "pocketsphinx.json"

    // Holds no model; cheap.
    PocketsphinxRecognizer();
    ~PocketsphinxRecognizer() override;

    void load(const QString &folder, ModelVersion version) override;
    [[nodiscard]] QString transcribe(const QList<float> &samples) override;
    void cleanup() override;

private:
    struct DecoderRelease {
        void operator()(ps_decoder_s *decoder) const;
    };
    using Decoder = std::unique_ptr<ps_decoder_s, DecoderRelease>;

    std::mutex m_mutex; // one utterance at a time; guards m_decoder
    Decoder m_decoder;
};

} // namespace kolu
