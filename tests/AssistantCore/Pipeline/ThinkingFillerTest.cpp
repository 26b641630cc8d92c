#include "Pipeline/ThinkingFiller.h"

#include "Concurrency/AsyncStream.h"
#include "Concurrency/Cancellation.h"
#include "Engines/AudioClip.h"
#include "Base/Error.h"

#include "TestAsync.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Kind = ThinkingFiller::Kind;
using Phase = FillerCover::Phase;

namespace {

// Runs whatever is queued on the event loop; nothing here waits for time.
void pump()
{
    // One event can queue the next as coroutines resume one another, so a single pass might stop
    // halfway along the chain.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

// A clock that only moves when the test says so. Its sleeps end with
// CancellationError when their token stops.
class ManualClock {
public:
    // The returned function shares ownership of the state, so a sleep can still use it after the
    // clock object is gone.
    ThinkingFiller::Sleep sleep() const
    {
        return [state = m_state](std::chrono::milliseconds duration, std::stop_token token) {
            return sleepOn(state, duration, std::move(token));
        };
    }

    // Wakes each sleeper whose deadline has been reached, then pumps so that the woken tasks have
    // run by the time this returns. A 300 ms sleep begun at 0 stays asleep after advance(299ms)
    // and wakes after a further 1 ms, since 300 <= 300.
    void advance(std::chrono::milliseconds by)
    {
        m_state->now += by;
        auto &sleepers = m_state->sleepers;
        for (auto it = sleepers.begin(); it != sleepers.end();) {
            if (it->deadline <= m_state->now) {
                it->wake.finish();
                it = sleepers.erase(it);
            } else {
                ++it;
            }
        }
        pump();
    }

    // Every duration ever asked for, including sleeps that have ended or were cancelled.
    [[nodiscard]] QList<std::chrono::milliseconds> requested() const { return m_state->requested; }

private:
    struct Sleeper {
        // A point on the manual clock, not a length of time: a 300 ms sleep begun at 1000 ms has
        // the deadline 1300 ms.
        std::chrono::milliseconds deadline;
        AsyncStream<int>::Continuation wake;
    };
    struct State {
        std::chrono::milliseconds now{0};
        std::vector<Sleeper> sleepers;
        QList<std::chrono::milliseconds> requested;
    };

    // Static, with the state passed by value, so the coroutine's frame keeps the state alive
    // without relying on the clock object.
    static QCoro::Task<> sleepOn(std::shared_ptr<State> state, std::chrono::milliseconds duration,
                                 std::stop_token token)
    {
        state->requested.append(duration);
        auto [stream, wake] = AsyncStream<int>::create();
        state->sleepers.push_back({state->now + duration, wake});
        // Nothing is ever yielded: the wait ends when advance finishes the stream or when the
        // token stops. A cancelled sleeper stays in the list until its deadline passes, and
        // finishing it then wakes nobody.
        co_await stream.next(token);
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A say operation that records each line and answers when the test tells it
// to (or at once with a fixed answer).
class FakeSay {
public:
    // Copied when say() is called, so set it before starting a cover; later changes do not reach
    // operations already handed out.
    std::optional<bool> answerAtOnce;

    ThinkingFiller::Say say()
    {
        return [state = m_state, atOnce = answerAtOnce](QString line, std::stop_token token) {
            return run(state, atOnce, std::move(line), std::move(token));
        };
    }

    // Answers the oldest line still waiting. There must be one, so the cover has to be in its
    // saying phase, and answerAtOnce must be unset.
    void answer(bool played) { m_state->pending.takeFirst().yield(played); }
    // Makes the pending wait throw, as a say operation does when playback breaks.
    void fail() { m_state->pending.takeFirst().fail(Error(u"no audio device"_s)); }

    [[nodiscard]] QStringList lines() const { return m_state->lines; }
    // Known only after answer() has been handled; a line that fails or is answered at once never
    // updates it.
    [[nodiscard]] bool stopSeen() const { return m_state->stopSeen; }

private:
    struct State {
        QStringList lines;
        QList<AsyncStream<bool>::Continuation> pending;
        bool stopSeen = false;
    };

    static QCoro::Task<bool> run(std::shared_ptr<State> state, std::optional<bool> atOnce, QString line,
                                 std::stop_token token)
    {
        state->lines.append(line);
        if (atOnce)
            co_return *atOnce;
        auto [stream, answer] = AsyncStream<bool>::create();
        state->pending.append(answer);
        // Waits without the token on purpose: cancelling the cover does not end this operation, so
        // a test can look at the cover while speech is still going on. The token is read once the
        // answer has come.
        const auto played = co_await stream.next();
        state->stopSeen = token.stop_requested();
        // A stream that finishes without a value counts as a line that was not played.
        co_return played.value_or(false);
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

struct FillerFixture : ::testing::Test {
    // Declared before the filler, whose initialiser calls clock.sleep(); members are initialised
    // in declaration order.
    ManualClock clock;
    ThinkingFiller filler{clock.sleep()};
    FakeSay sayer;

    // Starts a cover and lets its task reach the skip window.
    std::shared_ptr<FillerCover> start(Kind kind = Kind::Thinking)
    {
        auto cover = filler.cover(kind, sayer.say());
        pump();
        return cover;
    }

    // One cover that runs through the whole skip window.
    QString sayOnce(Kind kind)
    {
        // Needs sayer.answerAtOnce to be set. Without it done() would wait for an answer that
        // nobody gives.
        auto cover = start(kind);
        clock.advance(ThinkingFiller::skipWindow);
        runSync(cover->done());
        return sayer.lines().last();
    }
};

} // namespace

TEST(ThinkingFiller, SpokenAnswersNeedFiveWordsDrawingsAlwaysQualify)
{
    struct Case {
        Kind kind;
        QString question;
        bool covered;
    };
    // Words are separated by any whitespace, and repeated or outer whitespace adds none: "What
    // time is it?" has four words and is not covered, while adding "now" makes five. For drawings
    // the question does not matter, even when empty.
    const QList<Case> cases = {
        {Kind::Thinking, u"What time is it?"_s, false},
        {Kind::Thinking, u"What time is it now?"_s, true},
        {Kind::Thinking, u"What time is\nit now?"_s, true},
        {Kind::Thinking, u"  What\ttime   is it  "_s, false},
        {Kind::Thinking, u"one two three four five"_s, true},
        {Kind::Thinking, u""_s, false},
        {Kind::Drawing, u""_s, true},
        {Kind::Drawing, u"cat"_s, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ThinkingFiller::covers(c.kind, c.question), c.covered) << c.question.toStdString();

    EXPECT_EQ(ThinkingFiller::thinkingLines(), (QStringList{u"Let me think."_s, u"One moment."_s}));
    EXPECT_EQ(ThinkingFiller::drawingLines(),
              (QStringList{u"Hmm, let me sketch that."_s, u"Let me draw this for you."_s}));
    EXPECT_EQ(ThinkingFiller::allLines(), ThinkingFiller::thinkingLines() + ThinkingFiller::drawingLines());
}

TEST_F(FillerFixture, LinesOfEachKindRotateOnTheirOwn)
{
    sayer.answerAtOnce = true;
    // Asking for the next line only looks at it; the first line said below is still this one.
    EXPECT_EQ(filler.nextLine(Kind::Thinking), u"Let me think."_s);
    EXPECT_FALSE(filler.lastLine());
    // Each kind keeps its own place in its list and wraps around after two lines. The drawing
    // lines in between do not disturb the order of the thinking lines.
    const QList<std::pair<Kind, QString>> expected = {
        {Kind::Thinking, u"Let me think."_s},
        {Kind::Drawing, u"Hmm, let me sketch that."_s},
        {Kind::Thinking, u"One moment."_s},
        {Kind::Drawing, u"Let me draw this for you."_s},
        {Kind::Thinking, u"Let me think."_s},
        {Kind::Thinking, u"One moment."_s},
        {Kind::Drawing, u"Hmm, let me sketch that."_s},
    };
    for (const auto &[kind, line] : expected) {
        EXPECT_EQ(sayOnce(kind), line);
        EXPECT_EQ(filler.lastLine(), line) << "lastLine keeps the last line of either kind";
    }
}

TEST_F(FillerFixture, FillerStartsOnlyWhenTheSkipWindowHasPassed)
{
    auto cover = start();
    // Exactly one sleep, for the whole window, has been asked for before the clock moves.
    EXPECT_EQ(clock.requested(), QList<std::chrono::milliseconds>{300ms});
    clock.advance(299ms);
    EXPECT_EQ(cover->phase(), Phase::Waiting);
    EXPECT_TRUE(sayer.lines().isEmpty());

    clock.advance(1ms);
    EXPECT_EQ(cover->phase(), Phase::Saying);
    EXPECT_EQ(sayer.lines(), QStringList{u"Let me think."_s});

    cover->arrived(); // a filler that has started is not cut short
    EXPECT_EQ(cover->phase(), Phase::Saying);

    sayer.answer(true);
    runSync(cover->done());
    EXPECT_EQ(cover->phase(), Phase::Finished);
    EXPECT_FALSE(sayer.stopSeen());
    // The line is recorded, and the rotation moves on, once it has been played.
    EXPECT_EQ(filler.lastLine(), u"Let me think."_s);
    EXPECT_EQ(filler.nextLine(Kind::Thinking), u"One moment."_s);
}

TEST_F(FillerFixture, AnswerWithinTheWindowCallsTheFillerOff)
{
    auto cover = start();
    clock.advance(150ms);
    cover->arrived();
    EXPECT_EQ(cover->phase(), Phase::Finished);
    runSync(cover->done()); // ends without the clock moving on: the wait was cancelled
    // Moves well past the 300 ms deadline to show that the line does not come late either.
    clock.advance(1s);
    EXPECT_TRUE(sayer.lines().isEmpty());
    EXPECT_FALSE(filler.lastLine());
    // A line that was called off is not used up.
    EXPECT_EQ(filler.nextLine(Kind::Thinking), u"Let me think."_s);
}

TEST_F(FillerFixture, SettleCallsOffAWaitingFillerAndWaitsForOneBeingSaid)
{
    auto waiting = start();
    runSync(waiting->settle());
    EXPECT_EQ(waiting->phase(), Phase::Finished);
    clock.advance(1s);
    EXPECT_TRUE(sayer.lines().isEmpty());

    auto saying = start();
    clock.advance(300ms);
    ASSERT_EQ(saying->phase(), Phase::Saying);
    // Runs as a task of its own because settle cannot end until the answer is given further down;
    // waiting for it here with runSync would never return.
    auto settling = TaskHandle<>::start([saying](std::stop_token) { return saying->settle(); });
    pump();
    EXPECT_FALSE(settling.isFinished()) << "settle waits for the line being said";
    EXPECT_EQ(saying->phase(), Phase::Saying);
    sayer.answer(true);
    runSync(settling.result());
    EXPECT_EQ(saying->phase(), Phase::Finished);
}

TEST_F(FillerFixture, CancelWhileSayingFinishesAtOnce)
{
    auto cover = start(Kind::Drawing);
    clock.advance(300ms);
    ASSERT_EQ(cover->phase(), Phase::Saying);
    cover->cancel();
    // The phase changes inside cancel(), although the say operation is still running and its task
    // has not ended.
    EXPECT_EQ(cover->phase(), Phase::Finished);
    // Lets the fake operation end; done() waits for it, and only then does the fake note the
    // stopped token.
    sayer.answer(true);
    runSync(cover->done());
    EXPECT_EQ(cover->phase(), Phase::Finished);
    EXPECT_TRUE(sayer.stopSeen()) << "the say operation learns that the cover was cancelled";
    EXPECT_EQ(filler.lastLine(), u"Hmm, let me sketch that."_s) << "a line that was heard is still recorded";
}

// An answer of false and an error are treated alike: the cover finishes, done() ends without
// throwing, and neither the last line nor the rotation changes. Both covers therefore say the
// first line.
TEST_F(FillerFixture, LineNotPlayedIsOfferedAgain)
{
    auto unplayed = start();
    clock.advance(300ms);
    sayer.answer(false);
    runSync(unplayed->done());
    EXPECT_EQ(unplayed->phase(), Phase::Finished);

    auto failing = start();
    clock.advance(300ms);
    sayer.fail();
    runSync(failing->done());
    EXPECT_EQ(failing->phase(), Phase::Finished);

    EXPECT_FALSE(filler.lastLine());
    EXPECT_EQ(sayer.lines(), (QStringList{u"Let me think."_s, u"Let me think."_s}));
    EXPECT_EQ(filler.nextLine(Kind::Thinking), u"Let me think."_s);
}

TEST(ThinkingFiller, SleepThatIgnoresCancellationStillSaysNothingAfterArrival)
{
    ThinkingFiller filler([](std::chrono::milliseconds, std::stop_token) -> QCoro::Task<> { co_return; });
    FakeSay sayer;
    sayer.answerAtOnce = true;
    // No pump before arrived(): this sleep ends at once, so handling events first could let the
    // line start before the answer arrives. The cover has to check for arrival after its sleep
    // instead of relying on the sleep to throw.
    auto cover = filler.cover(Kind::Thinking, sayer.say());
    cover->arrived();
    runSync(cover->done());
    EXPECT_TRUE(sayer.lines().isEmpty());
}

TEST(ThinkingFiller, DefaultSleepIsCancelledWithTheCover)
{
    // A cover that has ended sooner than the filler's own wait proves the
    // wait was cut short. A machine that stalls past the window before the
    // cancel proves nothing either way, so such a try is made again; a wait
    // that ignores the cancel never ends that soon, however often it is tried.
    bool endedWithinTheWindow = false;
    for (int attempt = 0; attempt < 10 && !endedWithinTheWindow; ++attempt) {
        ThinkingFiller filler;
        FakeSay sayer;
        sayer.answerAtOnce = true;
        // Started before the cover, so the measured time includes the whole wait and a full wait
        // can never look shorter than the window.
        QElapsedTimer elapsed;
        elapsed.start();
        auto cover = filler.cover(Kind::Thinking, sayer.say());
        pump();
        cover->cancel();
        runSync(cover->done());
        if (elapsed.elapsed() >= ThinkingFiller::skipWindow.count())
            continue;
        endedWithinTheWindow = true;
        // Checked only for a try that ended in time; in a stalled one the line may rightly have
        // been said.
        EXPECT_TRUE(sayer.lines().isEmpty());
    }
    EXPECT_TRUE(endedWithinTheWindow) << "the cancelled cover waited out the filler's window every time";

    FillerCover bare; // a cover without a task settles at once
    runSync(bare.settle());
    EXPECT_EQ(bare.phase(), Phase::Finished);
}

TEST(AudioClip, TrimmingTrailingSilenceKeepsATailAfterTheLastLoudSample)
{
    struct Case {
        const char *name;
        QList<float> samples;
        double rate;
        int keepMs;
        QList<float> expected;
    };
    // A sample is loud when its magnitude is above the threshold; one equal to it is silence. The
    // tail is rate * keepMs / 1000 samples, so 1500 * 2 / 1000 = 3 and four of the five samples
    // stay. The tail is limited to the end of the clip, and a zero rate or negative keep gives
    // none. With no loud sample at all, the clip is left whole.
    const QList<Case> cases = {
        {"threshold itself is silence", {0.5f, 0.2f, 0.01f, 0.0f}, 1000, 1, {0.5f, 0.2f, 0.01f}},
        {"no tail", {0.5f, 0.0f, 0.0f}, 1000, 0, {0.5f}},
        {"all quiet stays whole", {0.01f, -0.01f, 0.0f}, 1000, 1, {0.01f, -0.01f, 0.0f}},
        {"negative samples count by magnitude", {0.0f, -0.3f, 0.0f, 0.0f}, 1000, 1, {0.0f, -0.3f, 0.0f}},
        {"tail longer than the clip keeps it whole", {0.5f, 0.0f, 0.0f}, 1000, 50, {0.5f, 0.0f, 0.0f}},
        {"keep truncates toward zero", {0.5f, 0, 0, 0, 0}, 1500, 2, {0.5f, 0, 0, 0}},
        {"zero rate keeps no tail", {0.5f, 0.0f, 0.0f}, 0, 80, {0.5f}},
        {"negative keep never cuts into sound", {0.2f, 0.5f, 0.0f}, 1000, -5, {0.2f, 0.5f}},
        {"empty clip", {}, 16000, 80, {}},
    };
    for (const auto &c : cases) {
        // The prosody differs from neutral in every field, so losing it while trimming would be
        // noticed.
        const AudioClip clip{c.samples, c.rate, Prosody{1.1f, 20.0f, -2.0f, 260}};
        const AudioClip trimmed = clip.trimmingTrailingSilence(0.01f, c.keepMs);
        EXPECT_EQ(trimmed.samples, c.expected) << c.name;
        EXPECT_EQ(trimmed.sampleRate, clip.sampleRate) << c.name;
        EXPECT_EQ(trimmed.prosody, clip.prosody) << c.name;
    }

    // One second at 16 kHz with a single loud sample at index 1000. That leaves 1001 samples up to
    // and including it, plus 80 ms of tail, 16000 * 80 / 1000 = 1280, for 2281 in all.
    QList<float> speech(16000, 0.0f);
    speech[1000] = 0.4f;
    const AudioClip recorded{speech, 16000, Prosody::neutral()};
    EXPECT_EQ(recorded.trimmingTrailingSilence(0.01f, 80).samples.size(), 1000 + 1 + 1280);
}
