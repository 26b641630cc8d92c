/*
 * Drives the detector slice by slice with chosen speech probabilities and checks the events it
 * returns. The samples of a fed slice hold its own index, and events are read back as short
 * strings, so one comparison covers both when an event comes and which audio it carries. Together
 * the tests fix how a turn runs: the latest quiet slice before the opening is kept as pre-roll,
 * three quiet slices in a row or a full turn end it, and it needs two speech slices to be finished
 * rather than discarded. The detector keeps state between calls, so the order of the slices
 * decides the result.
 */
#include "Audio/LiveTurnDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace kolu;

namespace {

using Event = LiveTurnDetector::Event;
// Ordered comparisons with NaN are false, so this value shows on which side an invalid probability
// or threshold falls: it must neither open a turn nor count as speech.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A full slice whose every sample is its index in the feed, so a turn's
// samples can be read back as the list of slices it holds.
std::vector<float> slice(int index, qsizetype count = LiveTurnDetector::sliceSamples)
{
    // Small integers are exact in a float, so describe() can compare these samples with == and
    // turn them back into an int without rounding.
    return std::vector<float>(size_t(count), float(index));
}

// "none", "started", "discarded", or "finished[0,1,2]" naming the slices carried;
// a chunk that is not one whole uniform slice shows as "?".
std::string describe(const std::optional<Event> &event)
{
    if (!event)
        return "none";
    switch (event->kind) {
    case Event::Kind::Started:
        // Samples attached to a started or discarded event give a different string, so a test that
        // expects the plain word also proves that no audio was handed over.
        return event->samples.empty() ? "started" : "started+samples";
    case Event::Kind::Discarded:
        return event->samples.empty() ? "discarded" : "discarded+samples";
    case Event::Kind::Finished:
        break;
    }
    std::string out = "finished[";
    const auto &samples = event->samples;
    const size_t sliceLength = size_t(LiveTurnDetector::sliceSamples);
    // Steps through the turn one whole slice at a time. If a slice were cut or shifted inside the
    // turn, a chunk would mix two indices or come out short and show as "?". A turn without
    // samples skips the loop and reads "finished[]".
    for (size_t at = 0; at < samples.size(); at += sliceLength) {
        const size_t end = std::min(samples.size(), at + sliceLength);
        bool uniform = end - at == sliceLength;
        for (size_t i = at; uniform && i < end; ++i)
            uniform = samples[i] == samples[at];
        if (at > 0)
            out += ",";
        out += uniform ? std::to_string(int(samples[at])) : "?";
    }
    return out + "]";
}

// Feeds slice i with probabilities[i] and describes every result.
std::vector<std::string> feed(LiveTurnDetector &detector, const std::vector<float> &probabilities,
                              int firstIndex = 0)
{
    // The index of the first slice lets a later call go on with the numbering, or set its slices
    // apart: after three slices, a second call starting at 3 names its slices 3, 4 and 5.
    std::vector<std::string> results;
    for (size_t i = 0; i < probabilities.size(); ++i)
        results.push_back(describe(detector.add(slice(firstIndex + int(i)), probabilities[i])));
    return results;
}

// Comparing one string makes a failure print the whole sequence, and a missing or extra result
// shows up as well as a wrong one.
std::string joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const auto &part : parts)
        out += (out.empty() ? "" : " ") + part;
    return out;
}

} // namespace

// The duration is turned into samples at 16000 a second and cut to a whole number before the
// division, so 60 s gives 960000 samples and 234 slices, with the remainder dropped. The lower
// bound of two leaves room for the two speech slices a finished turn needs, even for zero,
// negative or NaN durations.
TEST(LiveTurnDetector, MaxSlicesIsTheTruncatedDurationInWholeSlicesAtLeastTwo)
{
    struct Case {
        double maxDuration;
        qsizetype expected;
    };
    const Case cases[] = {
        {60.0, 234},    // 960000 ÷ 4096, integer division
        {0.1, 2},       // 1600 samples: below one slice
        {1.024, 4},     // exactly 16384 samples
        {1.023975, 3},  // 16383.6 truncates to 16383 samples: just short of a fourth slice
        {0.0, 2},
        {-5.0, 2},
        {std::nan(""), 2},
        {-std::numeric_limits<double>::infinity(), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxDuration);
        const LiveTurnDetector detector(c.maxDuration);
        EXPECT_EQ(detector.maxSlices(), c.expected);
        // The default thresholds are checked for every duration, since an odd duration must not
        // disturb them.
        EXPECT_EQ(detector.startThreshold(), 0.5f);
        EXPECT_EQ(detector.continueThreshold(), 0.35f);
        EXPECT_FALSE(detector.isSpeaking());
    }
}

TEST(LiveTurnDetector, DurationsTooLargeForAnIntegerAreClampedNotWrapped)
{
    for (double huge : {1e300, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(huge);
        const LiveTurnDetector detector(huge);
        // The bound of 2^40 slices tells a clamped limit from one that wrapped to a negative
        // number or fell back to the minimum of two. The shift needs a 64-bit qsizetype.
        EXPECT_GT(detector.maxSlices(), qsizetype(1) << 40);
    }
}

TEST(LiveTurnDetector, ProbabilitySequencesGiveTheirEvents)
{
    struct Case {
        const char *name;
        std::vector<float> probabilities; // slice i carries the value i
        std::vector<std::string> expected;
    };
    // In the first case 0.1 stays idle and becomes pre-roll, 0.6 opens the turn, 0.4 still counts
    // as speech because it is not below 0.35, and the third 0.2 ends it. Two speech slices make it
    // finished, and the three quiet slices are part of the audio. The second case has just one
    // speech slice, so the same silence discards it.
    const Case cases[] = {
        {"one pre-roll slice, two speech slices and three quiet slices",
         {0.1f, 0.6f, 0.4f, 0.2f, 0.2f, 0.2f},
         {"none", "started", "none", "none", "none", "finished[0,1,2,3,4,5]"}},
        {"a single speech slice from a fresh detector is no turn and has no pre-roll",
         {0.6f, 0.2f, 0.2f, 0.2f},
         {"started", "none", "none", "discarded"}},
        {"exactly the start threshold opens, just below does not",
         {0.49f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f},
         {"none", "started", "none", "none", "none", "finished[0,1,2,3,4,5]"}},
        {"hysteresis: between the thresholds never opens a turn",
         {0.4f, 0.49f, 0.35f, 0.4f},
         {"none", "none", "none", "none"}},
        {"exactly the continue threshold counts as speech",
         {0.5f, 0.35f, 0.0f, 0.0f, 0.0f},
         {"started", "none", "none", "none", "finished[0,1,2,3,4]"}},
        {"just below the continue threshold is quiet",
         {0.5f, 0.34f, 0.0f, 0.0f},
         {"started", "none", "none", "discarded"}},
        {"a speech slice after two quiet ones restarts the quiet count",
         {0.6f, 0.2f, 0.2f, 0.35f, 0.2f, 0.2f, 0.2f},
         {"started", "none", "none", "none", "none", "none", "finished[0,1,2,3,4,5,6]"}},
        {"only the latest quiet slice is kept as pre-roll",
         {0.1f, 0.2f, 0.3f, 0.7f, 0.7f, 0.0f, 0.0f, 0.0f},
         {"none", "none", "none", "started", "none", "none", "none", "finished[2,3,4,5,6,7]"}},
        {"the turn after an ended one has no pre-roll unless a quiet slice comes first",
         {0.6f, 0.6f, 0.0f, 0.0f, 0.0f, 0.6f, 0.6f, 0.0f, 0.0f, 0.0f, 0.1f, 0.6f, 0.6f, 0.0f, 0.0f, 0.0f},
         {"started", "none", "none", "none", "finished[0,1,2,3,4]",
          "started", "none", "none", "none", "finished[5,6,7,8,9]",
          "none", "started", "none", "none", "none", "finished[10,11,12,13,14,15]"}},
        {"a discarded turn leaves the detector idle for the next one",
         {0.9f, 0.0f, 0.0f, 0.0f, 0.9f, 0.9f, 0.0f, 0.0f, 0.0f},
         {"started", "none", "none", "discarded", "started", "none", "none", "none", "finished[4,5,6,7,8]"}},
        {"NaN never opens a turn but is kept as pre-roll",
         {kNaN, 0.6f, 0.6f, 0.0f, 0.0f, 0.0f},
         {"none", "started", "none", "none", "none", "finished[0,1,2,3,4,5]"}},
        {"NaN inside a turn is a quiet slice",
         {0.6f, 0.6f, kNaN, kNaN, kNaN},
         {"started", "none", "none", "none", "finished[0,1,2,3,4]"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh detector, so no pre-roll leaks in from the case before. The limit
        // of 234 slices is far longer than these sequences, which leaves silence as the one thing
        // that can end a turn.
        LiveTurnDetector detector(60);
        EXPECT_EQ(joined(feed(detector, c.probabilities)), joined(c.expected));
    }
}

TEST(LiveTurnDetector, ContinuousSpeechEndsOnTheSliceThatReachesTheLimit)
{
    struct Case {
        const char *name;
        bool preRoll;
    };
    for (const Case &c : {Case{"without pre-roll", false}, Case{"with pre-roll", true}}) {
        SCOPED_TRACE(c.name);
        LiveTurnDetector detector(60);
        int index = 0;
        if (c.preRoll)
            ASSERT_FALSE(detector.add(slice(index++), 0.0f));
        ASSERT_EQ(describe(detector.add(slice(index++), 0.9f)), "started");
        // The pre-roll slice counts toward the 234.
        while (index < 233)
            ASSERT_FALSE(detector.add(slice(index++), 0.9f)) << "slice " << index;
        // Slice 233 is the 234th stored slice in both cases. Without pre-roll slice 0 opens the
        // turn; with it, slice 0 is the pre-roll and slice 1 opens, leaving one speech slice fewer
        // before the limit.
        const auto last = detector.add(slice(index++), 0.9f);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->kind, Event::Kind::Finished);
        ASSERT_EQ(last->samples.size(), size_t(234 * LiveTurnDetector::sliceSamples));
        // A first sample of 0 shows that the oldest slice, pre-roll included, was not dropped to
        // make room, and a last sample of 233 that the slice reaching the limit belongs to the
        // turn.
        EXPECT_EQ(last->samples.front(), 0.0f);
        EXPECT_EQ(last->samples.back(), 233.0f);
        EXPECT_FALSE(detector.isSpeaking());

        // The next turn starts afresh, with nothing carried over.
        EXPECT_EQ(describe(detector.add(slice(500), 0.5f)), "started");
        EXPECT_EQ(detector.turn(), slice(500));
    }
}

// One detector serves all three feeds, so each turn must end and leave nothing behind for the
// next. Reaching the limit does not lift the rule of two speech slices: 0.6 then 0.0 fills the
// turn with one speech slice and is discarded, while 0.6 twice is finished.
TEST(LiveTurnDetector, TheLimitAlsoEndsATurnOnAQuietSlice)
{
    LiveTurnDetector detector(0.1); // two slices
    // Without pre-roll the quiet second slice fills the turn before any silence ends it.
    EXPECT_EQ(joined(feed(detector, {0.6f, 0.0f})), "started discarded");
    EXPECT_EQ(joined(feed(detector, {0.6f, 0.6f})), "started finished[0,1]");
    // A pre-roll slice already fills it; the limit is judged on the next slice.
    EXPECT_EQ(joined(feed(detector, {0.0f, 0.6f, 0.6f})), "none started finished[0,1,2]");
}

TEST(LiveTurnDetector, TheLimitCountsOnlyWholeSlicesOfStoredSamples)
{
    struct Case {
        const char *name;
        qsizetype sliceLength;
        int speechSlicesBeforeEnd; // including the starting one
    };
    // The limit divides the stored samples by 4096 instead of counting calls. Three slices of 4095
    // samples make 12285, which holds two whole slices; two of 4097 make 8194, also two; four
    // halves of 2048 make exactly 8192.
    const Case cases[] = {
        {"one sample short", LiveTurnDetector::sliceSamples - 1, 3}, // 8190 after two: one whole
        {"one sample long", LiveTurnDetector::sliceSamples + 1, 2},
        {"half slices", LiveTurnDetector::sliceSamples / 2, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LiveTurnDetector detector(0.1); // two slices
        ASSERT_EQ(describe(detector.add(slice(0, c.sliceLength), 0.9f)), "started");
        // The opening slice and the last one are added outside this loop, so it runs two times
        // fewer than the case's count: once for 3, not at all for 2, twice for 4.
        for (int i = 1; i < c.speechSlicesBeforeEnd - 1; ++i)
            ASSERT_FALSE(detector.add(slice(i, c.sliceLength), 0.9f)) << "slice " << i;
        const auto last = detector.add(slice(9, c.sliceLength), 0.9f);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->kind, Event::Kind::Finished);
        EXPECT_EQ(last->samples.size(), size_t(c.speechSlicesBeforeEnd * c.sliceLength));
    }
}

TEST(LiveTurnDetector, EmptySlicesNeverReachTheLimitButSilenceStillEndsTheTurn)
{
    LiveTurnDetector detector(0.1);
    const std::vector<float> empty;
    EXPECT_FALSE(detector.add(empty, 0.0f));
    EXPECT_EQ(describe(detector.add(empty, 0.9f)), "started");
    for (int i = 0; i < 100; ++i)
        ASSERT_FALSE(detector.add(empty, 0.9f)) << "an empty slice adds no length";
    EXPECT_FALSE(detector.add(empty, 0.0f));
    EXPECT_FALSE(detector.add(empty, 0.0f));
    const auto last = detector.add(empty, 0.0f);
    ASSERT_TRUE(last);
    // The opening slice and the hundred after it were speech, so the turn is finished although it
    // holds no samples. The verdict depends on the number of speech slices, not on the length of
    // the audio.
    EXPECT_EQ(*last, Event::finished({}));
}

TEST(LiveTurnDetector, ResetDropsTheOpenTurnAndThePreRollWithoutAnEvent)
{
    struct Case {
        const char *name;
        std::vector<float> before; // fed before reset(), slices 0.. upward
    };
    const Case cases[] = {
        {"in the middle of a turn", {0.1f, 0.6f, 0.6f, 0.1f}},
        {"while idle with a pre-roll slice", {0.1f}},
        {"right after a turn ended", {0.6f, 0.6f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LiveTurnDetector detector(60);
        // Values other than the defaults show whether reset() keeps the settings. With the default
        // continue threshold of 0.35, the 0.3 slice fed at the end would be quiet, and the turn
        // would be discarded at slice 23 instead of finished at 24.
        detector.setStartThreshold(0.55f);
        detector.setContinueThreshold(0.3f);
        // The results are dropped because just the state left behind matters: an open turn with
        // one quiet slice counted, a lone pre-roll slice, or an idle detector.
        feed(detector, c.before);
        detector.reset();
        EXPECT_FALSE(detector.isSpeaking());
        EXPECT_TRUE(detector.previous().empty());
        EXPECT_TRUE(detector.turn().empty());
        EXPECT_EQ(detector.speechSlices(), 0);
        EXPECT_EQ(detector.quietSlices(), 0);
        EXPECT_EQ(detector.startThreshold(), 0.55f);
        EXPECT_EQ(detector.continueThreshold(), 0.3f);
        EXPECT_EQ(detector.maxSlices(), 234);
        // No pre-roll, and the kept continue threshold still counts 0.3 as speech.
        EXPECT_EQ(joined(feed(detector, {0.55f, 0.3f, 0.0f, 0.0f, 0.0f}, 20)),
                  "started none none none finished[20,21,22,23,24]");
    }
}

TEST(LiveTurnDetector, SettableThresholdsMoveWhereTurnsOpenAndStayOpen)
{
    LiveTurnDetector detector(60);
    detector.setStartThreshold(0.8f);
    detector.setContinueThreshold(0.7f);
    // With the raised thresholds 0.79 is mere pre-roll, 0.8 opens, 0.69 is quiet and 0.7 is speech
    // again, which restarts the quiet count. The end therefore comes three slices later, at slice
    // 6.
    EXPECT_EQ(joined(feed(detector, {0.79f, 0.8f, 0.69f, 0.7f, 0.69f, 0.69f, 0.69f})),
              "none started none none none none finished[0,1,2,3,4,5,6]");
}

TEST(LiveTurnDetector, NaNThresholdsOpenNothingAndNeverCrash)
{
    LiveTurnDetector detector(60);
    detector.setStartThreshold(kNaN);
    EXPECT_EQ(joined(feed(detector, {1.0f, 0.9f, kNaN})), "none none none");

    // A NaN continue threshold makes every slice in the turn quiet.
    LiveTurnDetector open(60);
    open.setContinueThreshold(kNaN);
    // The opening slice is judged by the start threshold alone, so it counts as the one speech
    // slice. The next three are quiet even at probability 1.0, and the turn is discarded.
    EXPECT_EQ(joined(feed(open, {1.0f, 1.0f, 1.0f, 1.0f})), "started none none discarded");
}

TEST(LiveTurnDetector, CopiesAreIndependentValues)
{
    LiveTurnDetector original(60);
    feed(original, {0.1f, 0.6f, 0.6f});
    // The copy is taken in the middle of a turn, with the pre-roll, two speech slices and the
    // counters already in it.
    LiveTurnDetector copy = original;
    EXPECT_EQ(joined(feed(original, {0.0f, 0.0f, 0.0f}, 3)), "none none finished[0,1,2,3,4,5]");
    EXPECT_TRUE(copy.isSpeaking()) << "ending the original's turn leaves the copy's open";
    // Numbering from 10 tells the copy's own slices from the original's 3, 4 and 5. Those must be
    // absent here, while 0, 1 and 2 from before the copy must still lead the turn.
    EXPECT_EQ(joined(feed(copy, {0.9f, 0.0f, 0.0f, 0.0f}, 10)), "none none none finished[0,1,2,10,11,12,13]");
}

TEST(LiveTurnDetector, EventsCompareFieldWise)
{
    EXPECT_EQ(Event::finished({1.0f, 2.0f}), Event::finished({1.0f, 2.0f}));
    EXPECT_NE(Event::finished({1.0f, 2.0f}), Event::finished({1.0f, 3.0f}));
    EXPECT_NE(Event::finished({}), Event::discarded()) << "an empty finished turn is still finished";
    EXPECT_NE(Event::started(), Event::discarded());
}
