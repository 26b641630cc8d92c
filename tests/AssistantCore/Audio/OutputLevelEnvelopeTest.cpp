#include "Audio/OutputLevelEnvelope.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kolu;

namespace {

OutputLevelEnvelope meterOf(const QList<float> &samples, double rate)
{
    return OutputLevelEnvelope(samples, rate, 1.0 / 60.0, -50.0f, -10.0f);
}

} // namespace

// 16000 / 60 = 266.67 samples, taken as 267: three full windows and a last
// one of 199 samples, each measured on its own samples.
TEST(OutputLevelEnvelope, WindowsAreRoundedAndTheLastOneIsShorter)
{
    QList<float> samples(1000, 0.0f);
    for (qsizetype i = 0; i < 267; ++i)
        samples[i] = 1.0f;           // 0 dB
    for (qsizetype i = 267; i < 534; ++i)
        samples[i] = (i % 2) ? 0.01f : -0.01f; // -40 dB
    for (qsizetype i = 801; i < 1000; ++i)
        samples[i] = 0.1f;           // -20 dB over exactly the last 199
    samples[800] = 1.0f;             // belongs to the third window
    const OutputLevelEnvelope e = meterOf(samples, 16000);

    ASSERT_EQ(e.values().size(), 4);
    EXPECT_FLOAT_EQ(e.values()[0], 1.0f);
    EXPECT_NEAR(e.values()[1], 0.25f, 1e-5f);
    EXPECT_GT(e.values()[2], 0.0f);
    EXPECT_NEAR(e.values()[3], 0.75f, 1e-5f);
    EXPECT_DOUBLE_EQ(e.duration(), 1.0 / 16.0);
    EXPECT_DOUBLE_EQ(e.window(), 1.0 / 60.0);
}

TEST(OutputLevelEnvelope, LevelsAreClampedBetweenFloorAndCeiling)
{
    struct Case {
        float amplitude;
        float expected;
    };
    const Case cases[] = {{0.0f, 0.0f}, {0.001f, 0.0f}, {0.01f, 0.25f}, {1.0f, 1.0f}, {4.0f, 1.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.amplitude);
        const OutputLevelEnvelope e = meterOf(QList<float>(800, c.amplitude), 48000);
        ASSERT_EQ(e.values().size(), 1);
        EXPECT_NEAR(e.values()[0], c.expected, 1e-5f);
    }
}

TEST(OutputLevelEnvelope, LookupFollowsTheWindowsAndIsSilentOutsideTheClip)
{
    QList<float> samples(1000, 0.0f);
    for (qsizetype i = 801; i < 1000; ++i)
        samples[i] = 1.0f;
    const OutputLevelEnvelope e = meterOf(samples, 16000);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        double t;
        float expected;
    };
    const Case cases[] = {
        {0.0, 0.0f},
        {-0.001, 0.0f},
        {nan, 0.0f},
        {3.0 / 60.0 + 0.001, e.values()[3]}, // inside the short last window
        {1.0 / 16.0 - 1e-9, e.values()[3]},
        {1.0 / 16.0, 0.0f}, // exactly the duration
        {5.0, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_FLOAT_EQ(e.level(c.t), c.expected);
    }
    EXPECT_GT(e.values()[3], 0.9f);
}

TEST(OutputLevelEnvelope, EmptyClipOrUnusableRateHasNoLevels)
{
    const OutputLevelEnvelope cases[] = {meterOf({}, 16000), meterOf({0.5f, 0.5f}, 0), meterOf({0.5f}, -1),
                                         meterOf({0.5f}, std::numeric_limits<double>::quiet_NaN())};
    for (const OutputLevelEnvelope &e : cases) {
        EXPECT_TRUE(e.values().isEmpty());
        EXPECT_EQ(e.duration(), 0.0);
        EXPECT_DOUBLE_EQ(e.window(), 1.0 / 60.0);
        EXPECT_EQ(e.level(0.0), 0.0f);
    }
    EXPECT_EQ(OutputLevelEnvelope(), OutputLevelEnvelope({}, 0, 0.0, -50.0f, -10.0f));
}

// A window that is not a usable length still measures something, one level
// per sample at worst, and a lookup never divides its way out of the list.
TEST(OutputLevelEnvelope, UnusableWindowNeverBreaksTheLookup)
{
    for (double window : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 1.0e9}) {
        SCOPED_TRACE(window);
        const OutputLevelEnvelope e({1.0f, 1.0f, 0.0f}, 3.0, window, -50.0f, -10.0f);
        ASSERT_FALSE(e.values().isEmpty());
        EXPECT_LE(e.values().size(), 3);
        for (double t : {0.0, 0.4, 0.99})
            EXPECT_GE(e.level(t), 0.0f);
    }
}
