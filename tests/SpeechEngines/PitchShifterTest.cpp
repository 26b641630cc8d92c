/*
 * Checks PitchShifter on generated tones, both through the one-call shifted() and through
 * block-wise read(). Pitch is measured by counting rising zero crossings, and timing by finding
 * where a burst becomes audible. The output must have the length of the input, stay aligned with
 * it, and not depend on how it is read.
 */
#include "SpeechEngines/PitchShifter.h"

#include "SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kolu;
using kolu::testing::risingCrossingsPerSecond;
using kolu::testing::sine;

namespace {

// First and last sample whose 2 ms neighbourhood carries a tenth of the tone's power.
std::pair<std::size_t, std::size_t> audibleSpan(const std::vector<float> &s, double rate)
{
    // At 48 kHz the window is 96 samples and moves on by 48, so the edges are found to within
    // about a millisecond. The rate must give at least 2 samples here, or the step w / 2 would be
    // zero and the loop would not end.
    const auto w = std::size_t(rate * 0.002);
    std::size_t first = s.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i + w <= s.size(); i += w / 2) {
        double sum = 0.0;
        for (std::size_t j = i; j < i + w; ++j)
            sum += double(s[j]) * s[j];
        // 0.125 is the mean square of a sine of amplitude 0.5 (0.5 * 0.5 / 2), so a window counts
        // from 0.0125 upwards. If none does, the result is {size, 0}, with first beyond last.
        if (sum / double(w) > 0.1 * 0.125) {
            first = std::min(first, i);
            last = std::max(last, i + w);
        }
    }
    return {first, last};
}

} // namespace

TEST(PitchShifter, ShiftsTheMeasuredPitchAndKeepsTheLength)
{
    struct Case {
        double rate;
        float cents;
        double ratio;
    };
    // The ratio is 2 to the power cents / 1200: 700 cents give about 1.498, and -300 cents about
    // 0.841.
    const Case cases[] = {
        {48000, 1200, 2.0}, {48000, -1200, 0.5}, {48000, 700, std::pow(2.0, 7.0 / 12.0)},
        {16000, 1200, 2.0}, {22050, -300, std::pow(2.0, -3.0 / 12.0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cents << " cents at " << c.rate << " Hz");
        const std::vector<float> in = sine(440.0, 0.6, c.rate);
        const std::vector<float> out = PitchShifter::shifted(in, c.rate, c.cents);
        ASSERT_EQ(out.size(), in.size());
        // Only the stretch from 0.1 s to 0.5 s is measured, which keeps the onset and the end of
        // the tone out of the count.
        const auto from = std::size_t(c.rate * 0.1);
        const auto to = std::size_t(c.rate * 0.5);
        const double before = risingCrossingsPerSecond(in, from, to, c.rate);
        const double after = risingCrossingsPerSecond(out, from, to, c.rate);
        EXPECT_NEAR(after / before, c.ratio, 0.03 * c.ratio);
    }
}

TEST(PitchShifter, ZeroCentsOrAnUnusableValueIsAnExactPassThrough)
{
    const std::vector<float> in = sine(300.0, 0.05, 48000);
    for (float cents : {0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(cents);
        EXPECT_EQ(PitchShifter::shifted(in, 48000, cents), in);
    }
    EXPECT_TRUE(PitchShifter::shifted({}, 48000, 500).empty());
}

// The start delay is compensated: a tone burst comes out where it went in,
// and its end is flushed out rather than cut off.
TEST(PitchShifter, OutputStaysAlignedWithTheInput)
{
    const double rate = 48000;
    std::vector<float> in(std::size_t(rate * 0.1), 0.0f);
    const std::vector<float> burst = sine(440.0, 0.3, rate);
    in.insert(in.end(), burst.begin(), burst.end());
    in.resize(in.size() + std::size_t(rate * 0.1), 0.0f);

    // The burst lies between two silences of 0.1 s, so its start and end could move either way and
    // still be seen.
    const auto [inFirst, inLast] = audibleSpan(in, rate);
    for (float cents : {200.0f, -500.0f}) {
        SCOPED_TRACE(cents);
        const std::vector<float> out = PitchShifter::shifted(in, rate, cents);
        ASSERT_EQ(out.size(), in.size());
        const auto [outFirst, outLast] = audibleSpan(out, rate);
        // 6 ms are 288 samples at 48 kHz, which is six steps of the search in audibleSpan.
        const double tolerance = rate * 0.006;
        EXPECT_NEAR(double(outFirst), double(inFirst), tolerance);
        EXPECT_NEAR(double(outLast), double(inLast), tolerance);
    }
}

// The player reads in whatever blocks the device asks for; the result must
// not depend on them, and reading past the end gives nothing more.
TEST(PitchShifter, ReadingInAnyBlockSizeGivesTheSameSamples)
{
    const double rate = 16000;
    const std::vector<float> in = sine(500.0, 0.4, rate);
    const std::vector<float> whole = PitchShifter::shifted(in, rate, 300);

    // The sizes cover single samples, an odd size that does not line up with round internal
    // blocks, and one large read.
    for (qsizetype block : {1, 77, 480, 5000}) {
        SCOPED_TRACE(block);
        PitchShifter shifter(in, rate, 300);
        std::vector<float> pieces;
        std::vector<float> buffer(static_cast<std::size_t>(block));
        while (shifter.remaining() > 0) {
            const qsizetype n = shifter.read(buffer.data(), block);
            // Without this check a read that returned nothing while samples remained would loop
            // for ever.
            ASSERT_GT(n, 0);
            pieces.insert(pieces.end(), buffer.begin(), buffer.begin() + n);
        }
        EXPECT_EQ(shifter.read(buffer.data(), block), 0);
        EXPECT_EQ(pieces, whole);
    }
}
