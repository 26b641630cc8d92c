#include "Audio/AudioResampler.h"

#include "SignalMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

using namespace kolu;

namespace {

// The filter written out as plainly as possible, one sine and one cosine per
// tap, to check the resampler's faster paths against.
QList<float> referenceResample(const QList<float> &in, double from, double to)
{
    const double ratio = from / to;
    const auto outCount = qsizetype(std::round(double(in.size()) / ratio));
    const double scale = std::min(to / from, 1.0);
    const double halfWidth = 8.0 / scale;
    QList<float> out(outCount, 0.0f);
    for (qsizetype i = 0; i < outCount; ++i) {
        const double centre = ratio * double(i);
        const auto lo = qsizetype(std::max(0.0, std::ceil(centre - halfWidth)));
        const auto hi = qsizetype(std::min(double(in.size() - 1), std::floor(centre + halfWidth)));
        double sum = 0.0;
        double weights = 0.0;
        for (qsizetype j = lo; j <= hi; ++j) {
            const double x = scale * (double(j) - centre);
            const double a = std::numbers::pi * x;
            const double window = 0.5 + 0.5 * std::cos(a / 8.0);
            const double sinc = x == 0.0 ? 1.0 : std::sin(a) / a;
            const double w = scale * window * sinc;
            weights += w;
            sum += w * double(in[j]);
        }
        out[i] = weights != 0.0 ? float(sum / weights) : 0.0f;
    }
    return out;
}

QList<float> noise(qsizetype count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    QList<float> out(count);
    for (float &s : out)
        s = dist(rng);
    return out;
}

QList<float> tone(double frequency, double rate, qsizetype count)
{
    const std::vector<float> samples = kolu::testing::sineSamples(frequency, rate, size_t(count));
    return QList<float>(samples.begin(), samples.end());
}

double rms(const QList<float> &s, qsizetype from, qsizetype to)
{
    double sum = 0.0;
    for (qsizetype i = from; i < to; ++i)
        sum += double(s[i]) * double(s[i]);
    return std::sqrt(sum / double(to - from));
}

} // namespace

TEST(AudioResampler, OutputLengthIsTheScaledCountRoundedHalfAwayFromZero)
{
    struct Case {
        qsizetype count;
        double from;
        double to;
        qsizetype expected;
    };
    const Case cases[] = {
        {48000, 48000, 16000, 16000},
        {1000, 16000, 24000, 1500},
        {2, 4, 1, 1},       // 0.5 rounds up
        {1, 48000, 16000, 0}, // 0.33 rounds to nothing
        {147, 22050, 48000, 320},
        {10, 22050.5, 16000, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " samples " << c.from << " -> " << c.to);
        EXPECT_EQ(AudioResampler::resample(QList<float>(c.count, 0.25f), c.from, c.to).size(), c.expected);
    }
}

TEST(AudioResampler, UnusableInputGivesNothingAndEqualRatesGiveTheInput)
{
    const QList<float> input = noise(100, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, double> refused[] = {{0, 16000}, {16000, 0}, {-8000, 16000}, {16000, -1},
                                                 {nan, 16000}, {16000, nan}, {inf, 16000}, {16000, inf},
                                                 {1, 1.0e12}};
    for (auto [from, to] : refused) {
        SCOPED_TRACE(::testing::Message() << from << " -> " << to);
        EXPECT_TRUE(AudioResampler::resample(input, from, to).isEmpty());
    }
    EXPECT_TRUE(AudioResampler::resample({}, 48000, 16000).isEmpty());
    EXPECT_EQ(AudioResampler::resample(input, 22050, 22050), input);
}

// The weights are normalised, so a constant survives exactly, also where the
// window is cut off by either end of the clip.
TEST(AudioResampler, ConstantSignalStaysConstantUpToBothEnds)
{
    const std::pair<double, double> rates[] = {{48000, 16000}, {16000, 24000}, {22050, 48000},
                                               {44100, 16000}, {22050.5, 16000}, {8000, 44100.25}};
    for (auto [from, to] : rates) {
        SCOPED_TRACE(::testing::Message() << from << " -> " << to);
        const QList<float> out = AudioResampler::resample(QList<float>(3000, 0.3f), from, to);
        ASSERT_FALSE(out.isEmpty());
        for (qsizetype i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], 0.3f, 1e-6f) << "at output " << i;
    }
}

// Whole-number rates take weights from a table per phase; the result must be
// what the formula gives, tap for tap, within float rounding.
TEST(AudioResampler, MatchesTheDirectFormulaForEveryPairOfRates)
{
    struct Case {
        double from;
        double to;
        qsizetype count;
    };
    const Case cases[] = {
        {48000, 16000, 4800},  // one phase
        {22050, 48000, 2205},  // 320 phases
        {44100, 16000, 4410},  // downsampling by a non-integer factor
        {16000, 24000, 1600},
        {8000, 44100, 800},
        {48000, 16000, 40},    // fewer outputs than taps: every window is cut
        {22050, 48000, 100},   // fewer outputs than phases
        {22050.5, 16000, 2000}, // not whole: computed directly
        {96000, 7, 30000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << ", " << c.count << " samples");
        const QList<float> input = noise(c.count, unsigned(c.count));
        const QList<float> expected = referenceResample(input, c.from, c.to);
        const QList<float> actual = AudioResampler::resample(input, c.from, c.to);
        ASSERT_EQ(actual.size(), expected.size());
        for (qsizetype i = 0; i < actual.size(); ++i)
            ASSERT_NEAR(actual[i], expected[i], 2e-6f * std::max(1.0f, std::fabs(expected[i]))) << "at output " << i;
    }
}

// Downsampling cuts off at the new Nyquist frequency: a tone below it keeps
// its level, a tone above it (which would otherwise fold back) is gone.
TEST(AudioResampler, DownsamplingKeepsTheBandAndRemovesWhatWouldAlias)
{
    const qsizetype count = 48000;
    const QList<float> kept = AudioResampler::resample(tone(1000, 48000, count), 48000, 16000);
    const QList<float> removed = AudioResampler::resample(tone(12000, 48000, count), 48000, 16000);
    ASSERT_EQ(kept.size(), 16000);
    ASSERT_EQ(removed.size(), 16000);
    const double full = 0.5 / std::sqrt(2.0);
    EXPECT_NEAR(rms(kept, 100, 15900), full, 0.01 * full);
    EXPECT_LT(rms(removed, 100, 15900), 0.01 * full);
}
