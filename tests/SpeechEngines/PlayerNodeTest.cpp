/*
 * Drives PlayerNode by hand, with render() called directly instead of by an audio device. Tests
 * schedule buffers with completions, render small blocks, and compare both the samples and the
 * moment each completion runs.
 */
#include "SpeechEngines/PlayerNode.h"

#include <gtest/gtest.h>

#include <string>

using namespace kolu;

namespace {

struct Rendered {
    std::vector<float> samples;
    qsizetype fromBuffers;
};

Rendered renderBlock(PlayerNode &node, qsizetype frames)
{
    // The fill value -9 appears in no expected result, so a sample that render() leaves unwritten
    // is noticed instead of passing for silence.
    Rendered r{std::vector<float>(std::size_t(frames), -9.0f), 0};
    r.fromBuffers = node.render(r.samples.data(), frames);
    return r;
}

} // namespace

// Buffers follow one another inside a block, and each completes in the
// render that hands out its last sample, not before.
TEST(PlayerNode, BuffersPlayBackToBackAndCompleteAfterTheirLastSample)
{
    PlayerNode node(48000);
    std::string done;
    node.schedule({1, 1, 1}, [&] { done += "a"; });
    node.schedule({}, [&] { done += "e"; });
    node.schedule({2, 2}, [&] { done += "b"; });

    EXPECT_EQ(renderBlock(node, 2).samples, (std::vector<float>{0, 0})); // not playing yet
    node.play();
    EXPECT_TRUE(node.isPlaying());

    Rendered r = renderBlock(node, 2);
    EXPECT_EQ(r.samples, (std::vector<float>{1, 1}));
    EXPECT_EQ(done, "");
    // This block takes the last sample of the first buffer and the first of the third. The empty
    // buffer between them adds no sample but still completes, in its turn, giving "ae".
    r = renderBlock(node, 2);
    EXPECT_EQ(r.samples, (std::vector<float>{1, 2}));
    EXPECT_EQ(r.fromBuffers, 2);
    EXPECT_EQ(done, "ae");
    EXPECT_EQ(node.queuedFrames(), 1);
    r = renderBlock(node, 3);
    EXPECT_EQ(r.samples, (std::vector<float>{2, 0, 0}));
    EXPECT_EQ(r.fromBuffers, 1);
    EXPECT_EQ(done, "aeb");
    EXPECT_EQ(renderBlock(node, 2).samples, (std::vector<float>{0, 0}));
    EXPECT_EQ(done, "aeb");
}

TEST(PlayerNode, StopSilencesAndHandsBackEveryAbandonedBuffer)
{
    PlayerNode node(48000);
    int completions = 0;
    node.schedule({1, 1, 1, 1}, [&] { ++completions; });
    node.schedule({2}, [&] { ++completions; });
    node.play();
    (void)renderBlock(node, 2);
    // The first buffer is half played and the second untouched; both completions run during
    // stop(), and the later render must not run them again.
    node.stop();
    EXPECT_EQ(completions, 2);
    EXPECT_FALSE(node.isPlaying());
    EXPECT_EQ(node.queuedFrames(), 0);
    node.play();
    EXPECT_EQ(renderBlock(node, 3).samples, (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(completions, 2);
}

// The pitch in force when a buffer is scheduled is the one it plays at.
TEST(PlayerNode, PitchIsTakenWhenABufferIsScheduled)
{
    PlayerNode node(16000);
    const std::vector<float> buffer(1600, 0.25f);
    node.schedule(buffer, {});
    node.setPitch(700);
    node.schedule(buffer, {});
    node.setPitch(0);
    node.play();
    EXPECT_EQ(renderBlock(node, 1600).samples, buffer);
    // The pitch is back at 0 before playback starts, so this buffer differs only if the 700 cents
    // were applied at scheduling.
    EXPECT_NE(renderBlock(node, 1600).samples, buffer);
}
