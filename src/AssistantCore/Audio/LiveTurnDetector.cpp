/*
 * Runs a two-state machine over audio slices. While idle it keeps just the latest slice; a
 * probability at the start threshold opens a turn with that slice in front. An open turn grows
 * with each slice until enough quiet ones follow each other or the length limit is reached, and
 * then it is reported and all turn state is cleared.
 */
#include "Audio/LiveTurnDetector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kolu {
namespace {

qsizetype slicesFor(double maxDuration)
{
    // 10 s is 160000 samples, which makes 39 whole slices.
    const double product = std::trunc(maxDuration * LiveTurnDetector::sampleRate);
    // NaN and negatives give the minimum; the bound keeps the conversion defined.
    constexpr double largest = double(std::numeric_limits<qsizetype>::max() / 2);
    const qsizetype samples = product > 0.0 ? qsizetype(std::min(product, largest)) : 0;
    return std::max<qsizetype>(2, samples / LiveTurnDetector::sliceSamples);
}

} // namespace

LiveTurnDetector::LiveTurnDetector(double maxDuration)
    : m_maxSlices(slicesFor(maxDuration))
{
}

std::optional<LiveTurnDetector::Event> LiveTurnDetector::add(std::span<const float> slice,
                                                             float speechProbability)
{
    // Comparisons with NaN are false, so a NaN probability is a quiet slice.
    if (!m_speaking) {
        if (speechProbability >= m_startThreshold) {
            // The pre-roll goes in first, so a soft onset just before the threshold was crossed is
            // kept. It also counts towards the length limit.
            m_turn = std::move(m_previous);
            m_turn.insert(m_turn.end(), slice.begin(), slice.end());
            m_previous.clear();
            m_speaking = true;
            m_speechSlices = 1;
            m_quietSlices = 0;
            return Event::started();
        }
        m_previous.assign(slice.begin(), slice.end());
        return std::nullopt;
    }

    m_turn.insert(m_turn.end(), slice.begin(), slice.end());
    // Whole slices only, so a short odd slice never tips the limit early.
    const bool full = qsizetype(m_turn.size()) / sliceSamples >= m_maxSlices;
    if (speechProbability >= m_continueThreshold) {
        ++m_speechSlices;
        m_quietSlices = 0;
    } else {
        // Quiet slices are already in the turn by now, so a finished turn includes its closing
        // silence.
        ++m_quietSlices;
        if (m_quietSlices >= endSilenceSlices)
            return endTurn();
    }
    if (full)
        return endTurn();
    return std::nullopt;
}

void LiveTurnDetector::reset()
{
    m_previous.clear();
    m_turn.clear();
    m_speaking = false;
    m_speechSlices = 0;
    m_quietSlices = 0;
}

std::optional<LiveTurnDetector::Event> LiveTurnDetector::endTurn()
{
    std::vector<float> samples = std::move(m_turn);
    // Has to be read before the reset, which zeroes the count.
    const bool isSpeech = m_speechSlices >= minSpeechSlices;
    reset();
    if (isSpeech)
        return Event::finished(std::move(samples));
    return Event::discarded();
}

} // namespace kolu
