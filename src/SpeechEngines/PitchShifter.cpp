#include "SpeechEngines/PitchShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>

namespace kolu {
namespace {

using Stretcher = RubberBand::RubberBandStretcher;

constexpr qsizetype kBlock = 1024;
constexpr float kMaxCents = 2400.0f;

// The library is tuned for 8 to 192 kHz; the rate only sizes its windows, so
// an odd device rate is brought into that range rather than refused.
size_t stretcherRate(double sampleRate)
{
    if (!std::isfinite(sampleRate))
        return 48000;
    return size_t(std::clamp(sampleRate, 8000.0, 192000.0));
}

} // namespace

float PitchShifter::usableCents(float cents)
{
    if (!std::isfinite(cents))
        return 0.0f;
    return std::clamp(cents, -kMaxCents, kMaxCents);
}

PitchShifter::PitchShifter(std::vector<float> input, double sampleRate, float cents)
    : m_input(std::move(input))
    , m_total(qsizetype(m_input.size()))
{
    const float usable = usableCents(cents);
    if (usable == 0.0f || m_total == 0)
        return;

    const Stretcher::Options options =
        Stretcher::OptionProcessRealTime | Stretcher::OptionEngineFiner | Stretcher::OptionThreadingNever;
    m_stretcher = std::make_unique<Stretcher>(stretcherRate(sampleRate), 1, options, 1.0,
                                              std::pow(2.0, double(usable) / 1200.0));
    m_stretcher->setMaxProcessSize(kBlock);
    m_zeros.assign(std::size_t(kBlock), 0.0f);
    m_block.reserve(std::size_t(8 * kBlock)); // reading then rarely allocates

    // Silence ahead of the input lets its first sample meet a full analysis
    // window; the stretcher's start delay is then dropped from the output.
    const auto pad = qsizetype(m_stretcher->getPreferredStartPad());
    m_toDrop = qsizetype(m_stretcher->getStartDelay());
    // Enough silence after the input to push its last sample through.
    m_flushLeft = m_toDrop + pad + 4 * kBlock;
    for (qsizetype left = pad; left > 0; left -= kBlock) {
        const float *z = m_zeros.data();
        m_stretcher->process(&z, std::size_t(std::min(left, kBlock)), false);
        collect();
    }
}

PitchShifter::~PitchShifter() = default;

std::vector<float> PitchShifter::shifted(std::vector<float> input, double sampleRate, float cents)
{
    PitchShifter shifter(std::move(input), sampleRate, cents);
    std::vector<float> out(std::size_t(shifter.remaining()));
    shifter.read(out.data(), qsizetype(out.size()));
    return out;
}

qsizetype PitchShifter::read(float *out, qsizetype frames)
{
    const qsizetype wanted = std::clamp<qsizetype>(frames, 0, remaining());
    if (!m_stretcher) {
        std::copy_n(m_input.data() + m_emitted, wanted, out);
        m_emitted += wanted;
        return wanted;
    }

    qsizetype written = 0;
    while (written < wanted) {
        written += takeOutput(out + written, wanted - written);
        if (written < wanted && !feedNextBlock()) {
            // The stretcher gave less than it took: keep the length, in silence.
            std::fill(out + written, out + wanted, 0.0f);
            written = wanted;
        }
    }
    m_emitted += written;
    return written;
}

qsizetype PitchShifter::takeOutput(float *out, qsizetype frames)
{
    const qsizetype n = std::min(frames, qsizetype(m_block.size()) - m_blockPos);
    std::copy_n(m_block.data() + m_blockPos, n, out);
    m_blockPos += n;
    return n;
}

bool PitchShifter::feedNextBlock()
{
    const float *in = nullptr;
    qsizetype n = 0;
    if (m_consumed < m_total) {
        in = m_input.data() + m_consumed;
        n = std::min(kBlock, m_total - m_consumed);
        m_consumed += n;
    } else if (m_flushLeft > 0) {
        in = m_zeros.data();
        n = std::min(kBlock, m_flushLeft);
        m_flushLeft -= n;
    } else {
        return false;
    }
    // Never marked final: the tail is drained with silence instead, which
    // keeps the stretcher's output as long as its input.
    m_stretcher->process(&in, std::size_t(n), false);
    collect();
    return true;
}

void PitchShifter::collect()
{
    if (m_blockPos > 0) {
        m_block.erase(m_block.begin(), m_block.begin() + m_blockPos);
        m_blockPos = 0;
    }
    for (int available = m_stretcher->available(); available > 0; available = m_stretcher->available()) {
        const std::size_t old = m_block.size();
        m_block.resize(old + std::size_t(available));
        float *dest = m_block.data() + old;
        const auto got = qsizetype(m_stretcher->retrieve(&dest, std::size_t(available)));
        m_block.resize(old + std::size_t(got));
        const qsizetype drop = std::min(m_toDrop, got);
        if (drop > 0) {
            m_block.erase(m_block.begin() + qsizetype(old), m_block.begin() + qsizetype(old) + drop);
            m_toDrop -= drop;
        }
        if (got == 0)
            break;
    }
}

} // namespace kolu
