/*
 * Collects blocks into storage reserved at construction and decides when a press is over. Blocks
 * are kept whole until the release, then trimmed at the release time plus the tail. Completion can
 * come from either side: from a block that reaches the cutoff, or from the release itself when the
 * audio is already past it.
 */
#include "Audio/PushToTalkRecording.h"

#include <algorithm>
#include <cmath>

namespace kolu {
namespace {

qsizetype capacityFor(double sampleRate, double maxDuration)
{
    const double product = sampleRate * maxDuration;
    // Rejecting NaN, infinity and anything below one sample also keeps negative values out of the
    // conversion.
    if (!std::isfinite(product) || product < 1.0)
        return 0;
    return qsizetype(product); // toward zero
}

} // namespace

PushToTalkRecording::PushToTalkRecording(double sampleRate, double tail, double maxDuration)
    : m_sampleRate(sampleRate)
    , m_tail(tail)
    , m_maxDuration(maxDuration)
    , m_maxSamples(capacityFor(sampleRate, maxDuration))
{
    m_samples.reserve(size_t(m_maxSamples));
}

PushToTalkRecording::PushToTalkRecording(const PushToTalkRecording &other)
    : m_sampleRate(other.m_sampleRate)
    , m_tail(other.m_tail)
    , m_maxDuration(other.m_maxDuration)
    , m_firstSampleTime(other.m_firstSampleTime)
    , m_releaseTime(other.m_releaseTime)
    , m_isComplete(other.m_isComplete)
    , m_audioEnd(other.m_audioEnd)
    , m_maxSamples(other.m_maxSamples)
{
    // A plain vector copy would drop the reservation the no-allocation promise needs.
    m_samples.reserve(size_t(m_maxSamples));
    // Fits within the reservation just made, so the buffer stays at full capacity.
    m_samples.assign(other.m_samples.begin(), other.m_samples.end());
}

PushToTalkRecording &PushToTalkRecording::operator=(const PushToTalkRecording &other)
{
    if (this != &other) {
        // Copying first and then moving hands over the copy's fully reserved buffer.
        PushToTalkRecording copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void PushToTalkRecording::append(const float *samples, qsizetype count, double time)
{
    if (m_isComplete || count <= 0 || !samples)
        return;
    if (!m_firstSampleTime)
        m_firstSampleTime = time;
    const double end = time + double(count) / m_sampleRate;
    // The maximum keeps a late, older block from moving the end backwards.
    m_audioEnd = m_audioEnd ? std::max(*m_audioEnd, end) : end;

    qsizetype take = count;
    if (m_releaseTime) {
        const double cutoff = *m_releaseTime + m_tail;
        // At 16000 Hz with a release at 2.0 and a tail of 0.25, a block of 1600 samples at 2.2
        // keeps 800; it ends at 2.3, so the recording completes.
        const double keep = std::round(m_sampleRate * (cutoff - time)); // halves away from zero
        take = keep > 0.0 ? (keep < double(count) ? qsizetype(keep) : count) : 0;
        // Judged on the block's time, stored or not, so a full recording still completes.
        if (end >= cutoff)
            m_isComplete = true;
    }

    // `room` reaches zero at the cap, and an insert never exceeds the reserved capacity.
    const qsizetype room = m_maxSamples - qsizetype(m_samples.size());
    const qsizetype stored = std::min(room, take);
    if (stored < 1)
        return;
    m_samples.insert(m_samples.end(), samples, samples + stored);
}

void PushToTalkRecording::append(const std::vector<float> &samples, double time)
{
    append(samples.data(), qsizetype(samples.size()), time);
}

void PushToTalkRecording::release(double time)
{
    if (m_releaseTime)
        return;
    m_releaseTime = time;
    // Blocks may already cover the tail when the release is reported; no later block is then
    // needed to complete. Samples stored beyond the cutoff stay.
    if (m_audioEnd && *m_audioEnd >= time + m_tail)
        m_isComplete = true;
}

void PushToTalkRecording::reset()
{
    m_samples.clear(); // keeps the capacity
    m_firstSampleTime.reset();
    m_releaseTime.reset();
    m_audioEnd.reset();
    m_isComplete = false;
}

double PushToTalkRecording::duration() const
{
    return m_sampleRate > 0.0 ? double(m_samples.size()) / m_sampleRate : 0.0;
}

} // namespace kolu
