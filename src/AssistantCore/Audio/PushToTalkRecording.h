#pragma once

#include <QtGlobal>

#include <optional>
#include <vector>

namespace kolu {

// The samples of one push-to-talk press: everything from the first block
// until a short tail after the release, capped at a maximum length. Times
// are seconds on one monotonic clock chosen by the caller.
//
// Storage for the whole maximum is reserved up front and kept by reset(), so
// appending never allocates: the audio callback appends on its real-time
// thread. A copy is a full value with its own reserved storage.
class PushToTalkRecording {
public:
    // sampleRate × maxDuration is the cap in samples; a product that is not
    // finite and positive caps the recording at nothing.
    PushToTalkRecording(double sampleRate, double tail, double maxDuration);
    PushToTalkRecording(const PushToTalkRecording &other);
    PushToTalkRecording &operator=(const PushToTalkRecording &other);
    PushToTalkRecording(PushToTalkRecording &&) noexcept = default;
    PushToTalkRecording &operator=(PushToTalkRecording &&) noexcept = default;

    // A contiguous block whose first sample was captured at `time`.
    void append(const float *samples, qsizetype count, double time);
    void append(const std::vector<float> &samples, double time);

    // Only the first call after construction or reset() counts.
    void release(double time);
    // Forgets the press but keeps the settings and the reserved storage.
    void reset();

    [[nodiscard]] double sampleRate() const { return m_sampleRate; }
    [[nodiscard]] double tail() const { return m_tail; }
    [[nodiscard]] double maxDuration() const { return m_maxDuration; }
    [[nodiscard]] const std::vector<float> &samples() const { return m_samples; }
    [[nodiscard]] std::optional<double> firstSampleTime() const { return m_firstSampleTime; }
    [[nodiscard]] std::optional<double> releaseTime() const { return m_releaseTime; }
    // The audio has reached the release time plus the tail; nothing more is kept.
    [[nodiscard]] bool isComplete() const { return m_isComplete; }
    [[nodiscard]] double duration() const;

private:
    double m_sampleRate;
    double m_tail;
    double m_maxDuration;
    std::vector<float> m_samples;
    std::optional<double> m_firstSampleTime;
    std::optional<double> m_releaseTime;
    bool m_isComplete = false;
    std::optional<double> m_audioEnd; // latest end of any block seen, stored or not
    qsizetype m_maxSamples;
};

} // namespace kolu
