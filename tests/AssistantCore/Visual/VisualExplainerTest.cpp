/*
 * Drives a VisualExplainer through fake engines and a clock that the tests move by hand. A
 * streamed script of SAY and DRAW lines is parsed as it arrives, its sentences are voiced and
 * queued on the output, and the pens are planned from the moment each sentence is really heard.
 * The fixture feeds the stream, records steps and status changes, and waits by spinning the event
 * loop until a condition holds. Times in the expectations count in seconds from the explainer's
 * clock origin, not from the start of the test. Further tests cover seeds, estimates, silent
 * clips, pausing, replay and loading.
 */
#include "Visual/VisualExplainer.h"

#include "Concurrency/Sleep.h"
#include "Base/Error.h"
#include "Pipeline/SentenceVoice.h"
#include "Sketch/PenScheduler.h"
#include "Sketch/SketchSamples.h"
#include "Sketch/StrokeScriptParser.h"
#include "FakeEngines.h"
#include "SketchTestClock.h"
#include "TestAsync.h"
#include "SampleDrawings.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using Status = VisualExplainer::Status;
using Outcome = VisualExplanation::Outcome;

namespace {

// A Speaker that finishes a sentence only once the test lets it: the first
// `released` calls complete, later ones wait. Clips are 0.5 s at 16 kHz
// carrying pauseAfterMs.
class GatedSpeaker : public FakeEngineBase<TextToSpeech> {
public:
    GatedSpeaker() : FakeEngineBase(fakeManifest(ModelKind::Tts, u"gated"_s)) {}
    // The default is so high that nothing waits; a test lowers it to hold back later calls.
    int released = 1 << 30;
    qint64 pauseAfterMs = 140;
    QStringList texts; // every synthesis begun, in order
    // Counted after the gate, so texts.size() minus finished is the number of calls still held
    // back.
    int finished = 0;

    QCoro::Task<AudioClip> synthesize(QString text, Prosody prosody) override
    {
        // Taken before the append, so calls count from zero: with released at 3, calls 0, 1 and 2
        // pass and call 3 waits.
        const int call = int(texts.size());
        texts.append(text);
        // The limit is read again after every sleep, so raising it frees calls that already wait.
        // The empty stop token means that cancelling does not end this wait, which lets a test
        // have a synthesis return after it was cancelled.
        while (call >= released)
            co_await sleepFor(1ms, {});
        ++finished;
        prosody.pauseAfterMs = pauseAfterMs;
        // 8,000 samples at 16,000 per second make the 0.5 s that the duration checks count on.
        co_return AudioClip{QList<float>(8000, 0.1f), 16000.0, prosody};
    }
};

// Shared between a test and the coroutine driving generate(). Either outcome or error is filled
// in, and done is set last, so both can be read once done is true.
struct GenerateRun {
    std::stop_source stop;
    std::optional<Outcome> outcome;
    std::exception_ptr error;
    bool done = false;
};

// The parameters are taken by value so that the coroutine frame keeps the explainer, the stream
// and the run alive across suspensions. The caller drops the returned task, and the coroutine
// carries on without it.
QCoro::Task<> drive(std::shared_ptr<VisualExplainer> explainer, AsyncStream<QString> stream, std::shared_ptr<GenerateRun> run)
{
    try {
        run->outcome = co_await explainer->generate(std::move(stream), run->stop.get_token());
    } catch (...) {
        // Keeping the exception lets done be set on failure too; otherwise a waiting test would
        // run into its time limit.
        run->error = std::current_exception();
    }
    run->done = true;
}

class TestStreamError : public Error {
public:
    TestStreamError() : Error(u"the connection dropped"_s) {}
};

struct Explainer : ::testing::Test {
    std::shared_ptr<FakeTextToSpeech> tts = std::make_shared<FakeTextToSpeech>();
    std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
    SketchTestClock clock;
    std::shared_ptr<VisualExplainer> explainer;
    QList<int> steps;
    int progress = 0;
    QList<Status> statuses;
    std::shared_ptr<GenerateRun> run;
    // Belongs to an otherwise unused stream until generate() replaces it.
    AsyncStream<QString>::Continuation feed = AsyncStream<QString>::create().second;

    void SetUp() override { make(tts); }

    void TearDown() override
    {
        // A generation still in progress uses the clock and the output of this fixture, so it has
        // to end before they are destroyed.
        if (run && !run->done) {
            run->stop.request_stop();
            spinUntil([&] { return run->done; });
        }
        // Both callbacks capture the fixture, and the explainer is held by shared pointers, so it
        // could outlive the fixture.
        explainer->onProgress = {};
        explainer->onStepStarted = {};
    }

    // May be called again inside a test to change the voice or the output, replacing the explainer
    // built by SetUp. The date function and the sleeper both come from the test clock, so waiting
    // and measured time stay in step.
    void make(std::shared_ptr<TextToSpeech> voice)
    {
        explainer = std::make_shared<VisualExplainer>(std::move(voice), output, 0.36, [this] { return clock.date(); });
        explainer->setSleeper([this](std::chrono::milliseconds d, std::stop_token t) { return clock.sleep(d, t); });
        explainer->onStepStarted = [this](int i) { steps.append(i); };
        explainer->onProgress = [this] { ++progress; };
        QObject::connect(explainer.get(), &VisualExplainer::statusChanged, explainer.get(),
                         [this] { statuses.append(explainer->status()); });
    }

    // Starts generate() on a stream the test feeds through `feed`.
    void generate()
    {
        auto [stream, continuation] = AsyncStream<QString>::create();
        feed = continuation;
        run = std::make_shared<GenerateRun>();
        drive(explainer, std::move(stream), run);
    }
    void generate(const QStringList &pieces)
    {
        // All the pieces are in the stream and it is closed before the test waits, so tests that
        // need to act between pieces use the overload without arguments.
        generate();
        for (const QString &p : pieces)
            feed.yield(p);
        feed.finish();
    }
    bool ended(int timeoutMs = kHangLimitMs) { return spinUntil([&] { return run->done; }, timeoutMs); }
    // Lets everything already posted run, then gives work that would wrongly
    // follow it a short chance to show; only checks that nothing happens
    // rely on the second part, so a slow machine can only make them weaker.
    static void settle()
    {
        drainPosted();
        spinUntil([] { return false; }, 30);
    }

    QList<std::optional<double>> starts() const
    {
        QList<std::optional<double>> out;
        for (const StepTiming &t : explainer->timings())
            out.append(t.start);
        return out;
    }
    // An empty result means that the current plan draws nothing of this element.
    QList<PenPiece> piecesOf(int element)
    {
        QList<PenPiece> out;
        for (const PenPiece &p : explainer->sketchPlan().pieces)
            if (p.element == element)
                out.append(p);
        return out;
    }
};

const QString &kTwoBeats = kTwoBeatDrawing;

} // namespace

// ---- generation ----

TEST_F(Explainer, StreamedScriptIsVoicedInOrderAndFinishes)
{
    // The pieces break inside words, so lines must be put together again before they are parsed;
    // "The heart pu" must not become a sentence of its own.
    generate({u"SAY The heart pu"_s, u"mps blood.\nDRAW outline ink : circ"_s, u"le 80 50 20\nSAY It has"_s,
              u" four rooms.\nSAY Two on each side."_s});
    ASSERT_TRUE(ended());
    ASSERT_FALSE(run->error);
    EXPECT_EQ(run->outcome, Outcome::Shown);
    EXPECT_EQ(explainer->status(), Status::Finished);
    const QStringList expected{u"The heart pumps blood."_s, u"It has four rooms."_s, u"Two on each side."_s};
    EXPECT_EQ(explainer->sentences(), expected);
    EXPECT_EQ(explainer->narration(), expected.join(u' '));
    QStringList voiced;
    for (const SpokenLine &line : tts->lines)
        voiced.append(line.text);
    EXPECT_EQ(voiced, expected);
    EXPECT_EQ(output->startedClips.size(), 3);
    EXPECT_EQ(steps, (QList<int>{0, 1, 2}));
    // Playing is reported once for the whole narration, not for each sentence.
    EXPECT_EQ(statuses, (QList<Status>{Status::Playing, Status::Finished}));
    EXPECT_EQ(explainer->script(), u"SAY The heart pumps blood.\nDRAW outline ink : circle 80 50 20\n"
                                   "SAY It has four rooms.\nSAY Two on each side."_s);
    EXPECT_EQ(explainer->sketchScript().elements.size(), 1);
    EXPECT_EQ(explainer->sketchSeed(), VisualExplainer::sketchSeed(explainer->script()));
    EXPECT_TRUE(explainer->canReplay());
    // Every stroke is fully inked once the explanation has finished.
    const SketchFrame frame = explainer->sketchFrame(clock.date());
    ASSERT_EQ(frame.strokes.size(), 1);
    EXPECT_EQ(frame.strokes[0].drawn, (QList<ClosedRange>{{0.0, 1.0}}));
}

TEST_F(Explainer, ProseStopsBeingReadAfterFourLinesAndFallsBack)
{
    // The second piece completes four lines of prose, which ends the reading. "And also" came in
    // that same piece and is kept in the script, but " valves." and the SAY line after it are not
    // taken, even though SAY would be a valid command.
    generate();
    feed.yield(u"Well, a heart is\n"_s);
    feed.yield(u"a muscle.\nIt pumps.\nIt has rooms.\nAnd also"_s);
    feed.yield(u" valves.\nSAY Too late.\n"_s);
    feed.finish();
    ASSERT_TRUE(ended());
    EXPECT_EQ(run->outcome, Outcome::Fallback);
    EXPECT_EQ(explainer->status(), Status::Stopped);
    EXPECT_EQ(explainer->script(), u"Well, a heart is\na muscle.\nIt pumps.\nIt has rooms.\nAnd also"_s);
    EXPECT_EQ(explainer->sketchStats().lines, 5); // the partial line was handled at the end
    EXPECT_TRUE(explainer->sentences().isEmpty());
    EXPECT_TRUE(output->queuedClips.isEmpty());
}

TEST_F(Explainer, CommandsAfterThreeProseLinesAreReadToTheEnd)
{
    // Three lines of prose are one short of the limit, so the commands after them still count.
    generate({u"Sure.\nHere is a sketch.\nLook:\nSAY A line.\nDRAW a ink : line 0 0 50 50\n"_s});
    ASSERT_TRUE(ended());
    EXPECT_EQ(run->outcome, Outcome::Shown);
    EXPECT_EQ(explainer->sentences(), QStringList{u"A line."_s});
    EXPECT_EQ(explainer->sketchStats().commands, 2);
}

TEST_F(Explainer, StreamErrorStopsTheExplanationAndIsRethrown)
{
    generate();
    feed.yield(kTwoBeats.left(40));
    // The failure must hit an explanation under way, so the test first waits until a sentence has
    // been parsed.
    ASSERT_TRUE(spinUntil([&] { return !explainer->sentences().isEmpty(); }));
    clock.advance(1500ms);
    feed.fail(TestStreamError());
    ASSERT_TRUE(ended());
    ASSERT_TRUE(run->error);
    EXPECT_THROW(std::rethrow_exception(run->error), TestStreamError);
    EXPECT_EQ(explainer->status(), Status::Stopped);
    EXPECT_TRUE(explainer->canReplay()); // generation is over
    // Asking for a moment far ahead gives the same time, which shows that the sketch clock no
    // longer runs.
    const double frozen = explainer->time(clock.date());
    EXPECT_EQ(explainer->time(clock.at(500.0)), frozen);
    EXPECT_GE(output->stopCount, 1);
}

TEST_F(Explainer, CancellingTheCallerStopsWithoutAFailure)
{
    // Without automatic playback the clip stays in the queue, so the explanation is certain to be
    // unfinished when the stop is requested.
    output->autoPlay = false;
    generate({kTwoBeats});
    ASSERT_TRUE(spinUntil([&] { return output->queuedClips.size() == 1; }));
    run->stop.request_stop();
    ASSERT_TRUE(ended());
    ASSERT_TRUE(run->error);
    EXPECT_TRUE(isCancellation(run->error));
    EXPECT_EQ(explainer->status(), Status::Stopped);
    EXPECT_GE(output->stopCount, 1);
}

TEST_F(Explainer, AnswerThatOnlyDrawsStartsTheClockAtItsFirstElementAndFinishes)
{
    // The 10 s pass before anything arrives, so the origin lands 10 s after the base while the
    // arrivals still count from 0.
    clock.advance(10s);
    generate({u"DRAW a ink : line 0 0 80 0\nDRAW b red : circle 80 50 10\n"_s});
    ASSERT_TRUE(ended());
    EXPECT_EQ(run->outcome, Outcome::Shown);
    // Playing depends on a sentence being heard, so a drawing without narration goes straight to
    // Finished.
    EXPECT_EQ(statuses, (QList<Status>{Status::Finished}));
    EXPECT_EQ(explainer->arrivals(), (QList<double>{0.0, 0.0}));
    EXPECT_EQ(explainer->clockOrigin(), clock.base.addSecs(10));
    EXPECT_TRUE(output->queuedClips.isEmpty());
    const SketchFrame frame = explainer->sketchFrame(clock.date());
    ASSERT_EQ(frame.strokes.size(), 2);
    for (const StrokeState &s : frame.strokes)
        EXPECT_EQ(s.drawn, (QList<ClosedRange>{{0.0, 1.0}}));
}

TEST_F(Explainer, ElementsArriveOnTheSketchClock)
{
    output->autoPlay = false;
    generate();
    feed.yield(u"DRAW a ink : line 0 0 80 0\n"_s);
    ASSERT_TRUE(spinUntil([&] { return explainer->arrivals().size() == 1; }));
    clock.advance(2500ms);
    feed.yield(u"SAY Now a circle.\nDRAW b red : circle 80 50 10\n"_s);
    ASSERT_TRUE(spinUntil([&] { return explainer->arrivals().size() == 2; }));
    // The first element starts the clock, and the second comes 2.5 s later. Its beat is 0 because
    // it follows the first SAY line.
    EXPECT_EQ(explainer->arrivals(), (QList<double>{0.0, 2.5}));
    EXPECT_EQ(explainer->sketchJobs().at(1).arrival, 2.5);
    EXPECT_EQ(explainer->sketchJobs().at(1).beat, 0);
}

// ---- seeds and estimates ----

TEST(VisualExplainerSeed, OnlyTheFirstCommandLineCounts)
{
    const QString bare = u"DRAW a ink : line 0 0 10 10"_s;
    struct Case {
        QString text;
        quint64 expected;
    };
    // List numbers, bullets, bold marks and backticks are removed before the seed is taken, so the
    // same command gives the same seed however it was decorated. Keywords match in either case,
    // Unicode line separators end a line, and text without a command is seeded as a whole.
    const Case cases[] = {
        {u"Sure thing!\n"_s + bare + u"\nSAY later"_s, PenScheduler::seed(bare)},
        {u"1. **DRAW** a ink : line 0 0 10 10\nSAY x"_s, PenScheduler::seed(bare)},
        {u"  - `DRAW a ink : line 0 0 10 10`\r\n"_s, PenScheduler::seed(bare)},
        {u"\u2028say hello there\u2029DRAW x"_s, PenScheduler::seed(u"say hello there"_s)},
        {u"just prose\nno commands"_s, PenScheduler::seed(u"just prose\nno commands"_s)},
        {u""_s, PenScheduler::seed(u""_s)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VisualExplainer::sketchSeed(c.text), c.expected) << c.text.toStdString();
    // The start of a streaming answer seeds like the whole stored script.
    const QString heart = SketchSamples::heart();
    // If the seed changed while the rest of the answer arrived, strokes already shown would change
    // their look.
    EXPECT_EQ(VisualExplainer::sketchSeed(heart.left(heart.indexOf(u'\n') + 1)), VisualExplainer::sketchSeed(heart));
}

TEST(VisualExplainerEstimate, SentenceDurationsBeforeTheirClipIsReady)
{
    struct Case {
        int words;
        double seconds;
    };
    // The numbers follow 0.4 s plus 0.36 s a word plus a pause of 0.35 s: ten words give 0.4 + 3.6
    // + 0.35 = 4.35. Fifty words would come to 18.4 s before the pause, so the cap of 15 s applies
    // and gives 15.35. No words at all count as 2 s plus the pause.
    const Case cases[] = {{0, 2.35}, {1, 1.11}, {10, 4.35}, {50, 15.35}};
    for (const Case &c : cases) {
        QStringList words;
        for (int i = 0; i < c.words; ++i)
            words.append(u"word"_s);
        // Words are separated by several blanks here, so a count of single blanks would give too
        // many.
        EXPECT_NEAR(VisualExplainer::estimatedDuration(words.join(u"  \t"_s)), c.seconds, 1e-9) << c.words;
    }
}

TEST(VisualExplainerVoice, SilentClipsKeepTheDrawingsPace)
{
    struct Case {
        QString sentence;
        qsizetype samples;
    };
    QStringList fifty;
    for (int i = 0; i < 50; ++i)
        fifty.append(u"go"_s);
    const Case cases[] = {
        {u"Blood flows in."_s, 11840}, // 3 words: 1.48 s
        {u"#"_s, 16000},               // nothing speakable: 2 s
        {fifty.join(u' '), 120000},    // capped at 15 s
    };
    for (const Case &c : cases) {
        // Makes sure that the 2 s case is really the one with nothing to speak, since the voice
        // depends on the cleaned sentence and not on the raw one.
        ASSERT_TRUE(SentenceVoice::speakable(c.sentence).isEmpty() == (c.samples == 16000)) << c.sentence.toStdString();
        const AudioClip clip = runSync(VisualExplainer::voice(c.sentence, nullptr, 0.36));
        EXPECT_EQ(clip.samples.size(), c.samples) << c.sentence.toStdString();
        EXPECT_EQ(clip.sampleRate, 8000.0);
        // The clip itself carries no pause; the 350 ms minimum is added only when it is queued.
        EXPECT_EQ(clip.prosody, (Prosody{1.0f, 0.0f, 0.0f, 0}));
        EXPECT_TRUE(std::all_of(clip.samples.cbegin(), clip.samples.cend(), [](float s) { return s == 0.0f; }));
    }
    EXPECT_EQ(VisualExplainer::silentClip(u"a"_s, 0.0).samples.size(), 3200);  // 0.4 s
    // 0.4 s minus 1 s for the single word would be negative, so the lower limit applies; a word
    // time that is not a number ends at the same limit.
    EXPECT_EQ(VisualExplainer::silentClip(u"a"_s, -1.0).samples.size(), 2400); // at least 0.3 s
    EXPECT_EQ(VisualExplainer::silentClip(u"a"_s, std::nan("")).samples.size(), 2400);
}

TEST_F(Explainer, WithoutASpeakerSentencesGetSilentClipsAndMeasuredDurations)
{
    make(nullptr);
    generate({u"SAY Blood flows in.\nSAY $ $\n"_s});
    ASSERT_TRUE(ended());
    EXPECT_EQ(run->outcome, Outcome::Shown);
    ASSERT_EQ(output->queuedClips.size(), 2);
    EXPECT_EQ(output->queuedClips[0].samples.size(), 11840);
    EXPECT_EQ(output->queuedClips[0].prosody.pauseAfterMs, 350);
    // The measured length includes the pause: 11,840 samples at 8,000 per second are 1.48 s, and
    // 0.35 s more make 1.83 s.
    EXPECT_NEAR(explainer->timings()[0].duration, 1.83, 1e-9);
    EXPECT_NEAR(explainer->timings()[1].duration, 2.35, 1e-9);
}

TEST_F(Explainer, PauseAfterEachSentenceIsAtLeastTheMinimum)
{
    // A planned pause of 600 ms is above the minimum and kept, while 100 ms is raised to 350. Both
    // rounds share one output, so the newest clip is the one to look at.
    for (const auto &[planned, kept] : {std::pair<qint64, qint64>{600, 600}, {100, 350}}) {
        auto speaker = std::make_shared<GatedSpeaker>();
        speaker->pauseAfterMs = planned;
        make(speaker);
        generate({u"SAY One thing.\n"_s});
        ASSERT_TRUE(ended());
        ASSERT_FALSE(output->queuedClips.isEmpty());
        EXPECT_EQ(output->queuedClips.last().prosody.pauseAfterMs, kept);
        EXPECT_NEAR(explainer->timings()[0].duration, 0.5 + double(kept) / 1000.0, 1e-9);
    }
}

// ---- playback ----

TEST_F(Explainer, NextSentenceIsQueuedOnlyOnceThePreviousOneSounds)
{
    output->autoPlay = false;
    generate({u"SAY One.\nSAY Two.\nSAY Three.\n"_s});
    ASSERT_TRUE(spinUntil([&] { return output->queuedClips.size() == 1; }));
    // That no second clip follows can only be seen by giving it the chance to appear.
    settle();
    EXPECT_EQ(output->queuedClips.size(), 1);
    EXPECT_TRUE(steps.isEmpty()); // queued is not heard
    EXPECT_EQ(explainer->status(), Status::Writing);

    // This second passes before anything sounds and there is no drawing, so it is not counted: the
    // clock starts with the first sound, and sentence 0 begins at 0.0.
    clock.advance(1s);
    output->startNext();
    ASSERT_TRUE(spinUntil([&] { return output->queuedClips.size() == 2; }));
    EXPECT_EQ(steps, QList<int>{0});
    EXPECT_GT(progress, 0);
    EXPECT_EQ(explainer->currentStep(), 0);
    EXPECT_EQ(explainer->status(), Status::Playing);
    EXPECT_EQ(explainer->clockOrigin(), clock.date()); // the first start started the clock
    EXPECT_EQ(starts(), (QList<std::optional<double>>{0.0, std::nullopt, std::nullopt}));

    clock.advance(2s);
    output->finishCurrent();
    output->startNext();
    ASSERT_TRUE(spinUntil([&] { return output->queuedClips.size() == 3; }));
    EXPECT_EQ(steps, (QList<int>{0, 1}));
    EXPECT_EQ(starts(), (QList<std::optional<double>>{0.0, 2.0, std::nullopt}));
}

TEST_F(Explainer, FailedSentenceIsSkippedAndTheNextFollowsDirectly)
{
    // A null exception pointer lets the synthesis succeed, so only the second sentence fails.
    tts->failFor = [](const QString &text) {
        return text == u"Two." ? std::make_exception_ptr(TestStreamError()) : std::exception_ptr();
    };
    generate({u"SAY One.\nDRAW a ink : line 0 0 10 0\nSAY Two.\nDRAW b ink : line 0 9 10 9\nSAY Three.\n"_s});
    ASSERT_TRUE(ended());
    EXPECT_EQ(run->outcome, Outcome::Shown);
    EXPECT_EQ(output->queuedClips.size(), 2);
    // Step numbers are positions in the script, so a skipped sentence leaves a gap instead of
    // moving the later ones down.
    EXPECT_EQ(steps, (QList<int>{0, 2}));
    EXPECT_FALSE(explainer->timings()[1].start);
    // The skipped sentence's drawing is left out of this playback.
    EXPECT_TRUE(piecesOf(1).isEmpty());
    EXPECT_FALSE(piecesOf(0).isEmpty());
}

TEST_F(Explainer, PensFollowTheRealStartOfEachSentence)
{
    output->autoPlay = false;
    generate({kTwoBeats});
    ASSERT_TRUE(spinUntil([&] { return output->queuedClips.size() == 1; }));
    EXPECT_TRUE(explainer->sketchPlan().pieces.isEmpty()); // nothing drawn before its sentence sounds

    // Here the clock already runs, because the first element started it on arrival, so a sentence
    // heard 3 s later starts at 3.0 and its strokes cannot begin earlier.
    clock.advance(3s);
    output->startNext();
    ASSERT_TRUE(spinUntil([&] { return output->queuedClips.size() == 2; }));
    EXPECT_FALSE(piecesOf(0).isEmpty());
    EXPECT_TRUE(piecesOf(1).isEmpty());

    clock.advance(4500ms); // synthesis or playback ran late: sentence 1 starts at 7.5
    output->finishCurrent();
    output->startNext();
    ASSERT_TRUE(spinUntil([&] { return explainer->timings()[1].start.has_value(); }));
    // 3 s plus 4.5 s: the plan uses the moment the sentence was heard, not the estimated length of
    // the one before.
    EXPECT_EQ(explainer->sketchBeats()[1].start, 7.5);
    for (const PenPiece &p : piecesOf(0))
        EXPECT_GE(p.start, 3.0);
    const QList<PenPiece> second = piecesOf(1);
    ASSERT_FALSE(second.isEmpty());
    for (const PenPiece &p : second)
        EXPECT_GE(p.start, 7.5);
    // Just before its sentence, the second stroke shows no ink.
    const SketchFrame before = explainer->sketchFrame(clock.at(7.4));
    for (const StrokeState &s : before.strokes)
        EXPECT_TRUE(s.element != 1 || s.drawn.isEmpty());
}

TEST_F(Explainer, PlanIsComputedOnlyWhenItsInputsChange)
{
    explainer->load(kTwoBeats);
    explainer->replay();
    ASSERT_TRUE(spinUntil([&] { return explainer->timings()[0].start.has_value(); }));
    // Copies of a QList share one buffer until one is changed, so equal constData() pointers mean
    // that the plan was not built again. Holding this copy also keeps the old buffer in use, so a
    // new plan cannot land at the same address and defeat the last check.
    const PenPlan first = explainer->sketchPlan();
    const PenPlan again = explainer->sketchPlan();
    ASSERT_FALSE(first.pieces.isEmpty());
    EXPECT_EQ(first.pieces.constData(), again.pieces.constData()); // the cached plan, not a new one
    ASSERT_TRUE(spinUntil([&] { return explainer->timings()[1].start.has_value(); }));
    EXPECT_NE(explainer->sketchPlan().pieces.constData(), first.pieces.constData());
}

TEST_F(Explainer, DrawingOutlastingTheNarrationFinishesWhenTheClockPassesIt)
{
    // With fast forward off, a sleep lasts until the test moves the clock, which makes the wait
    // for the last stroke visible.
    clock.fastForward = false;
    generate({u"SAY Hi.\nDRAW long ink : M0 0 L150 0 L150 90 L0 90 L0 0 L150 90\n"_s});
    ASSERT_TRUE(spinUntil([&] { return clock.sleepers > 0; }));
    const double finish = *explainer->sketchPlan().finish();
    // The first step below is finish minus 100 ms, so a very short drawing would leave nothing to
    // step through.
    ASSERT_GT(finish, 0.2);
    EXPECT_EQ(explainer->status(), Status::Playing);
    // Stops 100 ms before the last stroke ends; the next 200 ms carry the clock past it.
    clock.advance(std::chrono::milliseconds(qint64(finish * 1000.0) - 100));
    settle();
    EXPECT_EQ(explainer->status(), Status::Playing);
    clock.advance(200ms);
    ASSERT_TRUE(ended());
    EXPECT_EQ(explainer->status(), Status::Finished);
}

TEST_F(Explainer, NarrationWithoutElementsFinishesWhenTheOutputDoes)
{
    // Nobody moves the clock in this test, so an explanation that slept for a drawing it does not
    // have would never end.
    clock.fastForward = false;
    generate({u"SAY Hi.\nSAY Bye.\n"_s});
    ASSERT_TRUE(ended());
    EXPECT_EQ(explainer->status(), Status::Finished);
}

TEST_F(Explainer, LastSentenceCountsAsStartedWhenTheOutputNeverSaidSo)
{
    // An output that plays but never reports a start.
    class MuteStartOutput : public FakeAudioOutput {
    public:
        // Drops the start callback and passes on only the clip, so playback ends normally without
        // its start being reported.
        QCoro::Task<> play(AudioClip clip, std::function<void()>) override { return FakeAudioOutput::play(std::move(clip)); }
    };
    output = std::make_shared<MuteStartOutput>();
    // The explainer from SetUp still holds the earlier output, so it has to be built again.
    make(tts);
    clock.advance(4s);
    generate({u"SAY Only one.\nDRAW a ink : line 0 0 10 0\n"_s});
    ASSERT_TRUE(ended());
    EXPECT_EQ(explainer->status(), Status::Finished);
    EXPECT_EQ(explainer->timings()[0].start, 0.0);
    EXPECT_FALSE(piecesOf(0).isEmpty());
}

// ---- controls ----

TEST_F(Explainer, ControlsOutOfTheirStatusChangeNothing)
{
    explainer->load(kTwoBeats); // ready
    explainer->pause();
    explainer->resume();
    EXPECT_EQ(explainer->status(), Status::Ready);
    explainer->stop();
    EXPECT_EQ(explainer->status(), Status::Ready); // a loaded script stays replayable
    EXPECT_TRUE(explainer->canReplay());
    EXPECT_EQ(output->stopCount, 0);

    explainer->replay();
    ASSERT_TRUE(spinUntil([&] { return explainer->status() == Status::Finished; }));
    explainer->togglePause(); // pause does not apply once finished
    EXPECT_EQ(explainer->status(), Status::Finished);

    explainer->replay();
    EXPECT_EQ(explainer->status(), Status::Playing);
    // An accepted replay silences the output first, so an unchanged stop count shows that the call
    // was refused.
    const int stops = output->stopCount;
    explainer->replay(); // not while playing
    EXPECT_EQ(output->stopCount, stops);
    explainer->stop();
    EXPECT_EQ(explainer->status(), Status::Stopped);
    // A second stop() must not reach the output again.
    const int afterStop = output->stopCount;
    explainer->stop();
    settle();
    EXPECT_EQ(output->stopCount, afterStop);
    explainer->resume();
    EXPECT_EQ(explainer->status(), Status::Stopped);
}

TEST_F(Explainer, ReplayIsRefusedWhileTheAnswerIsStillBeingWritten)
{
    output->autoPlay = false;
    generate();
    // The stream stays open, so the script could still grow; pausing does not change that, and
    // replay remains refused.
    feed.yield(u"SAY One.\n"_s);
    ASSERT_TRUE(spinUntil([&] { return output->queuedClips.size() == 1; }));
    explainer->pause();
    EXPECT_EQ(explainer->status(), Status::Paused);
    EXPECT_FALSE(explainer->canReplay());
    explainer->replay();
    EXPECT_EQ(explainer->status(), Status::Paused);
}

TEST_F(Explainer, PauseAndResumeRewindToTheStartOfTheInterruptedSentence)
{
    output->autoPlay = false;
    generate();
    feed.yield(u"SAY One.\nDRAW a ink : line 0 0 100 0\nSAY Two.\n"_s);
    ASSERT_TRUE(spinUntil([&] { return output->queuedClips.size() == 1; }));
    output->startNext(); // sentence 0 at 0
    ASSERT_TRUE(spinUntil([&] { return output->queuedClips.size() == 2; }));
    clock.advance(9500ms);
    output->finishCurrent();
    output->startNext(); // sentence 1 at 9.5
    ASSERT_TRUE(spinUntil([&] { return explainer->currentStep() == 1; }));
    clock.advance(1s);
    feed.yield(u"DRAW b ink : line 0 9 100 9\n"_s); // arrives at 10.5
    ASSERT_TRUE(spinUntil([&] { return explainer->arrivals().size() == 2; }));
    clock.advance(1500ms);

    explainer->pause(); // at 12.0
    EXPECT_EQ(explainer->status(), Status::Paused);
    const SketchFrame still = explainer->sketchFrame(clock.date());
    clock.advance(30s);
    // 9.5 s, 1 s and 1.5 s make 12.0; the 30 s spent paused are not counted.
    EXPECT_EQ(explainer->time(clock.date()), 12.0);
    EXPECT_EQ(explainer->sketchFrame(clock.date()), still);
    settle();
    EXPECT_EQ(output->stopCount, 1);

    const qsizetype queuedBefore = output->queuedClips.size();
    explainer->resume();
    EXPECT_EQ(explainer->status(), Status::Playing);
    // The clock goes back to the start of sentence 1, not to the moment of the pause, because that
    // sentence is heard again from its beginning.
    EXPECT_EQ(explainer->time(clock.date()), 9.5);
    // The second element came at 10.5, which lies ahead of the rewound clock, so its arrival is
    // pulled back to 9.5; otherwise its pen would wait for an element that is already there.
    EXPECT_EQ(explainer->arrivals(), (QList<double>{0.0, 9.5}));
    EXPECT_EQ(explainer->sketchJobs().at(1).arrival, 9.5);
    // Sentence 1 is heard again from its beginning.
    ASSERT_TRUE(spinUntil([&] { return output->queuedClips.size() == queuedBefore + 1; }));
    EXPECT_EQ(output->queuedClips.last(), output->queuedClips.at(1));
    EXPECT_EQ(explainer->timings()[1].start, 9.5); // kept until measured anew
}

TEST_F(Explainer, PauseBeforeAnySentenceSoundedResumesWriting)
{
    output->autoPlay = false;
    generate();
    feed.yield(u"DRAW a ink : line 0 0 100 0\n"_s); // starts the clock at 0
    ASSERT_TRUE(spinUntil([&] { return explainer->arrivals().size() == 1; }));
    clock.advance(2s);
    explainer->pause();
    clock.advance(5s);
    explainer->resume();
    EXPECT_EQ(explainer->status(), Status::Writing);
    // No sentence was heard, so there is nothing to rewind to: the clock goes on from 2.0, without
    // the 5 s of the pause, and the status returns to Writing.
    EXPECT_EQ(explainer->time(clock.date()), 2.0);
}

TEST_F(Explainer, StartNoticeOfACancelledPlaybackChangesNothing)
{
    output->autoPlay = false;
    generate({u"SAY One.\nSAY Two.\n"_s});
    ASSERT_TRUE(spinUntil([&] { return output->queuedClips.size() == 1; }));
    output->startNext(); // the notice is on its way to the main thread
    // Pausing before the event loop runs again makes the start notice arrive after its playback
    // was cancelled. Were it still accepted, sentence 0 would get a start time and a step although
    // the explanation is paused.
    explainer->pause();
    settle();
    EXPECT_FALSE(explainer->timings()[0].start);
    EXPECT_FALSE(explainer->currentStep());
    EXPECT_EQ(explainer->status(), Status::Paused);
    EXPECT_TRUE(steps.isEmpty());
}

TEST_F(Explainer, ReplayAfterFinishingStartsOverFromTheFirstSentence)
{
    generate({kTwoBeats});
    ASSERT_TRUE(ended());
    ASSERT_EQ(explainer->status(), Status::Finished);
    const qsizetype synthesized = tts->lines.size();
    clock.advance(60s);
    // The starts are filled in again as the replay goes on, so the cleared state is caught through
    // the signal that replay() sends before it returns.
    bool sawCleared = false;
    QObject::connect(explainer.get(), &VisualExplainer::timingsChanged, explainer.get(), [&] {
        if (!explainer->timings()[0].start && !explainer->timings()[1].start)
            sawCleared = true;
    });
    const int stops = output->stopCount;
    steps.clear();
    explainer->replay();
    EXPECT_TRUE(sawCleared);
    EXPECT_EQ(explainer->status(), Status::Playing);
    EXPECT_FALSE(explainer->currentStep());
    EXPECT_EQ(explainer->arrivals(), (QList<double>{0.0, 0.0}));
    EXPECT_EQ(explainer->clockOrigin(), clock.date());
    ASSERT_TRUE(spinUntil([&] { return explainer->status() == Status::Finished; }));
    EXPECT_GT(output->stopCount, stops); // the output was silenced first
    EXPECT_EQ(steps, (QList<int>{0, 1}));
    // A sentence that was synthesized once is not sent to the voice again.
    EXPECT_EQ(tts->lines.size(), synthesized); // clips are reused
}

TEST_F(Explainer, ReplayAfterAStopDuringSynthesisSkipsThoseSentencesOnce)
{
    auto speaker = std::make_shared<GatedSpeaker>();
    // Sentences 0 to 2 get their clips, while the synthesis of sentence 3 begins and then hangs at
    // the gate.
    speaker->released = 3;
    make(speaker);
    QString script;
    for (int i = 0; i < 5; ++i)
        script += u"SAY Sentence %1.\nDRAW s%1 ink : line 0 %1 100 %1\n"_s.arg(i);
    generate({script});
    // Both conditions matter: three clips have been heard and the fourth synthesis has begun, so
    // stop() is sure to interrupt it.
    ASSERT_TRUE(spinUntil([&] { return output->finishedClips.size() == 3 && speaker->texts.size() == 4; }));
    explainer->stop();
    ASSERT_TRUE(ended());
    EXPECT_EQ(run->outcome, Outcome::Shown);
    speaker->released = 1 << 30; // sentence 3's synthesis returns, but it was cancelled
    // Waits until the held call has really returned, so that its late clip has had its chance to
    // be taken up wrongly.
    ASSERT_TRUE(spinUntil([&] { return speaker->finished == 4; }));
    settle();

    steps.clear();
    explainer->replay();
    ASSERT_TRUE(spinUntil([&] { return explainer->status() == Status::Finished; }));
    // The first replay goes by the clips at hand and passes over sentences 3 and 4, together with
    // their drawings.
    EXPECT_EQ(steps, (QList<int>{0, 1, 2}));
    EXPECT_EQ(speaker->texts.size(), 4); // cached clips, nothing synthesized
    EXPECT_TRUE(piecesOf(3).isEmpty());
    EXPECT_TRUE(piecesOf(4).isEmpty());

    steps.clear();
    explainer->replay();
    ASSERT_TRUE(spinUntil([&] { return explainer->status() == Status::Finished; }));
    EXPECT_EQ(steps, (QList<int>{0, 1, 2, 3, 4}));
    // The skip lasts for one replay only: the second one synthesizes sentences 3 and 4, and the
    // four earlier calls plus these two make six.
    EXPECT_EQ(speaker->texts.size(), 6);
    EXPECT_FALSE(piecesOf(4).isEmpty());
}

TEST_F(Explainer, LoadPreparesAStoredScriptForReplay)
{
    explainer->load(u"SAY First.\nDRAW a ink : line 0 0 9 9\nTEXT 20 20 a note\nSAY Second one.\n"
                    "DRAW b ink : circle 50 50 5\n"_s);
    EXPECT_EQ(explainer->status(), Status::Ready);
    EXPECT_EQ(explainer->sentences(), (QStringList{u"First."_s, u"Second one."_s}));
    ASSERT_EQ(explainer->timings().size(), 2);
    EXPECT_FALSE(explainer->timings()[0].start);
    EXPECT_FALSE(explainer->timings()[1].start);
    // Nothing is synthesized on load, so these are estimates: one word gives 0.4 + 0.36 + 0.35 =
    // 1.11, and two words give 1.47.
    EXPECT_NEAR(explainer->timings()[0].duration, 1.11, 1e-9);
    EXPECT_NEAR(explainer->timings()[1].duration, 1.47, 1e-9);
    // The note counts as an element next to the two drawings, and all three are there from the
    // start, so a replay never waits for one to arrive.
    EXPECT_EQ(explainer->arrivals(), (QList<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(explainer->sketchJobs().size(), 3);
    EXPECT_FALSE(explainer->clockOrigin());
    // Without an origin the time stays at 0 whatever moment is asked for; replay() is what sets
    // the origin.
    EXPECT_EQ(explainer->time(clock.at(99.0)), 0.0);
    EXPECT_TRUE(explainer->canReplay());
    EXPECT_TRUE(output->queuedClips.isEmpty());
    EXPECT_TRUE(tts->lines.isEmpty());
}
