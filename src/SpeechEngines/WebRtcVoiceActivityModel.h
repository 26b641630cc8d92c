#pragma once

#include "SpeechEngines/VoiceActivityModel.h"

#include <QList>
#include <QString>

namespace kolu {

// Voice activity from WebRTC's voice detection (libwebrtc-audio-processing)
// on 10 ms frames of 160 samples. A slice's raw score is the share of its
// whole frames judged voiced; the probability rises to a higher share at
// once and falls towards a lower one by `release`, so a pause between words
// does not end speech at once:
//     p = share >= previous ? share : previous * release + share * (1 - release)
// The settings file is JSON of ours, every key optional:
//     {"likelihood": "low", "release": 0.5, "warmUpMs": 300}
// likelihood: "veryLow", "low", "moderate" or "high" (higher flags more
// frames as voiced, noise included); release: 0..1; warmUpMs: 0..2000.
//
// The state is a value: the smoothed probability and the last warmUpMs of
// audio. Each slice runs a fresh detector over that audio (at the start of a
// stream, over the slice's own opening) and then the slice,
// so scoring never mutates shared state, a failure leaves the caller's state
// valid, and one state scored twice gives one answer.
class WebRtcVoiceActivityModel : public VoiceActivityModel {
public:
    enum class Likelihood { VeryLow, Low, Moderate, High };
    struct Settings {
        Likelihood likelihood = Likelihood::Low;
        float release = 0.5f;
        int warmUpMs = 300;
        bool operator==(const Settings &) const = default;
    };

    struct StreamState {
        float smoothed = 0.0f;
        QList<float> history; // the last warmUpMs of audio, whole frames
    };

    static constexpr int sampleRate = 16000;
    static constexpr int frameLength = 160;

    // With the default settings.
    WebRtcVoiceActivityModel();
    explicit WebRtcVoiceActivityModel(Settings settings);
    // Reads the settings file; throws kolu::Error naming it when it is missing,
    // not a regular file, not JSON or holds a value out of range.
    [[nodiscard]] static Settings readSettings(const QString &file);

    [[nodiscard]] const Settings &settings() const { return m_settings; }
    [[nodiscard]] State freshState() const override;
    [[nodiscard]] std::pair<float, State> score(std::span<const float> slice, const State &state) const override;

private:
    Settings m_settings;
};

} // namespace kolu
