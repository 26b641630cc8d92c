#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

namespace kolu {

// Shifts the pitch of one buffer without changing its length, in blocks as
// the output is read, so that a long clip costs no more up front than a
// short one. The stretcher's start delay is compensated and its tail is
// flushed: output sample i belongs to input sample i, and exactly as many
// samples come out as went in. 0 cents passes the samples through untouched.
// Not thread-safe: one reader at a time.
class PitchShifter {
public:
    PitchShifter(std::vector<float> input, double sampleRate, float cents);
    ~PitchShifter();
    PitchShifter(const PitchShifter &) = delete;
    PitchShifter &operator=(const PitchShifter &) = delete;

    // Writes the next min(frames, remaining()) samples; returns how many.
    qsizetype read(float *out, qsizetype frames);
    [[nodiscard]] qsizetype remaining() const { return m_total - m_emitted; }

    // The whole buffer shifted at once.
    [[nodiscard]] static std::vector<float> shifted(std::vector<float> input, double sampleRate, float cents);

    // Cents the stretcher is given: a number within two octaves either way.
    [[nodiscard]] static float usableCents(float cents);

private:
    bool feedNextBlock();
    void collect();
    qsizetype takeOutput(float *out, qsizetype frames);

    std::vector<float> m_input;
    qsizetype m_total = 0;
    qsizetype m_consumed = 0;     // input samples handed to the stretcher
    qsizetype m_emitted = 0;      // output samples handed to the reader
    qsizetype m_toDrop = 0;       // start delay still to discard
    qsizetype m_flushLeft = 0;    // silent samples that may still be fed to drain the tail
    std::unique_ptr<RubberBand::RubberBandStretcher> m_stretcher; // none at 0 cents
    std::vector<float> m_block;   // output retrieved but not yet read
    qsizetype m_blockPos = 0;
    std::vector<float> m_zeros;
};

} // namespace kolu
