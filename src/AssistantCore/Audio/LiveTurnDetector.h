#pragma once

#include <QtGlobal>

#include <optional>
#include <span>
#include <vector>

namespace kolu {

// Finds where a spoken turn begins and ends in live listening, from fixed-size
// slices of 16 kHz audio that each carry a voice-activity speech probability.
// Holds no clock: time is counted in slices. A value type; the live-listening
// loop owns one per listening period.
class LiveTurnDetector {
public:
    static constexpr double sampleRate = 16000.0;
    static constexpr qsizetype sliceSamples = 4096; // 256 ms
    static constexpr int endSilenceSlices = 3;      // consecutive quiet slices that end a turn
    static constexpr int minSpeechSlices = 2;       // fewer speech slices: discarded, not finished

    // Cases in this order: finished (carrying the turn's samples), started, discarded.
    struct Event {
        enum class Kind { Finished, Started, Discarded };

        Kind kind = Kind::Started;
        std::vector<float> samples; // the whole turn for Finished; empty otherwise

        [[nodiscard]] static Event finished(std::vector<float> samples)
        {
            return Event{Kind::Finished, std::move(samples)};
        }
        [[nodiscard]] static Event started() { return Event{Kind::Started, {}}; }
        [[nodiscard]] static Event discarded() { return Event{Kind::Discarded, {}}; }

        bool operator==(const Event &) const = default;
    };

    // maxSlices = max(2, trunc(maxDuration × 16000) ÷ 4096); a duration that is
    // not a number counts as zero and one too large for an integer is clamped.
    explicit LiveTurnDetector(double maxDuration);

    // One slice (the caller feeds sliceSamples samples; the length is not
    // checked) and its speech probability. A NaN probability counts as quiet.
    [[nodiscard]] std::optional<Event> add(std::span<const float> slice, float speechProbability);

    // Forgets the pre-roll and any open turn without an event; settings stay.
    void reset();

    [[nodiscard]] float startThreshold() const { return m_startThreshold; }
    void setStartThreshold(float probability) { m_startThreshold = probability; }
    [[nodiscard]] float continueThreshold() const { return m_continueThreshold; }
    void setContinueThreshold(float probability) { m_continueThreshold = probability; }
    [[nodiscard]] qsizetype maxSlices() const { return m_maxSlices; }

    // Read-only views of the internal state.
    [[nodiscard]] const std::vector<float> &previous() const { return m_previous; }
    [[nodiscard]] const std::vector<float> &turn() const { return m_turn; }
    [[nodiscard]] bool isSpeaking() const { return m_speaking; }
    [[nodiscard]] qsizetype speechSlices() const { return m_speechSlices; }
    [[nodiscard]] qsizetype quietSlices() const { return m_quietSlices; }

private:
    std::optional<Event> endTurn();

    float m_startThreshold = 0.5f;
    float m_continueThreshold = 0.35f;
    qsizetype m_maxSlices;
    std::vector<float> m_previous; // the last slice seen while idle: the pre-roll
    std::vector<float> m_turn;     // the open turn's samples, pre-roll included
    bool m_speaking = false;
    qsizetype m_speechSlices = 0;
    qsizetype m_quietSlices = 0;
};

} // namespace kolu
