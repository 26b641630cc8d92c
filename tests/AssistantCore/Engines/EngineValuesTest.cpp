/*
 * Checks the plain values that engines exchange and the default behaviour of the engine
 * interfaces. Clips are tested for duration, gain and fades with numbers that can be worked out by
 * hand, and the value types for equality and parsing from strings. A minimal output and fake
 * language models then show what the base classes supply and how a dropped answer stream is
 * cancelled. Coroutines run through runSync, which returns when they are done.
 */
#include "Engines/AudioClip.h"
#include "Engines/ChatMessage.h"
#include "Engines/VoiceInputEvent.h"

#include "FakeEngines.h"

#include "TestAsync.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// The rate matters even where a test does not name it, since fades are given in milliseconds: at
// 16000 Hz, 5 ms are 80 samples.
AudioClip clip(QList<float> samples, double rate = 16000.0)
{
    return AudioClip{std::move(samples), rate, Prosody::neutral()};
}

} // namespace

TEST(AudioClip, DurationIsNeverInfiniteOrNaN)
{
    struct Case {
        qsizetype count;
        double rate;
        double expected;
    };
    // Duration is count divided by rate, so 12000 samples at 24000 Hz last 0.5 s. A rate that is
    // zero, negative or NaN gives 0 instead of an unusable quotient.
    const QList<Case> cases = {
        {16000, 16000.0, 1.0}, {0, 24000.0, 0.0}, {8000, 0.0, 0.0}, {8000, -1.0, 0.0}, {8000, std::nan(""), 0.0}, {12000, 24000.0, 0.5},
    };
    for (const auto &c : cases)
        EXPECT_EQ(clip(QList<float>(c.count, 0.1f), c.rate).duration(), c.expected) << c.count << " @ " << c.rate;
}

// A gain of +3 dB multiplies by 10^(3/20), about 1.41: 0.8 becomes 1.13 and is clamped to 1, while
// 0.1 becomes 0.141. A fade ramp is at most half the clip long. Half of one sample is none, so a
// single sample is not faded; with two samples the ramp is one long and both samples sit at its
// zero end.
TEST(AudioClip, GainClampsThenFadesLinearly)
{
    // +3 dB, no fade: 0.8 and -0.8 clamp to full scale.
    EXPECT_EQ(clip({0.8f, -0.8f, 0.1f}).applyingGain(3.0f, 0).samples,
              (QList<float>{1.0f, -1.0f, 0.1f * std::pow(10.0f, 3.0f / 20.0f)}));
    // One sample: scaled and clamped only.
    EXPECT_EQ(clip({2.0f}).applyingGain(0.0f, 5).samples, QList<float>{1.0f});
    // Two samples with a fade become zeros.
    EXPECT_EQ(clip({0.5f, 0.5f}).applyingGain(0.0f, 5).samples, (QList<float>{0.0f, 0.0f}));
    // 0 dB and no fade: unchanged apart from clamping.
    EXPECT_EQ(clip({0.3f, -1.5f}).applyingGain(0.0f, 0).samples, (QList<float>{0.3f, -1.0f}));
    // Zero rate or negative fade: no fade.
    EXPECT_EQ(clip({0.5f, 0.5f, 0.5f}, 0.0).applyingGain(0.0f, 5).samples, (QList<float>{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(clip({0.5f, 0.5f, 0.5f}).applyingGain(0.0f, -5).samples, (QList<float>{0.5f, 0.5f, 0.5f}));
    // An empty clip comes back unchanged.
    EXPECT_TRUE(clip({}).applyingGain(6.0f, 5).samples.isEmpty());
}

TEST(AudioClip, FadeOf100SamplesAt16kHzCoversHalfEachWay)
{
    // 5 ms at 16 kHz would be 80 samples, but half of the clip is 50, so the ramp is cut to 50.
    const AudioClip faded = clip(QList<float>(100, 1.0f)).applyingGain(0.0f, 5);
    ASSERT_EQ(faded.samples.size(), 100);
    EXPECT_EQ(faded.samples.first(), 0.0f);
    EXPECT_EQ(faded.samples.last(), 0.0f);
    // Sample i of the fade-in is scaled by i/50. The fade-out mirrors it, so sample 50 counts as
    // 99 - 50 = 49 from the end and gets the same factor.
    EXPECT_FLOAT_EQ(faded.samples[49], 49.0f / 50.0f);
    EXPECT_FLOAT_EQ(faded.samples[50], 49.0f / 50.0f);
    // The two ramps meet at 49/50, so full level is never reached in this clip.
    for (float s : faded.samples)
        EXPECT_LT(s, 1.0f);
    // 24 kHz at 5 ms: a 120-sample ramp.
    const AudioClip long24 = clip(QList<float>(1000, 1.0f), 24000.0).applyingGain(0.0f, 5);
    // Here the ramp fits: sample 60 of 120 has factor 0.5, and sample 120 is the first at full
    // level. Index 999 - 60 is its mirror in the fade-out.
    EXPECT_FLOAT_EQ(long24.samples[60], 0.5f);
    EXPECT_EQ(long24.samples[120], 1.0f);
    EXPECT_FLOAT_EQ(long24.samples[999 - 60], 0.5f);
}

TEST(AudioClip, GainKeepsRateProsodyAndTheOriginal)
{
    AudioClip original = clip({0.5f, 0.5f, 0.5f, 0.5f});
    // The gain stored in the prosody is carried over as it is, so nothing in the result marks that
    // a gain has been applied to the samples.
    original.prosody.gainDB = -6.0f;
    const AudioClip out = original.applyingGain(-6.0f, 0);
    EXPECT_EQ(original.samples, (QList<float>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(out.prosody, original.prosody);
    EXPECT_EQ(out.sampleRate, original.sampleRate);
}

TEST(EngineValues, EqualityAndRawValues)
{
    EXPECT_EQ((Prosody{1.0f, 0.0f, 0.0f, 140}), Prosody::neutral());
    EXPECT_NE((Prosody{1.0f, 0.0f, 0.0f, 141}), Prosody::neutral());
    AudioClip a = clip({0.1f});
    AudioClip b = a;
    // Same samples and rate, but a different nested prosody, which is enough to make the clips
    // unequal. The pair is used again below inside utterance events.
    b.prosody.pauseAfterMs = 300;
    EXPECT_NE(a, b);

    // Matching is exact and case-sensitive, and an unknown text gives no role instead of a default
    // one.
    EXPECT_EQ(roleFromString(u"assistant"_s), ChatMessage::Role::Assistant);
    EXPECT_FALSE(roleFromString(u"Assistant"_s));
    EXPECT_FALSE(roleFromString(u"system"_s));
    EXPECT_FALSE(roleFromString(u""_s));

    using namespace VoiceInputEvents;
    EXPECT_EQ(VoiceInputEvent(Level{0.5f}), VoiceInputEvent(Level{0.5f}));
    EXPECT_NE(VoiceInputEvent(Level{0.5f}), VoiceInputEvent(Level{0.25f}));
    // Neither event carries data here, so the kind of event alone must tell them apart.
    EXPECT_NE(VoiceInputEvent(SpeechStarted{}), VoiceInputEvent(SpeechDiscarded{}));
    EXPECT_EQ(VoiceInputEvent(Utterance{a}), VoiceInputEvent(Utterance{a}));
    EXPECT_NE(VoiceInputEvent(Utterance{a}), VoiceInputEvent(Utterance{b}));
}

namespace {

// An output that implements only the required members.
class MinimalOutput : public AudioOutput {
public:
    using AudioOutput::play;
    QList<AudioClip> played;
    // Declaring this overload hides the base's play with a start callback, hence the using
    // declaration above.
    QCoro::Task<> play(AudioClip clip) override
    {
        // Recorded before the coroutine returns, so the callback in the test below can check that
        // the clip was already handed over.
        played.append(clip);
        co_return;
    }
    QCoro::Task<> stop() override { co_return; }
    QCoro::Task<> waitUntilFinished() override { co_return; }
    bool isPlaying() const override { return false; }
};

} // namespace

TEST(EngineContracts, DefaultsOfOutputAndThinker)
{
    MinimalOutput output;
    int starts = 0;
    runSync(output.play(clip({0.1f}), [&] {
        EXPECT_EQ(output.played.size(), 1) << "onStart runs after play(clip)";
        ++starts;
    }));
    EXPECT_EQ(starts, 1);
    // The minimal class does not define a level, so this 0 comes from the base.
    EXPECT_EQ(output.outputLevel(), 0.0f);

    FormatBlindLanguageModel thinker;
    // The call goes through the base type with a response format. One recorded call and the pieces
    // "a" and "b" show that it reached the model behind it.
    LanguageModel &base = thinker;
    EXPECT_EQ(runSync(collect(base.stream({ChatMessage(ChatMessage::Role::User, u"q"_s)}, ResponseFormat::sketch()))),
              (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(thinker.calls, 1);
}

TEST(FakeEngines, ScriptedThinkerStreamsPiecesAndStopsWhenDropped)
{
    FakeLanguageModel thinker;
    thinker.answers = {ScriptedAnswer{{u"One. "_s, u"Two."_s}, 1, nullptr, 0}};
    EXPECT_EQ(runSync(collect(thinker.stream({ChatMessage(ChatMessage::Role::User, u"q"_s)}))),
              (QStringList{u"One. "_s, u"Two."_s}));
    ASSERT_EQ(thinker.requests.size(), 1);
    // No format was passed to stream, so the request carries the "spoken" one.
    EXPECT_EQ(thinker.requests[0].formatId, u"spoken"_s);

    thinker.answers = {ScriptedAnswer{{u"a"_s, u"b"_s, u"c"_s}, 10000, nullptr, 0}};
    {
        // Reads one piece of three and then drops the stream at the end of the block, with the
        // answer unfinished.
        auto stream = thinker.stream({ChatMessage(ChatMessage::Role::User, u"q"_s)});
        EXPECT_EQ(runSync(stream.next()), std::optional<QString>(u"a"_s));
    }
    // The model notices the drop on a later loop turn, so the loop has to be spun before the count
    // can be checked.
    ASSERT_TRUE(spinUntil([&] { return thinker.cancelledStreams > 0; }));
    EXPECT_EQ(thinker.cancelledStreams, 1);
}
