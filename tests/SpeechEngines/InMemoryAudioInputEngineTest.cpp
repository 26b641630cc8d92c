/*
 * Drives the in-memory microphone by hand and checks what its receiver, its return values and its
 * counters report. A test sets the receiver, starts the engine and passes samples to deliver(),
 * which returns true and calls the receiver on the same thread while the engine runs, and returns
 * false otherwise. Losing the device ends this for good, while the shared counters can still be
 * read after the engine is gone.
 */
#include "SpeechEngines/InMemoryAudioInputEngine.h"

#include "Base/Error.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kolu;

namespace {

struct Block {
    std::vector<float> samples;
    int channels = 0;
    std::optional<double> time;
    std::thread::id thread;
};

} // namespace

TEST(InMemoryAudioInputEngine, DeliversWholeFramesOnTheCallingThreadOnlyWhileRunning)
{
    InMemoryAudioInputEngine engine({16000.0, 2});
    std::vector<Block> blocks;
    engine.setReceiver([&](const float *data, qsizetype frames, int channels, std::optional<double> time) {
        // The samples are copied during the call, so the checks after stop() need nothing of the
        // pointer the engine passed. Its length is frames times channels: 2 frames of 2 channels
        // make 4 floats.
        blocks.push_back({std::vector<float>(data, data + frames * channels), channels, time, std::this_thread::get_id()});
    });
    const std::vector<float> stereo{1, 2, 3, 4, 5}; // the odd last sample is no whole frame

    EXPECT_FALSE(engine.deliver(stereo, 1.0)) << "not started";
    engine.prepare();
    engine.start();
    EXPECT_TRUE(engine.isRunning());
    EXPECT_TRUE(engine.deliver(stereo, 1.0));
    EXPECT_TRUE(engine.deliver(stereo));
    engine.stop();
    EXPECT_FALSE(engine.deliver(stereo, 2.0));

    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].samples, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(blocks[0].channels, 2);
    EXPECT_EQ(blocks[0].time, 1.0);
    EXPECT_EQ(blocks[0].thread, std::this_thread::get_id());
    EXPECT_FALSE(blocks[1].time);
    const auto counters = engine.counters();
    EXPECT_EQ(counters->prepares, 1);
    EXPECT_EQ(counters->starts, 1);
    EXPECT_EQ(counters->stops, 1);
}

TEST(InMemoryAudioInputEngine, RefusedStartsAndLostDevicesThrowAndDeliverNothing)
{
    InMemoryAudioInputEngine engine;
    engine.setReceiver([](const float *, qsizetype, int, std::optional<double>) { FAIL() << "nothing may arrive"; });
    int changes = 0;
    engine.setConfigurationChangeHandler([&changes] { ++changes; });

    engine.setRefusesStart(true);
    EXPECT_THROW(engine.start(), Error);
    EXPECT_FALSE(engine.isRunning());
    engine.setRefusesStart(false);
    engine.start();

    engine.changeConfiguration();
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(engine.isRunning()) << "a plain change leaves the device delivering";

    engine.changeConfiguration(true);
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(engine.isRunning());
    EXPECT_FALSE(engine.deliver(std::vector<float>(480, 0.1f), 0.0));
    EXPECT_THROW(engine.start(), Error) << "a lost device never starts again";
    // Both throwing starts, the refused one and the one after the loss, leave the count at 1.
    EXPECT_EQ(engine.counters()->starts, 1);
}

TEST(InMemoryAudioInputEngine, CountersOutliveTheEngine)
{
    std::shared_ptr<const InMemoryAudioInputEngine::Counters> counters;
    {
        InMemoryAudioInputEngine engine;
        counters = engine.counters();
        // A stop without a start is counted too.
        engine.stop();
        EXPECT_TRUE(counters->alive);
    }
    EXPECT_FALSE(counters->alive);
    EXPECT_EQ(counters->stops, 1);
}
