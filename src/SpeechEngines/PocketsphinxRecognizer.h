#pragma once

#include "SpeechEngines/RecognitionManager.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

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
    void hearAhead(const QList<float> &samples, bool startsUtterance) override;
    void cleanup() override;

    // How many samples of the last transcript had been decoded ahead.
    [[nodiscard]] size_t heardAheadOfLastTranscript() const;

private:
    struct DecoderRelease {
        void operator()(ps_decoder_s *decoder) const;
    };
    using Decoder = std::unique_ptr<ps_decoder_s, DecoderRelease>;

    // All with m_mutex held.
    void startUtterance();
    void process(const qint16 *pcm, size_t count);
    [[nodiscard]] QString finishUtterance();
    [[noreturn]] void abandonDecoder();

    mutable std::mutex m_mutex; // one utterance at a time; guards everything below
    Decoder m_decoder;
    // The cepstral mean the model starts from, restored for every utterance
    // so that none is heard differently for what came before it.
    std::vector<float> m_normaliserStart;
    bool m_inUtterance = false;
    std::vector<qint16> m_heardAhead; // since the open utterance started
    size_t m_lastHeardAhead = 0;
};

} // namespace kolu
