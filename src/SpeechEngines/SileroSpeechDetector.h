#pragma once

#include "SpeechEngines/VoiceActivityModel.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace kolu {

// Scores consecutive 256 ms slices of 16 kHz audio with a speech probability
// for live listening, carrying the model's streaming state between slices.
// Calls are serialised: at most one scoring touches the state at a time.
class SileroSpeechDetector {
public:
    // The detector's file inside a pack folder.
    static const QString fileName; // "silero-vad-unified-256ms-v6.2.1.mlmodelc"
    // Samples in every slice the microphone scores.
    static constexpr qsizetype sliceLength = 4096;

    // Loads the model that the file at `modelFile` describes; throws kolu::Error
    // when it cannot.
    explicit SileroSpeechDetector(const QString &modelFile);
    // Around a model already made (tests).
    explicit SileroSpeechDetector(std::shared_ptr<const VoiceActivityModel> model);
    ~SileroSpeechDetector();

    // The detector file of the first pack folder, in name order, that holds one.
    [[nodiscard]] static std::optional<QString> locate(const QString &modelsFolder);

    // The speech probability of the next slice; throws when it cannot be
    // scored, leaving the state as it was.
    QCoro::Task<float> probability(QList<float> slice);
    // The next slice starts a new stream.
    QCoro::Task<> reset();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace kolu
