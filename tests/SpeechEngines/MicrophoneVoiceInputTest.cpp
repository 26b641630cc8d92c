/*
 * Drives a MicrophoneVoiceInput through presses, engine changes and failures, and checks the
 * events, clips, timing, log lines and engine counters that result. A typical test puts the key
 * down, hands audio blocks to the in-memory engine, lets the key go and reads the event stream;
 * the utterance holds the press plus a 0.1 s tail at 16 kHz. Two clocks take part and move
 * separately: the host time dates keys and audio blocks, while the manual clock wakes the level
 * ticker and the key-up poll. Key up waits for its tail, so the audio after the release has to be
 * delivered while that wait is pending.
 */
#include "MicrophoneTestFixture.h"

#include "LogCapture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>

using namespace kolu;
using namespace kolu::testing;
using namespace std::chrono_literals;

namespace {

namespace Ev = VoiceInputEvents;

class MicrophoneVoiceInputTest : public MicrophoneFixture {
protected:
    // Host time is set before the call, because the press is dated from it: first-sample timing
    // and clip length count from `at`. An error thrown by key down would surface here and fail the
    // test.
    void keyDown(double at)
    {
        system->setHostTime(at);
        runSync(mic->pushToTalk(true));
    }
    // For releases that need no further audio: the tail is already delivered, no press is running,
    // or the wait is meant to reach its limit.
    void keyUp(double at)
    {
        keyUp(at, [] {});
    }
    // Key up while the device goes on delivering, as it does during the
    // key-up wait: `meanwhile` runs once the key up is waiting for the tail.
    void keyUp(double at, const std::function<void()> &meanwhile)
    {
        // The order matters. Key up must be waiting before `meanwhile` delivers the tail, and the
        // clock moves only afterwards, so that the poll it wakes finds the tail in place.
        const auto done = startKeyUp(at);
        meanwhile();
        clock.advance(3ms); // the next poll
        // A key up that never ends fails here instead of hanging the test.
        ASSERT_TRUE(spinUntil([&] { return *done; })) << "key up did not end";
    }
    // A key up that runs up to its first wait; the flag tells when it has ended.
    std::shared_ptr<bool> startKeyUp(double at)
    {
        system->setHostTime(at);
        auto done = std::make_shared<bool>(false);
        // The task and the flag are parameters rather than captures: a coroutine keeps its
        // parameters in its own frame, while captures would live in the lambda object, which is
        // gone after this statement. The task starts at once and goes on after its handle is
        // dropped, so the shared flag is the only way to learn that it ended.
        [](QCoro::Task<> keyUp, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await std::move(keyUp);
            *done = true;
        }(mic->pushToTalk(false), done);
        return done;
    }

    // Lets the level ticker run once: moves the clock to its wake-up and
    // waits until it has gone back to sleep, so its level (if any) is out.
    void tick()
    {
        // The ticker must already be asleep when the clock moves; otherwise it would begin its
        // sleep after the move and miss this wake-up.
        ASSERT_TRUE(spinUntil([this] { return clock.sleepers > 0; })) << "the ticker is not running";
        // Read before the clock moves, so that the ticker's next sleep is sure to raise the count
        // above it. That new sleep proves the tick's work is done.
        const int before = sleepCalls;
        clock.advance(40ms);
        ASSERT_TRUE(spinUntil([&] { return sleepCalls > before; }));
    }
};

} // namespace

TEST_F(MicrophoneVoiceInputTest, TwoSecondPressAtFortyEightKilohertzGivesOneUtteranceWithTheTailAtSixteen)
{
    keyDown(10.0);
    EXPECT_TRUE(mic->isCapturing());
    deliverTone(10.0, 2.0);
    // Delivers 0.3 s after the release although the tail is 0.1 s. The clip must therefore be cut
    // by time at 12.1, giving 33600 samples, and not hold whatever had arrived.
    keyUp(12.0, [&] { deliverTone(12.0, 0.3); });

    const auto events = takeEvents();
    ASSERT_EQ(describeEvents(events), "started level:0 utterance");
    const AudioClip &clip = std::get<Ev::Utterance>(events.back()).clip;
    EXPECT_EQ(clip.sampleRate, 16000.0);
    EXPECT_NEAR(double(clip.samples.size()), 2.1 * 16000, 2) << "the press and its 0.1 s tail, no more";
    EXPECT_EQ(clip.prosody, (Prosody{1.0f, 0.0f, 0.0f, 140}));
    const std::span<const float> heard(clip.samples.constData(), size_t(clip.samples.size()));
    EXPECT_NEAR(amplitudeAt(heard, 440, 16000), 0.5, 0.02) << "the tone survives the conversion";

    EXPECT_FALSE(mic->isCapturing());
    const auto timing = mic->lastTiming();
    ASSERT_TRUE(timing);
    // The first block is stamped 10.0, the same host time as the key down, so the difference is
    // exactly zero.
    EXPECT_DOUBLE_EQ(timing->keyDownToFirstSample, 0.0);
    EXPECT_NEAR(timing->utteranceDuration, 2.1, 0.001);
    EXPECT_FALSE(mic->lastError());

    ASSERT_EQ(counters.size(), 1u);
    EXPECT_EQ(counters[0]->starts, 1);
    EXPECT_EQ(counters[0]->stops, 1);
    EXPECT_EQ(counters[0]->prepares, 2) << "prepared when built and again after the stop";
}

TEST_F(MicrophoneVoiceInputTest, ThePressIsHandedOnWhileHeldAndTheUtteranceBeginsWithAllOfIt)
{
    // Two presses: the second must start afresh, not continue the first.
    for (const double start : {0.0, 5.0}) {
        SCOPED_TRACE(start);
        keyDown(start);
        // Drops the "started" event, so that the later lists hold only what follows it.
        takeEvents();
        QList<float> handedOn;
        std::vector<bool> starts;
        double at = start;
        for (int i = 0; i < 25; ++i) { // 1 s in 40 ms blocks, one tick each
            deliverTone(at, 0.04, 300.0);
            at += 0.04;
            tick();
            for (const auto &event : takeEvents()) {
                if (const auto *audio = std::get_if<Ev::Audio>(&event)) {
                    EXPECT_FALSE(audio->samples.isEmpty());
                    handedOn += audio->samples;
                    starts.push_back(audio->startsUtterance);
                }
            }
        }
        // Not all 25 ticks need to yield audio, since the rate conversion may hold samples back;
        // 20 is enough to show a steady flow.
        ASSERT_GE(starts.size(), 20u);
        EXPECT_TRUE(starts.front());
        EXPECT_EQ(std::count(starts.begin(), starts.end(), true), 1) << "only the first piece starts the utterance";
        EXPECT_LE(handedOn.size(), 16000);
        // 640 samples are one 40 ms tick at 16 kHz, so after 1 s more than 15360 of the 16000
        // samples must have been handed on.
        EXPECT_GT(handedOn.size(), 16000 - 640) << "less than a tick behind the recording";

        keyUp(at, [&] { deliverTone(at, 0.2, 300.0); });
        const auto events = takeEvents();
        // Audio events are listed here too, so a late piece would show up as "audio" and break the
        // match.
        ASSERT_EQ(describeEvents(events), "level:0 utterance") << "nothing is handed on after the key went up";
        const QList<float> &clip = std::get<Ev::Utterance>(events.back()).clip.samples;
        EXPECT_NEAR(double(clip.size()), 1.1 * 16000, 2);
        ASSERT_GT(clip.size(), handedOn.size());
        // Compared exactly, without tolerance: the pieces handed on must be the very samples the
        // utterance begins with, so a listener who already used them can go on from that point.
        EXPECT_EQ(clip.first(handedOn.size()), handedOn);
        const std::span<const float> heard(clip.constData(), size_t(clip.size()));
        EXPECT_NEAR(amplitudeAt(heard, 300, 16000), 0.5, 0.02) << "one continuous tone, not pieces";
    }
}

TEST_F(MicrophoneVoiceInputTest, ThePressIsCutAtSixtySecondsButKeyUpStillEndsOnTheTail)
{
    // At 16 kHz the input needs no conversion, so sample positions in the clip equal frame
    // numbers.
    nextFormat = {16000.0, 1};
    // A sawtooth repeating every 1000 frames. The last kept frame, 959999, has the value 0.999; a
    // clip holding the last 60 s up to the tail's end at 61.1 s would end on frame 977599 with
    // 0.599.
    const auto value = [](int, qsizetype i) { return float(i % 1000) / 1000.0f; };
    keyDown(0.0);
    deliver(0.0, 61.0, value, 16000);
    keyUp(61.0, [&] { deliver(61.0, 0.2, value, 1600); });
    const auto events = takeEvents();
    ASSERT_EQ(describeEvents(events), "started level:0 utterance");
    const auto &samples = std::get<Ev::Utterance>(events.back()).clip.samples;
    // 60 s at 16000 samples per second. Neither the 61st second nor the tail adds to it.
    ASSERT_EQ(samples.size(), 960000);
    EXPECT_EQ(samples.back(), value(0, 959999)) << "the first 60 s are the ones kept";
    EXPECT_EQ(clock.now, 3ms) << "the tail's time stamps ended the wait at the first poll, though nothing was stored";
}

TEST_F(MicrophoneVoiceInputTest, LevelsMeasureTheLastFortyMillisecondsOnEveryTick)
{
    keyDown(0.0);
    ASSERT_EQ(describeEvents(takeEvents()), "started");

    tick(); // no audio yet: nothing to measure
    EXPECT_EQ(takeEvents().size(), 0u);

    // Constant blocks of 40 ms. Each level is that block's alone: over the
    // whole recording the second would be 0.77, not 0.83. The third falls
    // by the release factor only (0.42 would be too steep).
    const float amplitudes[] = {0.01f, 0.1f, 0.01f, 1.0f};
    // The values fit decibels above -60, divided by 48 and capped at 1. Amplitude 0.01 is -40 dB
    // and gives 20/48, 0.1 is -20 dB and gives 40/48, and 1.0 would give 60/48, so it is capped.
    // The third falls from 40/48 to nine tenths of that, 0.75, instead of dropping straight to
    // 20/48. A rise is followed at once.
    const float expected[] = {20.0f / 48.0f, 40.0f / 48.0f, 40.0f / 48.0f * 0.9f, 1.0f};
    double at = 0.0;
    for (size_t i = 0; i < std::size(amplitudes); ++i) {
        SCOPED_TRACE(i);
        deliver(at, 0.04, [a = amplitudes[i]](int, qsizetype) { return a; });
        at += 0.04;
        tick();
        const auto events = takeEvents();
        // The order is part of the check: the level comes before the audio of the same tick, and
        // the next line relies on it being first.
        ASSERT_EQ(describeEvents(events), "level audio");
        EXPECT_NEAR(std::get<Ev::Level>(events[0]).value, expected[i], 1e-4);
    }

    keyUp(at, [&] { deliver(at, 0.2, [](int, qsizetype) { return 0.0f; }); });
    EXPECT_EQ(describeEvents(takeEvents()), "level:0 utterance");
    // Taken after the key up has ended. The 200 ms that follow are five tick periods, so a ticker
    // still running would sleep again and raise the count.
    const int sleepsAfterKeyUp = sleepCalls;
    clock.advance(200ms);
    ASSERT_TRUE(spinUntil([this] { return clock.sleepers == 0; })) << "key up ends the ticker";
    EXPECT_EQ(sleepCalls, sleepsAfterKeyUp);
    EXPECT_EQ(takeEvents().size(), 0u);
}

TEST_F(MicrophoneVoiceInputTest, ReleaseBeforeAnyAudioEndsAtTheWaitLimitWithoutUtterance)
{
    LogCapture log;
    // The 3 ms step in keyUp could never reach the wait limit; with this set the clock passes 400
    // ms without further steps from the test.
    clock.fastForward = true;
    keyDown(5.0);
    keyUp(5.5);
    // The closing level 0 is sent even though no utterance follows, so a level display still
    // returns to rest.
    EXPECT_EQ(describeEvents(takeEvents()), "started level:0");
    EXPECT_GE(clock.now, 400ms) << "waited for the tail";
    EXPECT_LT(clock.now, 500ms) << "but no longer than the limit";

    const auto timing = mic->lastTiming();
    ASSERT_TRUE(timing);
    // With no sample there is no delay to report: the value is NaN and the log line shows it as a
    // dash. The timing record itself is still written.
    EXPECT_TRUE(std::isnan(timing->keyDownToFirstSample));
    EXPECT_EQ(timing->utteranceDuration, 0.0);
    const auto lines = log.in(QStringLiteral("kolu.microphone"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].type, QtInfoMsg);
    EXPECT_EQ(lines[0].text.toStdString(),
              "Capture: first sample - ms after key down, engine start 0 ms, utterance ready 0 ms after key up");
}

TEST_F(MicrophoneVoiceInputTest, TimingLineCountsFromKeyDownToTheFirstBlockStampedByTheHostClock)
{
    LogCapture log;
    nextFormat = {16000.0, 1};
    keyDown(2.0);
    // Moves the host clock on while the key is held, so the unstamped block arrives 0.125 s after
    // the key down.
    system->setHostTime(2.125);
    engine().deliver(std::vector<float>(160, 0.1f)); // no time stamp: its arrival counts
    // Follows the 10 ms block without a gap and runs to 2.435, past the tail's end at 2.35. Key up
    // therefore finds its tail already recorded and needs no more audio.
    deliver(2.135, 0.3, [](int, qsizetype) { return 0.1f; });
    keyUp(2.25);
    const auto lines = log.in(QStringLiteral("kolu.microphone"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].text.toStdString(),
              "Capture: first sample 125 ms after key down, engine start 0 ms, utterance ready 0 ms after key up");
    // 0.125 is an exact binary fraction, as are 2.0 and 2.125, so equality needs no tolerance.
    EXPECT_EQ(mic->lastTiming()->keyDownToFirstSample, 0.125);
}

TEST_F(MicrophoneVoiceInputTest, UtterancesShorterThanFifteenHundredthsOfASecondAreDropped)
{
    nextFormat = {16000.0, 1}; // no conversion, so the lengths are exact
    struct Case {
        double press;
        const char *expected;
    };
    const Case cases[] = {
        {0.04, "started level:0"},           // 0.14 s with the tail
        {0.05, "started level:0 utterance"}, // exactly 0.15 s
    };
    double at = 100.0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.press);
        const auto loud = [](int, qsizetype) { return 0.2f; };
        keyDown(at);
        deliver(at, c.press, loud);
        keyUp(at + c.press, [&] { deliver(at + c.press, 0.2, loud); });
        EXPECT_EQ(describeEvents(takeEvents()), c.expected);
        // The length is reported for a dropped utterance as well: 2240 samples or 0.14 s in the
        // first case, 2400 or 0.15 s in the second. Rounding to whole samples removes the
        // floating-point error of the sum.
        EXPECT_EQ(mic->lastTiming()->utteranceDuration, std::round((c.press + 0.1) * 16000) / 16000);
        at += 10.0;
    }
}

TEST_F(MicrophoneVoiceInputTest, SixteenKilohertzStereoKeepsChannelZeroUnconvertedEvenInLongBlocks)
{
    nextFormat = {16000.0, 2};
    // Channel one is a constant -1, so mixing the channels or picking the wrong one would change
    // the samples. Channel zero repeats only every 5000 frames, so a lost or doubled stretch at a
    // block's edge shows up as a mismatch.
    const auto value = [](int channel, qsizetype frame) { return channel == 0 ? float(frame % 5000) / 5000.0f : -1.0f; };
    keyDown(0.0);
    deliver(0.0, 1.5, value, 20000); // longer than the scratch buffer
    keyUp(1.5, [&] { deliver(1.5, 0.2, value, 160); });
    const auto events = takeEvents();
    ASSERT_EQ(describeEvents(events), "started level:0 utterance");
    const auto &samples = std::get<Ev::Utterance>(events.back()).clip.samples;
    // 1.5 s plus the 0.1 s tail is 1.6 s, or 25600 samples.
    ASSERT_EQ(samples.size(), 25600);
    for (qsizetype i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], value(0, i)) << "sample " << i;
}

TEST_F(MicrophoneVoiceInputTest, SecondKeyDownWhileHeldIsIgnored)
{
    keyDown(0.0);
    keyDown(0.5);
    // One sleeper shows that a ticker runs. The extra turn of the event loop then gives a second
    // one the chance to fall asleep too, before the count is checked.
    ASSERT_TRUE(spinUntil([this] { return clock.sleepers > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.sleepers, 1) << "one ticker";
    EXPECT_EQ(describeEvents(takeEvents()), "started");
    EXPECT_EQ(counters.back()->starts, 1);

    deliverTone(0.0, 1.0);
    keyUp(1.0, [&] { deliverTone(1.0, 0.2); });
    const auto events = takeEvents();
    ASSERT_EQ(describeEvents(events), "level:0 utterance");
    // From 0.0 to the tail's end at 1.1. Counted from the repeated key down at 0.5 it would be 0.6
    // s.
    EXPECT_NEAR(std::get<Ev::Utterance>(events.back()).clip.duration(), 1.1, 0.001)
        << "the press counts from the first key down";
}

TEST_F(MicrophoneVoiceInputTest, KeyUpWithoutAPressEmitsNothing)
{
    // Released once before prepare() and once after it, so both an unprepared and a prepared
    // microphone are covered. Neither may leave a timing record.
    keyUp(1.0);
    runSync(mic->prepare());
    keyUp(2.0);
    EXPECT_EQ(takeEvents().size(), 0u);
    EXPECT_FALSE(mic->lastTiming());
}

TEST_F(MicrophoneVoiceInputTest, PrepareBuildsOnceAndKeyDownOnlyStartsTheEngine)
{
    runSync(mic->prepare());
    runSync(mic->prepare());
    ASSERT_EQ(counters.size(), 1u);
    // The second prepare() finds a current engine and leaves it alone, rather than preparing it
    // again.
    EXPECT_EQ(counters[0]->prepares, 1);
    EXPECT_EQ(counters[0]->starts, 0) << "prepare never starts capture";
    EXPECT_FALSE(mic->isCapturing());
    keyDown(0.0);
    EXPECT_EQ(counters.size(), 1u);
    EXPECT_EQ(counters[0]->starts, 1);
}

TEST_F(MicrophoneVoiceInputTest, ConfigurationChangeRebuildsTheEngineAtTheNextKeyDownAtItsNewRate)
{
    runSync(mic->prepare());
    engine().changeConfiguration();
    EXPECT_EQ(counters.size(), 1u) << "the notice alone rebuilds nothing";

    // The fixture reads nextFormat when it builds an engine, so this reaches only the rebuilt one;
    // the first stays at 48 kHz.
    nextFormat = {16000.0, 1};
    keyDown(0.0);
    ASSERT_EQ(counters.size(), 2u);
    EXPECT_GE(counters[0]->stops, 1) << "the old engine is stopped first";
    EXPECT_EQ(counters[1]->starts, 1);
    // Rises by 1/8000 per frame, so each sample names its own frame. The audio delivered ends at
    // 0.5 s, or frame 7999, which keeps the values below 1.
    const auto ramp = [](int, qsizetype i) { return float(i) / 8000.0f; };
    deliver(0.0, 0.3, ramp);
    keyUp(0.3, [&] { deliver(0.3, 0.2, ramp); });
    const auto events = takeEvents();
    ASSERT_EQ(describeEvents(events), "started level:0 utterance");
    const AudioClip &clip = std::get<Ev::Utterance>(events.back()).clip;
    // 0.3 s held plus the 0.1 s tail is 0.4 s, or 6400 samples.
    ASSERT_EQ(clip.samples.size(), 6400);
    EXPECT_EQ(clip.samples[6399], 6399.0f / 8000.0f) << "16 kHz input passes unconverted";

    keyDown(1.0);
    EXPECT_EQ(counters.size(), 2u) << "a current engine is reused";
}

TEST_F(MicrophoneVoiceInputTest, AccessAndDetectorErrorsCarryTheirSentences)
{
    system->setMicrophoneAllowed(false);
    try {
        runSync(mic->prepare());
        FAIL() << "prepare succeeded without access";
    } catch (const VoiceInputError &e) {
        EXPECT_EQ(e, VoiceInputError::microphoneDenied());
        EXPECT_EQ(e.description().toStdString(), "Microphone access is off. Allow it in your desktop's privacy settings.");
        EXPECT_EQ(e.spokenMessage(), e.description());
    }
    EXPECT_TRUE(counters.empty()) << "no device is touched without access";
    // Live listening without access fails as well, so access is needed there just as in prepare().
    EXPECT_THROW(runSync(mic->listenLive(true)), VoiceInputError);

    system->setMicrophoneAllowed(true);
    try {
        // The fixture's microphone is made with an empty detector factory. With access granted,
        // the missing detector is what remains to fail.
        runSync(mic->listenLive(true));
        FAIL() << "live listening started without a speech detector";
    } catch (const VoiceInputError &e) {
        EXPECT_EQ(e, VoiceInputError::noSpeechDetector());
        EXPECT_EQ(e.spokenMessage().toStdString(),
                  "The voice activity model is missing from the listening pack. Run kestrune --prepare on it.");
    }
    // Switching live listening off when it never started is allowed: it neither throws nor emits
    // an event.
    runSync(mic->listenLive(false));
    EXPECT_EQ(takeEvents().size(), 0u);
}

// The same failure takes two routes. prepare() throws it to its caller, while key down returns
// normally, sends no event and leaves the error in lastError() and in the log.
TEST_F(MicrophoneVoiceInputTest, WithoutAUsableInputPrepareFailsAndKeyDownIsLoggedSilently)
{
    struct Case {
        const char *name;
        Format format;
        bool noFactory;
    };
    const Case cases[] = {
        {"no input at all", {}, true},
        {"rate 0", {0.0, 1}, false},
        {"no channels", {48000.0, 0}, false},
        {"not a number", {std::nan(""), 1}, false},
        {"absurd rate", {1.0e12, 1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nextFormat = c.format;
        if (c.noFactory)
            system = std::make_shared<InMemoryAudioSystem>(nullptr, nullptr);
        mic = std::make_unique<MicrophoneVoiceInput>(system);
        LogCapture log;
        try {
            runSync(mic->prepare());
            ADD_FAILURE() << "prepare succeeded";
        } catch (const VoiceInputError &e) {
            EXPECT_EQ(e, VoiceInputError::noMicrophone());
            EXPECT_EQ(e.description().toStdString(), "No microphone is connected.");
        }
        keyDown(0.0);
        EXPECT_EQ(takeEvents().size(), 0u);
        EXPECT_FALSE(mic->isCapturing());
        EXPECT_EQ(mic->lastError(), VoiceInputError::noMicrophone());
        bool logged = false;
        // Searches for the line instead of expecting a fixed number of lines, so other messages in
        // the category do not disturb the check.
        for (const auto &line : log.in(QStringLiteral("kolu.microphone"))) {
            logged |= line.type == QtCriticalMsg
                && line.text == QStringLiteral("Could not open the microphone: No microphone is connected.");
        }
        EXPECT_TRUE(logged);
    }
}

TEST_F(MicrophoneVoiceInputTest, EngineThatCannotStartIsReplacedAtTheNextKeyDown)
{
    LogCapture log;
    runSync(mic->prepare());
    // Set on the engine already built, not on the factory, so the replacement made at the next key
    // down starts normally.
    engine().setRefusesStart(true);
    keyDown(0.0);
    EXPECT_EQ(takeEvents().size(), 0u);
    // The caller gets the general error, while the log line checked below keeps the engine's own
    // reason.
    EXPECT_EQ(mic->lastError(), VoiceInputError::noMicrophone());
    const auto lines = log.in(QStringLiteral("kolu.microphone"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].text.toStdString(), "Could not open the microphone: The test microphone refused to start.");
    keyUp(0.5);
    EXPECT_EQ(takeEvents().size(), 0u) << "a key up after a failed key down is ignored";

    keyDown(1.0);
    EXPECT_EQ(counters.size(), 2u);
    EXPECT_EQ(describeEvents(takeEvents()), "started");
    EXPECT_FALSE(mic->lastError()) << "a successful key down clears the error";
}

TEST_F(MicrophoneVoiceInputTest, StopWhileHoldingDropsThePress)
{
    keyDown(0.0);
    deliverTone(0.0, 1.0);
    runSync(mic->stop());
    EXPECT_FALSE(mic->isCapturing());
    EXPECT_GE(counters[0]->stops, 1);
    // The counters are shared with the fixture, so they can still be read after the engine is
    // destroyed.
    EXPECT_FALSE(counters[0]->alive) << "the engine is given up";
    keyUp(1.0);
    // Neither a closing level 0 nor an utterance follows stop(): the press is dropped, and the
    // later key up finds nothing to end.
    EXPECT_EQ(describeEvents(takeEvents()), "started");
    ASSERT_TRUE(spinUntil([this] { return clock.sleepers == 0; })) << "the ticker ended";

    keyDown(2.0);
    EXPECT_EQ(counters.size(), 2u) << "a new engine after stop()";
    EXPECT_EQ(describeEvents(takeEvents()), "started");
}

TEST_F(MicrophoneVoiceInputTest, APressEndsOnceWhateverHappensDuringTheKeyUpWait)
{
    enum class During { SecondKeyUp, Stop, StopAndPrepare, StopAndNewPress };
    struct Case {
        const char *name;
        During during;
        const char *expected; // after "started"
    };
    const Case cases[] = {
        {"a second key up", During::SecondKeyUp, "level:0 utterance"},
        {"stop()", During::Stop, ""},
        {"stop() and prepare()", During::StopAndPrepare, ""},
        {"stop() and a new press", During::StopAndNewPress, "started"}, // which the old key up leaves alone
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keyDown(0.0);
        ASSERT_EQ(describeEvents(takeEvents()), "started");
        deliverTone(0.0, 1.0);
        // Uses startKeyUp rather than keyUp, because the test has to act while this first key up
        // is still waiting for its tail.
        const auto first = startKeyUp(1.0);
        std::shared_ptr<bool> second;
        switch (c.during) {
        case During::SecondKeyUp:
            // Both key ups now wait on the same press. One tail serves both, and the expected
            // events hold a single utterance.
            second = startKeyUp(1.0);
            deliverTone(1.0, 0.2);
            break;
        case During::Stop:
            runSync(mic->stop());
            break;
        case During::StopAndPrepare:
            runSync(mic->stop());
            runSync(mic->prepare());
            break;
        case During::StopAndNewPress:
            runSync(mic->stop());
            // The old key up is still pending when this press starts. It must notice that its own
            // press is gone; otherwise it would end the new one, and a level 0 and an utterance
            // would appear in the events.
            keyDown(1.0);
            deliverTone(1.0, 0.2);
            break;
        }
        // A single poll step has to be enough in each case. The first key up must end even when
        // stop() has taken its press away and no tail will come.
        clock.advance(3ms);
        ASSERT_TRUE(spinUntil([&] { return *first && (!second || *second); }));
        EXPECT_EQ(describeEvents(takeEvents()), c.expected);
        EXPECT_EQ(mic->isCapturing(), c.during == During::StopAndNewPress);
        // Ends the press the last case leaves running. Each round starts at host time 0 again, so
        // nothing may carry over.
        runSync(mic->stop());
    }
}

TEST_F(MicrophoneVoiceInputTest, DeviceLostDuringAPressEndsItWithWhatWasCapturedAndAnError)
{
    struct Case {
        const char *name;
        bool deviceLost;
        double utterance; // seconds
        bool error;
    };
    const Case cases[] = {
        {"unplugged", true, 0.5, true},
        {"configuration changed, audio goes on", false, 1.1, false},
    };
    clock.fastForward = true; // the unplugged press ends only at the wait limit
    double at = 0.0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keyDown(at);
        deliverTone(at, 0.5);
        engine().changeConfiguration(c.deviceLost);
        deliverTone(at + 0.5, 0.5); // a lost device delivers nothing
        // The manual clock is not reset between the cases, so the wait is measured from here.
        const auto waitStart = clock.now;
        keyUp(at + 1.0, [&] { deliverTone(at + 1.0, 0.2); });
        EXPECT_LT(clock.now - waitStart, 500ms) << "key up ends within its limit";
        const auto events = takeEvents();
        // The clock runs ahead by itself here, so the number of level and audio events is not
        // fixed and they are left out of the list.
        ASSERT_EQ(describeEvents(events, false), "started level:0 utterance");
        // The lost device leaves only the 0.5 s captured before the loss. In the other case audio
        // goes on through the press and its tail, giving 1.1 s even though the configuration
        // changed midway.
        EXPECT_NEAR(std::get<Ev::Utterance>(events.back()).clip.duration(), c.utterance, 0.001);
        if (c.error) {
            ASSERT_EQ(mic->lastError(), VoiceInputError::noMicrophone());
            EXPECT_EQ(mic->lastError()->spokenMessage().toStdString(), "No microphone is connected.");
        } else {
            EXPECT_FALSE(mic->lastError());
        }

        // Counted after the key up, so the one extra build must come from the next key down. Both
        // kinds of change leave the engine marked for replacement.
        const size_t builds = counters.size();
        keyDown(at + 5.0);
        EXPECT_EQ(counters.size(), builds + 1) << "the next key down rebuilds";
        EXPECT_EQ(describeEvents(takeEvents(), false), "started");
        EXPECT_FALSE(mic->lastError()) << "and clears the error";
        runSync(mic->stop());
        at += 10.0;
    }
}

TEST_F(MicrophoneVoiceInputTest, DestroyingTheMicrophoneWhileHeldStopsTheEngine)
{
    keyDown(0.0);
    deliverTone(0.0, 0.2);
    // A copy of the shared counters, which stay readable once the microphone and its engine are
    // gone.
    const auto built = counters[0];
    // Destroyed with the key still down and no stop() before it, so the destructor alone has to
    // stop the engine. TearDown then waits until the ticker's sleep has left the clock.
    mic.reset();
    EXPECT_GE(built->stops, 1);
    EXPECT_FALSE(built->alive);
}
