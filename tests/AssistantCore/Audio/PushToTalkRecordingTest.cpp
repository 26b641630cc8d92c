/*
 * Checks a recording that collects timestamped sample blocks while a key is held and for a short
 * tail after its release. The constructor takes the sample rate, the tail and the maximum length
 * in seconds, and reserves storage for that maximum at once. append() stores samples up to the cap
 * or the end of the tail, and release() fixes where that tail ends. The recording is complete once
 * its audio reaches release plus tail, in whichever order the two calls come, and stays closed
 * until reset().
 */
#include "Audio/PushToTalkRecording.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kolu;

namespace {

// A rising value gives the samples of a block distinct numbers, so a test can tell which part of a
// cut block was kept.
std::vector<float> ramp(qsizetype count, float start = 0.0f)
{
    std::vector<float> out(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        out[size_t(i)] = start + float(i);
    return out;
}

} // namespace

TEST(PushToTalkRecording, StartsEmptyWithRoomForTheWholeMaximum)
{
    const PushToTalkRecording recording(16000, 0.1, 60);
    EXPECT_TRUE(recording.samples().empty());
    // 16000 samples a second for 60 s is 960000. A vector may reserve more than was asked for, so
    // the check is a lower bound.
    EXPECT_GE(recording.samples().capacity(), 960000u);
    EXPECT_FALSE(recording.firstSampleTime());
    EXPECT_FALSE(recording.releaseTime());
    EXPECT_FALSE(recording.isComplete());
    EXPECT_EQ(recording.duration(), 0.0);
}

TEST(PushToTalkRecording, AppendingNeverReallocatesUpToTheCap)
{
    PushToTalkRecording recording(16000, 0.1, 60);
    // The address is taken while the recording is still empty. It stays the same only as long as
    // the vector does not grow beyond its reserved capacity.
    const float *storage = recording.samples().data();
    const auto block = ramp(16000);
    for (int second = 0; second < 70; ++second)
        recording.append(block.data(), qsizetype(block.size()), second);
    EXPECT_EQ(recording.samples().data(), storage) << "the reserved storage must be kept";
    EXPECT_EQ(recording.samples().size(), 960000u) << "exactly the first 60 s are kept";
    EXPECT_FALSE(recording.isComplete()) << "the cap alone does not complete a recording";
    EXPECT_DOUBLE_EQ(recording.duration(), 60.0);
    EXPECT_EQ(recording.firstSampleTime(), 0.0);
}

TEST(PushToTalkRecording, CapCutsTheBlockThatCrossesIt)
{
    PushToTalkRecording recording(1000, 0.1, 1.5); // 1500 samples
    recording.append(ramp(1000), 0.0);
    // The second block has room for 500 of its 1000 samples. Its values go on from 1000, so the
    // last one kept must be 1499.
    recording.append(ramp(1000, 1000.0f), 1.0);
    ASSERT_EQ(recording.samples().size(), 1500u);
    EXPECT_EQ(recording.samples().back(), 1499.0f) << "the block's first samples are the ones kept";
}

TEST(PushToTalkRecording, BlocksAfterTheReleaseAreCutAtTheTail)
{
    struct Case {
        const char *name;
        double stamp;        // of a 1600-sample block at 16 kHz, after release at 2.0 with tail 0.1
        size_t added;        // samples stored from it
        bool completes;
    };
    // The release at 2.0 puts the end of the tail at 2.1, and a block lasts 0.1 s. Stamped 2.05,
    // it has 0.05 s left before that end, which is 800 samples. Stamped 1.99, it ends at 2.09 and
    // leaves the recording open. A block at or after 2.1 adds nothing, but it proves that the tail
    // has passed and so completes the recording.
    const Case cases[] = {
        {"inside the tail, crossing its end", 2.05, 800, true},
        {"ending exactly at the tail's end", 2.0, 1600, true},
        {"ending before the tail's end", 1.99, 1600, false},
        {"starting after the tail", 2.2, 0, true},
        {"starting exactly at the tail's end", 2.1, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PushToTalkRecording recording(16000, 0.1, 60);
        recording.append(ramp(16000), 1.0);
        recording.release(2.0);
        // The audio so far ends exactly at the release, 0.1 s short of the end of the tail, so the
        // release alone cannot complete it.
        ASSERT_FALSE(recording.isComplete());
        recording.append(ramp(1600, 5.0f), c.stamp);
        EXPECT_EQ(recording.samples().size(), 16000 + c.added);
        EXPECT_EQ(recording.isComplete(), c.completes);
        if (c.added > 0) {
            EXPECT_EQ(recording.samples()[16000], 5.0f) << "the cut keeps the start of the block";
        }
    }
}

TEST(PushToTalkRecording, NothingIsAddedOnceComplete)
{
    PushToTalkRecording recording(16000, 0.1, 60);
    recording.release(2.0);
    recording.append(ramp(1600), 2.05);
    ASSERT_TRUE(recording.isComplete());
    const auto before = recording.samples();
    // By its stamp this block would lie wholly inside the tail, so completion is what keeps it
    // out, not its time.
    recording.append(ramp(1600), 2.0);
    EXPECT_EQ(recording.samples(), before);
}

TEST(PushToTalkRecording, SamplesBeforeTheReleaseAreNeverTrimmed)
{
    PushToTalkRecording recording(1000, 0.1, 60);
    recording.append(ramp(1000), 0.0); // reaches 1.0
    recording.release(0.5);            // the tail ends at 0.6, inside what was kept
    EXPECT_TRUE(recording.isComplete()) << "the audio already covers release plus tail";
    EXPECT_EQ(recording.samples().size(), 1000u);
}

TEST(PushToTalkRecording, OnlyTheFirstReleaseCounts)
{
    PushToTalkRecording recording(1000, 0.1, 60);
    recording.append(ramp(100), 0.0); // reaches 0.1
    recording.release(0.5);
    // A release at 0.0 would move the end of the tail to 0.1, which the 100 stored samples already
    // reach. The first release asks for audio up to 0.6.
    recording.release(0.0); // would complete at once if it counted
    EXPECT_EQ(recording.releaseTime(), 0.5);
    EXPECT_FALSE(recording.isComplete());
}

TEST(PushToTalkRecording, EmptyBlocksChangeNothing)
{
    PushToTalkRecording recording(1000, 0.1, 60);
    recording.append(nullptr, 0, 3.0);
    recording.append(std::vector<float>{}, 3.0);
    EXPECT_FALSE(recording.firstSampleTime()) << "an empty block has no first sample";
    // The tail ends at 0.1. Had the empty blocks stamped 3.0 moved the audio end, this release
    // would complete the recording at once.
    recording.release(0.0);
    EXPECT_FALSE(recording.isComplete()) << "an empty block moved no audio end";
}

TEST(PushToTalkRecording, ResetForgetsThePressButKeepsTheStorage)
{
    PushToTalkRecording recording(1000, 0.1, 60);
    const float *storage = recording.samples().data();
    recording.append(ramp(1000), 4.0);
    recording.release(4.5);
    ASSERT_TRUE(recording.isComplete());
    recording.reset();
    EXPECT_TRUE(recording.samples().empty());
    EXPECT_EQ(recording.samples().data(), storage);
    EXPECT_FALSE(recording.firstSampleTime());
    EXPECT_FALSE(recording.releaseTime());
    EXPECT_FALSE(recording.isComplete());

    // The next press starts from scratch: its first block sets the first time,
    // and the old audio end no longer completes a release at once.
    recording.release(1.0);
    EXPECT_FALSE(recording.isComplete());
    recording.append(ramp(10), 1.0);
    EXPECT_EQ(recording.firstSampleTime(), 1.0);
    EXPECT_EQ(recording.samples().size(), 10u);
}

TEST(PushToTalkRecording, CopiesAreIndependentValuesThatStillAppendWithoutAllocating)
{
    PushToTalkRecording original(1000, 0.1, 10);
    original.append(ramp(100), 0.0);
    PushToTalkRecording copy = original;
    // Copying a std::vector need not carry its spare capacity over, so the copy has to reserve
    // room for the full 10000 samples again. Without that, the append of 5000 samples below could
    // move the storage.
    EXPECT_GE(copy.samples().capacity(), 10000u);
    const float *storage = copy.samples().data();
    copy.append(ramp(5000), 0.1);
    EXPECT_EQ(copy.samples().data(), storage);
    EXPECT_EQ(copy.samples().size(), 5100u);
    EXPECT_EQ(original.samples().size(), 100u);
}

TEST(PushToTalkRecording, UnusableSettingsRecordNothingInsteadOfFailing)
{
    // None of these rates gives a usable sample count. Construction, append() and release() must
    // all get through without throwing or storing anything.
    for (const double rate : {0.0, -16000.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        SCOPED_TRACE(rate);
        PushToTalkRecording recording(rate, 0.1, 60);
        recording.append(ramp(100), 0.0);
        recording.release(0.0);
        EXPECT_TRUE(recording.samples().empty());
    }
}
