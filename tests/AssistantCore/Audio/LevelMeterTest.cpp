/*
 * Tests the meter that turns blocks of samples into levels from 0 to 1. Samples gather across
 * calls until the update interval is full; then their RMS in decibels is placed between floor and
 * ceiling. A louder level shows at once, a quieter one is approached by the release factor, so
 * results depend on the calls before.
 */
#include "Audio/LevelMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

using namespace kolu;

namespace {

std::vector<float> constant(size_t count, float value)
{
    return std::vector<float>(count, value);
}

// Full scale, RMS 1.
std::vector<float> square(size_t count)
{
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = (i / 8) % 2 ? 1.0f : -1.0f;
    return out;
}

// The default interval is 640 samples at 16 kHz, and floor to ceiling spans 48 dB.
LevelMeter orbMeter(double interval = 0.04)
{
    return LevelMeter(interval, -60.0f, -12.0f, 0.9f);
}

} // namespace

TEST(LevelMeter, GivesALevelOnlyOnceTheIntervalIsGatheredAndThenStartsOver)
{
    auto meter = orbMeter();
    const auto block = constant(480, 0.1f); // 30 ms at 16 kHz
    std::vector<bool> produced;
    for (int i = 0; i < 6; ++i)
        produced.push_back(meter.ingest(block, 16000).has_value());
    // 480 samples are too few and 960 are enough. The 320 beyond the interval are not carried
    // over, or the third block would reach 800 and give a level.
    EXPECT_EQ(produced, (std::vector<bool>{false, true, false, true, false, true}));
}

TEST(LevelMeter, MapsDecibelsBetweenFloorAndCeiling)
{
    struct Case {
        float amplitude; // of a constant block, its RMS
        float expected;
    };
    const Case cases[] = {
        {1.0f, 1.0f},                   // 0 dB is above the ceiling
        {std::pow(10.0f, -12.0f / 20.0f), 1.0f},
        {0.01f, 20.0f / 48.0f},         // -40 dB
        {0.001f, 0.0f},                 // -60 dB, the floor
        {0.0001f, 0.0f},                // below the floor
        {0.0f, 0.0f},                   // digital silence
    };
    // Each case gets a new meter, since after a louder case the release would hold the level up.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.amplitude);
        auto meter = orbMeter();
        const auto level = meter.ingest(constant(640, c.amplitude), 16000);
        ASSERT_TRUE(level);
        EXPECT_NEAR(*level, c.expected, 1e-5);
    }
}

TEST(LevelMeter, RisesAtOnceButFallsByTheReleaseFactorDownToZero)
{
    auto meter = orbMeter();
    ASSERT_EQ(meter.ingest(square(640), 16000), 1.0f);
    std::vector<float> falling;
    const auto silence = constant(640, 0.0f);
    for (int i = 0; i < 60; ++i)
        falling.push_back(*meter.ingest(silence, 16000));
    float expected = 1.0f;
    size_t i = 0;
    // 0.9^50 is about 0.0052 and 0.9^51 about 0.0046, so the loop ends with i at 50, well within
    // the 60 updates.
    for (; expected * 0.9f >= 0.005f; ++i) {
        expected *= 0.9f;
        ASSERT_FLOAT_EQ(falling[i], expected) << "update " << i;
    }
    EXPECT_EQ(falling[i], 0.0f) << "below 0.005 shows as silence";
    EXPECT_EQ(falling.back(), 0.0f);
    EXPECT_EQ(meter.ingest(square(640), 16000), 1.0f) << "and it rises again at once";
}

TEST(LevelMeter, AveragesEverySampleSinceTheLastLevel)
{
    auto meter = orbMeter(0.02);
    // 10 ms at 0.01 and 10 ms of silence: RMS 0.01 / sqrt(2), about -43 dB.
    EXPECT_FALSE(meter.ingest(constant(160, 0.01f), 16000));
    // The two blocks fill the 320 samples of a 20 ms interval. The level is about 0.35; the silent
    // block alone would give 0.
    const auto level = meter.ingest(constant(160, 0.0f), 16000);
    ASSERT_TRUE(level);
    EXPECT_NEAR(*level, (20 * std::log10(0.01 / std::sqrt(2.0)) + 60) / 48, 1e-5);
}

TEST(LevelMeter, EmptyBlocksAndUnusableRatesGatherNothing)
{
    auto meter = orbMeter();
    const auto loud = constant(480, 1.0f);
    EXPECT_FALSE(meter.ingest({}, 16000));
    EXPECT_FALSE(meter.ingest(loud, 0));
    EXPECT_FALSE(meter.ingest(loud, -16000));
    EXPECT_FALSE(meter.ingest(loud, std::nan("")));
    // Had any of those counted, this 30 ms block would complete an interval.
    EXPECT_FALSE(meter.ingest(constant(480, 0.0f), 16000));
    EXPECT_TRUE(meter.ingest(constant(480, 0.0f), 16000));
}

TEST(LevelMeter, BrokenInputAndSettingsStayWithinZeroToOne)
{
    auto nanMeter = orbMeter();
    // A NaN block still completes the interval, and its level is 0 rather than none.
    EXPECT_EQ(nanMeter.ingest(constant(640, std::nanf("")), 16000), 0.0f);
    EXPECT_EQ(nanMeter.ingest(constant(640, 0.5f), 16000), 1.0f) << "a NaN block does not poison later levels";

    // Scaling by ceiling minus floor would divide by zero here, and a NaN result would fail both
    // bounds below.
    LevelMeter flat(0.04, -20.0f, -20.0f, 0.9f); // no range to map into
    const auto level = flat.ingest(constant(640, 0.1f), 16000);
    ASSERT_TRUE(level);
    EXPECT_GE(*level, 0.0f);
    EXPECT_LE(*level, 1.0f);
}

TEST(LevelMeter, SettingsCanBeChangedAfterConstruction)
{
    auto meter = orbMeter();
    meter.setUpdateInterval(0.01);
    meter.setFloorDB(-40.0f);
    meter.setCeilingDB(-20.0f);
    meter.setRelease(0.5f);
    // With the earlier floor of -60 dB this would be about 0.42. The blocks hold 160 samples, one
    // 10 ms interval each.
    EXPECT_NEAR(*meter.ingest(constant(160, 0.01f), 16000), 0.0f, 1e-6); // -40 dB is now the floor
    EXPECT_NEAR(*meter.ingest(constant(160, 0.1f), 16000), 1.0f, 1e-6);
    // Silence after a level of 1 falls to 1 * 0.5, so this must follow the loud block.
    EXPECT_NEAR(*meter.ingest(constant(160, 0.0f), 16000), 0.5f, 1e-6);
}
