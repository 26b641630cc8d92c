/*
 * Drives SpeechPlayer with an in-memory output whose audio advances only when a test calls
 * render(), so the exact frame heard at any moment is known, while pauses and start retries run on
 * the real clock. The player's start and finish callbacks append named, timestamped events to a
 * log in the fixture. A test queues clips, waits for a start event, renders a chosen number of
 * frames and then compares samples, event order and clip reports. Rendering before the start event
 * would yield silence, so that wait comes first. Output level and elapsed time follow a third
 * clock, the system's host time, which tests set by hand.
 */
#include "SpeechEngines/SpeechPlayer.h"

#include "SpeechEngines/InMemoryAudioOutputEngine.h"
#include "SpeechEngines/InMemoryAudioSystem.h"
#include "SignalMeasures.h"
#include "TestAsync.h"

#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>

using namespace kolu;
using kolu::testing::risingCrossingsPerSecond;
using kolu::testing::runSync;
using kolu::testing::spinUntil;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// At this rate 48 frames last one millisecond, so a clip of 480 samples is logged as "finished
// 10".
constexpr double kRate = 48000.0;

// Every sample has the same value, so a rendered block shows by its value which clip it came from.
// At the default rate the tests compare the output exactly; at another rate they allow a small
// tolerance for resampling.
AudioClip constantClip(float value, qsizetype count, qint64 pauseMs, double rate = kRate)
{
    AudioClip clip;
    clip.samples = QList<float>(count, value);
    clip.sampleRate = rate;
    clip.prosody.pauseAfterMs = pauseMs;
    return clip;
}

// 1200 cents are one octave, so +1200 doubles the heard frequency and -1200 halves it. The pause
// is zero, so only the tone itself occupies the player.
AudioClip toneClip(double frequency, double rate, double seconds, float cents)
{
    AudioClip clip;
    const std::vector<float> samples = kolu::testing::sine(frequency, seconds, rate);
    clip.samples = QList<float>(samples.begin(), samples.end());
    clip.sampleRate = rate;
    clip.prosody.pitchCents = cents;
    clip.prosody.pauseAfterMs = 0;
    return clip;
}

// The flag and the callback are taken by value because the coroutine outlives the call that
// started it. After the wait it no longer touches the player, which may be gone by then. The
// callback runs before the flag is set, so whoever sees the flag also finds the event in the log.
QCoro::Task<> awaitFinished(SpeechPlayer *player, std::shared_ptr<std::atomic<bool>> done,
                            std::function<void()> onDone)
{
    co_await player->waitUntilFinished();
    onDone();
    done->store(true);
}

// Collects what the player logs in "kolu.speech", from any thread.
class SpeechLog {
public:
    // Qt takes a plain function pointer as handler, so the instance is reached through a static
    // pointer, and only one log can exist at a time. The pointer is set before the handler is
    // installed because a message may arrive from another thread right away.
    SpeechLog()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&SpeechLog::handle);
    }
    ~SpeechLog()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    // Returns a copy made under the lock, so a test can walk the lines while other threads still
    // log.
    std::vector<std::pair<QtMsgType, QString>> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    // Messages of other categories are dropped, not passed to the previous handler, for as long as
    // the log exists. The category is a C string that may be null; wrapping it in QByteArray
    // compares the text, not the pointer.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_current && context.category && QByteArray(context.category) == "kolu.speech") {
            std::lock_guard lock(s_current->m_mutex);
            s_current->m_lines.emplace_back(type, message);
        }
    }
    static inline SpeechLog *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    std::mutex m_mutex;
    std::vector<std::pair<QtMsgType, QString>> m_lines;
};

// A player on an in-memory device that the test renders block by block, so
// that what has been heard when a notice arrives is known exactly.
class SpeechPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { makePlayer(); }
    // The player must go before the fixture's members do. Its callbacks lock m_mutex and write
    // m_events, which are declared after it and would therefore be destroyed before it.
    void TearDown() override { player.reset(); }

    // Can be called again within a test to replace the player SetUp made. `configure` runs on the
    // new engine before it is handed over, so a refusal set there already applies to the first
    // start attempt.
    void makePlayer(std::function<void(InMemoryAudioOutputEngine &)> configure = {}, double rate = kRate)
    {
        player.reset();
        // Ownership of the engine leaves with the return value; `device` keeps a raw pointer to it
        // so that tests can render and inspect the queue.
        system = std::make_shared<InMemoryAudioSystem>(nullptr, [this, configure, rate] {
            auto engine = std::make_unique<InMemoryAudioOutputEngine>(rate);
            device = engine.get();
            if (configure)
                configure(*engine);
            return engine;
        });
        // The name carries the duration in rounded milliseconds: 0.25 s gives "finished 250".
        // note() takes the same non-recursive mutex, so it must be called before the lock here. As
        // the event appears before the report is stored, tests that read reports first wait for a
        // later event.
        player = std::make_unique<SpeechPlayer>(system, [this](SpeechPlayer::ClipReport report) {
            note("finished " + std::to_string(std::lround(report.duration * 1000.0)));
            std::lock_guard lock(m_mutex);
            reports.push_back(report);
        });
    }

    // The time is read under the lock, so the order of the entries and the order of their times
    // agree.
    void note(const std::string &what)
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({what, Clock::now()});
    }
    // The name is captured by value because the player calls this long after starting() has
    // returned.
    std::function<void()> starting(const std::string &name)
    {
        return [this, name] { note("start " + name); };
    }
    std::vector<std::string> events()
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> names;
        for (const auto &e : m_events)
            names.push_back(e.what);
        return names;
    }
    // Finds the first event of that name. A test that waits for a finish therefore gives the clip
    // a length whose "finished" name is not in the log yet.
    std::optional<Clock::time_point> when(const std::string &what)
    {
        std::lock_guard lock(m_mutex);
        for (const auto &e : m_events)
            if (e.what == what)
                return e.at;
        return std::nullopt;
    }
    // Returns false on timeout. Callers assert the result, since going on would dereference an
    // empty when().
    bool waitFor(const std::string &what, int timeoutMs = kolu::testing::kHangLimitMs)
    {
        return spinUntil([&] { return when(what).has_value(); }, timeoutMs);
    }
    std::vector<SpeechPlayer::ClipReport> clipReports()
    {
        std::lock_guard lock(m_mutex);
        return reports;
    }

    // Also appends the block to `heard`, so a clip rendered in several pieces can be measured as
    // one signal.
    std::vector<float> render(qsizetype frames)
    {
        std::vector<float> out = device->render(frames);
        heard.insert(heard.end(), out.begin(), out.end());
        return out;
    }

    // A QCoro task starts running at once and carries on after its Task object is dropped, so the
    // result of awaitFinished can be ignored. The shared flag tells the test when the wait is
    // over.
    std::shared_ptr<std::atomic<bool>> startWaiting()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        awaitFinished(player.get(), done, [this] { note("released"); });
        return done;
    }

    std::shared_ptr<InMemoryAudioSystem> system;
    InMemoryAudioOutputEngine *device = nullptr; // owned by the player
    std::unique_ptr<SpeechPlayer> player;
    std::vector<float> heard;
    // Filled by the finish callback and guarded by m_mutex, as the event log is.
    std::vector<SpeechPlayer::ClipReport> reports;

private:
    struct Event {
        std::string what;
        Clock::time_point at;
    };
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

} // namespace

TEST_F(SpeechPlayerTest, ClipsSoundInOrderEachStartingAfterThePreviousClipAndItsPause)
{
    runSync(player->play(constantClip(0.1f, 480, 30), starting("a")));
    runSync(player->play(constantClip(0.2f, 960, 20), starting("b")));
    runSync(player->play(constantClip(0.3f, 1440, 25), starting("c")));
    // The wait begins while all three clips are still ahead, so its release has to come after the
    // last of them.
    const auto released = startWaiting();

    struct Step {
        std::string start;
        qsizetype length;
        float value;
        std::string finish;
        std::chrono::milliseconds pause;
    };
    // The finish names follow from the lengths: 480, 960 and 1440 frames at 48 kHz are 10, 20 and
    // 30 ms.
    const Step steps[] = {{"start a", 480, 0.1f, "finished 10", 30ms},
                          {"start b", 960, 0.2f, "finished 20", 20ms},
                          {"start c", 1440, 0.3f, "finished 30", 25ms}};
    std::optional<Clock::time_point> previousEnd;
    std::chrono::milliseconds previousPause{};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.start);
        ASSERT_TRUE(waitFor(step.start));
        // Handed to the device only once the previous clip was fully heard
        // and its pause was over.
        if (previousEnd) {
            // Only a lower bound is checked, because a timer may fire late on a busy machine but
            // must not fire early.
            EXPECT_GE(*when(step.start) - *previousEnd, previousPause);
        }
        // Exactly one clip's frames: the next clip is not queued ahead of time.
        EXPECT_EQ(device->queuedFrames(), step.length);

        // One frame is held back. With 479 of 480 frames rendered the clip must not count as
        // finished; the last frame then brings the notice.
        EXPECT_EQ(render(step.length - 1), std::vector<float>(std::size_t(step.length - 1), step.value));
        EXPECT_FALSE(when(step.finish));
        EXPECT_EQ(render(1), std::vector<float>{step.value});
        ASSERT_TRUE(waitFor(step.finish));
        previousEnd = when(step.finish);
        previousPause = step.pause;
    }

    ASSERT_TRUE(spinUntil([&] { return released->load(); }));
    EXPECT_GE(*when("released") - *previousEnd, 25ms); // only after the last pause
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(events(), (std::vector<std::string>{"start a", "finished 10", "start b", "finished 20", "start c",
                                                  "finished 30", "released"}));
    const auto r = clipReports();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_DOUBLE_EQ(r[2].duration, 0.03);
    EXPECT_EQ(r[2].restarts, 0);
}

TEST_F(SpeechPlayerTest, WaitingWithNothingQueuedReturnsAtOnce)
{
    const auto finished = startWaiting();
    ASSERT_TRUE(spinUntil([&] { return finished->load(); }));
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->outputLevel(), 0.0f);
}

// The level follows the clip on the system's clock from the moment the clip
// is handed to the device, and is 0 once its duration has passed although
// its pause keeps the player busy.
TEST_F(SpeechPlayerTest, OutputLevelFollowsTheClipAndIsSilentInItsPause)
{
    // A start time other than zero shows that the level uses the time since the clip began, not
    // the host time itself.
    system->setHostTime(100.0);
    QList<float> samples(4800, 0.0f); // 0.1 s: loud, then quiet (-40 dB)
    for (qsizetype i = 0; i < 2400; ++i)
        samples[i] = 0.5f;
    // Alternating the sign keeps the mean at zero while the magnitude stays 0.01.
    for (qsizetype i = 2400; i < 4800; ++i)
        samples[i] = (i % 2) ? 0.01f : -0.01f;
    AudioClip clip{samples, kRate, {}};
    clip.prosody.pauseAfterMs = 60'000; // the test ends it with stop()
    EXPECT_EQ(player->outputLevel(), 0.0f);

    runSync(player->play(clip, starting("a")));
    ASSERT_TRUE(waitFor("start a"));
    // 0.02 s is sample 960, in the loud half. The later 0.08 s is sample 3840, in the quiet half.
    system->setHostTime(100.02);
    EXPECT_FLOAT_EQ(player->outputLevel(), 1.0f);
    system->setHostTime(100.08);
    EXPECT_NEAR(player->outputLevel(), 0.25f, 1e-3f);

    // Rendering brings the finish notice but does not move the host time, which is advanced
    // separately below.
    render(4800);
    ASSERT_TRUE(waitFor("finished 100"));
    system->setHostTime(100.1001); // just past the clip's end
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->outputLevel(), 0.0f);

    runSync(player->stop());
    system->setHostTime(100.02); // within the clip again, but nothing is sounding
    EXPECT_EQ(player->outputLevel(), 0.0f);
}

TEST_F(SpeechPlayerTest, StopSilencesAtOnceDropsWaitingClipsAndReleasesWaiters)
{
    runSync(player->play(constantClip(0.1f, 4800, 0), starting("a")));
    runSync(player->play(constantClip(0.2f, 960, 0), starting("b")));
    runSync(player->play(constantClip(0.3f, 960, 0), starting("c")));
    const auto finished = startWaiting();
    ASSERT_TRUE(waitFor("start a"));
    // 4700 frames of the clip remain queued, which the stop has to discard.
    EXPECT_EQ(render(100), std::vector<float>(100, 0.1f));

    runSync(player->stop());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(device->queuedFrames(), 0);
    ASSERT_TRUE(spinUntil([&] { return finished->load(); }));
    EXPECT_EQ(render(480), std::vector<float>(480, 0.0f));

    // A later clip plays normally; by the time it has been heard, anything
    // the stopped clips had left on the queue (the abandoned buffer's late
    // notice among them) has run, and changed nothing.
    runSync(player->play(constantClip(0.4f, 480, 0), starting("d")));
    ASSERT_TRUE(waitFor("start d"));
    EXPECT_EQ(render(480), std::vector<float>(480, 0.4f));
    ASSERT_TRUE(waitFor("finished 10"));
    // A stopped clip gets no finish report, and clips still waiting get no start either: neither
    // "finished 100" nor anything of b and c appears.
    EXPECT_EQ(events(), (std::vector<std::string>{"start a", "released", "start d", "finished 10"}));
}

TEST_F(SpeechPlayerTest, PitchIsAppliedWithoutChangingTheLength)
{
    struct Case {
        double clipRate;
        float cents;
        double expected; // Hz of the 440 Hz tone as heard
    };
    // Both clips last 0.4 s, so both must give 19200 device frames: the first unchanged, the
    // second from 9600 samples at half the device rate. Resampling and pitch shift are thus tested
    // together without either altering the duration.
    const Case cases[] = {{kRate, 1200.0f, 880.0}, {24000.0, -1200.0f, 220.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cents << " cents, clip at " << c.clipRate << " Hz");
        heard.clear();
        const AudioClip clip = toneClip(440.0, c.clipRate, 0.4, c.cents);
        const auto length = qsizetype(std::lround(double(clip.samples.size()) * kRate / c.clipRate));
        const std::string name = std::to_string(c.cents);
        runSync(player->play(clip, starting(name)));
        ASSERT_TRUE(waitFor("start " + name));

        // Checked by count as well as by playing: all but one frame are rendered, one must remain,
        // and then none.
        ASSERT_EQ(device->queuedFrames(), length);
        render(length - 1);
        EXPECT_EQ(device->queuedFrames(), 1);
        render(1);
        EXPECT_EQ(device->queuedFrames(), 0);
        const double measured =
            risingCrossingsPerSecond(heard, std::size_t(0.1 * kRate), std::size_t(0.3 * kRate), kRate);
        // Three percent is 26.4 Hz at 880 Hz and 6.6 Hz at 220 Hz, so an unshifted 440 Hz tone
        // fails both cases.
        EXPECT_NEAR(measured, c.expected, 0.03 * c.expected);
        runSync(player->stop());
    }
}

TEST_F(SpeechPlayerTest, ClipWithNothingToPlayStartsBeforePlayReturns)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // No samples, then a zero, a negative and a NaN rate. NaN needs its own case because every
    // ordered comparison with it is false, so a check such as `rate <= 0` lets it through.
    const AudioClip clips[] = {constantClip(0.1f, 0, 0), constantClip(0.1f, 480, 0, 0.0),
                               constantClip(0.1f, 480, 0, -16000.0), constantClip(0.1f, 480, 0, nan)};
    for (const AudioClip &clip : clips) {
        SCOPED_TRACE(::testing::Message() << clip.samples.size() << " samples at " << clip.sampleRate);
        int started = 0;
        // The callback still runs exactly once, so a caller that waits for the start is not left
        // hanging.
        runSync(player->play(clip, [&] { ++started; }));
        EXPECT_EQ(started, 1);
        EXPECT_FALSE(player->isPlaying());
        EXPECT_EQ(device->queuedFrames(), 0);
    }
    EXPECT_EQ(device->startAttempts(), 0);
}

// Clips long enough to be prepared on a worker still play in the order
// their play calls returned.
TEST_F(SpeechPlayerTest, LongClipsNeedingResamplingKeepTheirOrder)
{
    // 22050 samples at 22050 Hz last one second and become 48000 device frames. The next clip is
    // short and already at the device rate, so it needs far less preparation, yet must stay
    // second.
    runSync(player->play(constantClip(0.25f, 22050, 0, 22050.0), starting("a")));
    runSync(player->play(constantClip(0.5f, 240, 0), starting("b")));
    ASSERT_TRUE(waitFor("start a"));
    EXPECT_EQ(device->queuedFrames(), 48000);
    const std::vector<float> a = render(48000);
    // Resampled values are only approximately equal. The very last frame is checked too, so a clip
    // that fades or runs out early would fail.
    EXPECT_NEAR(a[1000], 0.25f, 1e-5f);
    EXPECT_NEAR(a[47999], 0.25f, 1e-5f);
    ASSERT_TRUE(waitFor("start b"));
    EXPECT_EQ(render(240), std::vector<float>(240, 0.5f));
}

TEST_F(SpeechPlayerTest, OutputThatNeverStartsGivesUpEachClipAfterSixAttemptsAndSaysSo)
{
    makePlayer([](InMemoryAudioOutputEngine &e) { e.setRefusingStarts(true); });
    SpeechLog log;
    // Atomic because the failure handler may run on another thread than the test.
    std::atomic<int> failures{0};
    player->setFailureHandler([&] { ++failures; });
    const auto begun = Clock::now();
    runSync(player->play(constantClip(0.1f, 12000, 0), starting("a")));
    runSync(player->play(constantClip(0.2f, 24000, 0), starting("b")));
    const auto finished = startWaiting();

    ASSERT_TRUE(spinUntil([&] { return finished->load(); }));
    EXPECT_GE(*when("start a") - begun, 500ms); // five retries 100 ms apart
    // Six attempts for each of the two clips; giving up the first does not spare the second its
    // own attempts.
    EXPECT_EQ(device->startAttempts(), 12);
    // A clip given up still reports a start and a finish with its full duration, 12000 frames
    // being 250 ms. Callers that follow these notices therefore move on although nothing was
    // heard.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"start a", "finished 250", "start b", "finished 500", "released"}));
    EXPECT_EQ(player->lastError(), QStringLiteral("No sound output is available."));
    EXPECT_EQ(failures.load(), 2); // one call per clip given up
    EXPECT_FALSE(player->isPlaying());

    std::vector<QString> warnings;
    for (const auto &[type, text] : log.lines())
        if (type == QtWarningMsg)
            warnings.push_back(text);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("0.25 s"))) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[1].contains(QStringLiteral("0.50 s"))) << warnings[1].toStdString();

    // Once the output works again, so does the player, and the error is gone.
    device->setRefusingStarts(false);
    runSync(player->play(constantClip(0.3f, 480, 0), starting("c")));
    ASSERT_TRUE(waitFor("start c"));
    EXPECT_EQ(player->lastError(), std::nullopt);
    EXPECT_EQ(render(480), std::vector<float>(480, 0.3f));
    EXPECT_EQ(failures.load(), 2);
    // The handler refers to the local counter, while the player lives on until TearDown, so it is
    // removed before the counter goes out of scope.
    player->setFailureHandler({});
}

TEST_F(SpeechPlayerTest, OutputThatStartsLateStillPlaysTheClip)
{
    // Two refusals make the third attempt succeed, within the limit of six, so no error may
    // remain.
    makePlayer([](InMemoryAudioOutputEngine &e) { e.refuseStarts(2); });
    runSync(player->play(constantClip(0.1f, 480, 0), starting("a")));
    ASSERT_TRUE(waitFor("start a"));
    EXPECT_EQ(device->startAttempts(), 3);
    EXPECT_EQ(render(480), std::vector<float>(480, 0.1f));
    ASSERT_TRUE(waitFor("finished 10"));
    EXPECT_EQ(player->lastError(), std::nullopt);
}

// A start retry still pending when stop() comes must not hand the next clip
// to the device a second time. B's pause outlasts the retry's 100 ms, so the
// stale retry has fired by the time C starts.
TEST_F(SpeechPlayerTest, StopDuringStartRetriesLeavesTheRetryHarmless)
{
    makePlayer([](InMemoryAudioOutputEngine &e) { e.setRefusingStarts(true); });
    runSync(player->play(constantClip(0.1f, 480, 0), starting("a")));
    // At least one attempt must have been refused before the stop, or no retry would be pending.
    ASSERT_TRUE(spinUntil([&] { return device->startAttempts() >= 1; }));
    runSync(player->stop());
    // Starts are allowed again so that a stale retry could really reach the device and be noticed.
    device->setRefusingStarts(false);

    runSync(player->play(constantClip(0.2f, 480, 150), starting("b")));
    runSync(player->play(constantClip(0.3f, 960, 0), starting("c")));
    ASSERT_TRUE(waitFor("start b"));
    EXPECT_EQ(render(480), std::vector<float>(480, 0.2f));
    ASSERT_TRUE(waitFor("start c"));
    // A second handover of the same clip would show as 1920 frames.
    EXPECT_EQ(device->queuedFrames(), 960);
    EXPECT_EQ(render(960), std::vector<float>(960, 0.3f));
    ASSERT_TRUE(waitFor("finished 20"));
    // The stopped clip has no start event, since that is sent only once the device has started or
    // the clip is given up.
    EXPECT_EQ(events(), (std::vector<std::string>{"start b", "finished 10", "start c", "finished 20"}));
}

TEST_F(SpeechPlayerTest, ConfigurationChangeMidClipPlaysItAgainFromTheStart)
{
    runSync(player->play(constantClip(0.1f, 4800, 0), starting("a")));
    runSync(player->play(constantClip(0.2f, 480, 0), starting("b")));
    ASSERT_TRUE(waitFor("start a"));
    render(1000);

    // The host time is set before the change so that the restart is stamped 5.0. Moving it to 5.5
    // before the rendering ends the clip gives the elapsed 0.5 s.
    system->setHostTime(5.0);
    device->simulateConfigurationChange();
    // A full queue of 4800 frames, not the 3800 left over, shows that the clip begins again from
    // its first sample.
    ASSERT_TRUE(spinUntil([&] { return device->isRunning() && device->queuedFrames() == 4800; }));
    EXPECT_EQ(device->startAttempts(), 2);
    system->setHostTime(5.5);
    EXPECT_EQ(render(4800), std::vector<float>(4800, 0.1f));
    ASSERT_TRUE(waitFor("start b"));

    // The replay is invisible in the events: one start, and a finish with the clip's own 100 ms,
    // although 5800 frames were rendered in all.
    EXPECT_EQ(events(), (std::vector<std::string>{"start a", "finished 100", "start b"}));
    const auto r = clipReports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].restarts, 1);
    EXPECT_DOUBLE_EQ(r[0].elapsed, 0.5); // timed from the restart
}

TEST_F(SpeechPlayerTest, ConfigurationChangeDuringThePauseStartsTheNextClipAtOnce)
{
    runSync(player->play(constantClip(0.1f, 480, 60'000), starting("a")));
    runSync(player->play(constantClip(0.2f, 480, 0), starting("b")));
    ASSERT_TRUE(waitFor("start a"));
    render(480);
    ASSERT_TRUE(waitFor("finished 10"));

    device->simulateConfigurationChange();
    ASSERT_TRUE(waitFor("start b")); // long before the minute is up
    // The first block already holds the second clip: the first had been heard in full, so the
    // change does not replay it.
    EXPECT_EQ(render(480), std::vector<float>(480, 0.2f));
}

// A device that vanishes ends the queue: each clip is given up in turn, the
// waiters return, the error can be told, and the player works again once
// the device is back.
TEST_F(SpeechPlayerTest, LostDeviceEndsTheQueueCleanlyAndPlayingResumesWhenItReturns)
{
    runSync(player->play(constantClip(0.1f, 4800, 0), starting("a")));
    runSync(player->play(constantClip(0.2f, 960, 0), starting("b")));
    const auto finished = startWaiting();
    ASSERT_TRUE(waitFor("start a"));
    render(1000);

    device->simulateConfigurationChange(/*deviceLost=*/true);
    ASSERT_TRUE(spinUntil([&] { return finished->load(); }));
    // The second clip never sounded but still gets its start and finish, and the waiter is
    // released after both.
    EXPECT_EQ(events(),
              (std::vector<std::string>{"start a", "finished 100", "start b", "finished 20", "released"}));
    const auto r = clipReports();
    ASSERT_EQ(r.size(), 2u);
    // The interrupted clip counts one restart even though the device was gone and it could not be
    // heard again.
    EXPECT_EQ(r[0].restarts, 1);
    EXPECT_EQ(player->lastError(), QStringLiteral("No sound output is available."));
    EXPECT_FALSE(player->isPlaying());

    device->restoreDevice();
    runSync(player->play(constantClip(0.3f, 480, 0), starting("c")));
    ASSERT_TRUE(waitFor("start c"));
    EXPECT_EQ(render(480), std::vector<float>(480, 0.3f));
    ASSERT_TRUE(waitFor("finished 10"));
    EXPECT_EQ(player->lastError(), std::nullopt);
}

TEST_F(SpeechPlayerTest, SystemWithoutAnOutputEngineGivesUpClipsInsteadOfFailing)
{
    // The player owns the engine that `device` points to, so both are cleared before a system
    // without an engine factory takes over.
    player.reset();
    device = nullptr;
    system = std::make_shared<InMemoryAudioSystem>(nullptr, nullptr);
    player = std::make_unique<SpeechPlayer>(system);
    EXPECT_EQ(player->playbackSampleRate(), 48000.0);
    bool started = false;
    runSync(player->play(constantClip(0.1f, 480, 0), [&] { started = true; }));
    // Also keeps `started` valid for the callback, which refers to it and has run by the time the
    // wait ends.
    runSync(player->waitUntilFinished());
    EXPECT_TRUE(started);
    EXPECT_EQ(player->lastError(), QStringLiteral("No sound output is available."));
}

TEST_F(SpeechPlayerTest, DestroyingThePlayerReleasesItsWaiters)
{
    runSync(player->play(constantClip(0.1f, 4800, 0), starting("a")));
    const auto finished = startWaiting();
    ASSERT_TRUE(waitFor("start a"));
    // The clip is unfinished at this point; none of its frames were rendered, so only the
    // destructor can release the waiter.
    player.reset();
    EXPECT_TRUE(spinUntil([&] { return finished->load(); }));
}

TEST_F(SpeechPlayerTest, PlaybackRateIsTheDevicesOrFortyEightKilohertzWhenUnreadable)
{
    makePlayer({}, 22050.0);
    EXPECT_EQ(player->playbackSampleRate(), 22050.0);
    // A rate of zero stands for a device whose rate cannot be read.
    makePlayer({}, 0.0);
    EXPECT_EQ(player->playbackSampleRate(), 48000.0);
}

namespace {

// Occupies every preparation worker until released, so that a long clip's
// preparation waits for the test.
class HeldPreparation {
public:
    // Starts one blocking job per pool thread and returns once all of them hold, so a preparation
    // submitted later can only wait in the pool's queue.
    HeldPreparation()
    {
        QThreadPool &pool = SpeechPlayer::preparationPool();
        for (int i = 0; i < pool.maxThreadCount(); ++i)
            pool.start([this] {
                std::unique_lock lock(m_mutex);
                ++m_holding;
                m_changed.notify_all();
                // Waiting gives up the mutex, which lets the other workers enter and count
                // themselves.
                m_changed.wait(lock, [this] { return m_open; });
                --m_holding;
                // Notified while the lock is still held, so the destructor cannot wake and destroy
                // the condition variable while this worker is using it.
                m_changed.notify_all();
            });
        // Bounded only so that a broken pool ends the test rather than hangs it.
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 20s,
                           [this] { return m_holding == SpeechPlayer::preparationPool().maxThreadCount(); });
    }
    // Returns once every worker has let go.
    ~HeldPreparation()
    {
        // The jobs use this object's members, so it may not disappear before the count is back to
        // zero. Opening first is needed when the test ends early without calling release(); a
        // second call changes nothing.
        release();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_holding == 0; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_holding = 0;
    bool m_open = false;
};

// Lets a test continue while play() is suspended. Running it synchronously would block for good,
// because the workers it depends on are held until the test releases them.
QCoro::Task<> playThenNote(SpeechPlayer *player, AudioClip clip, std::function<void()> onStart,
                           std::shared_ptr<std::atomic<bool>> returned)
{
    co_await player->play(std::move(clip), std::move(onStart));
    returned->store(true);
}

} // namespace

// A stop (or a pause, which stops the player) that comes while a clip is
// still being prepared removes that clip too: the old answer's next sentence
// is never heard once the user has interrupted it.
TEST_F(SpeechPlayerTest, ClipStillBeingPreparedWhenStoppedIsNeverHeard)
{
    const AudioClip longClip = constantClip(0.25f, 22050, 0, 22050.0); // prepared on a worker
    auto held = std::make_unique<HeldPreparation>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    playThenNote(player.get(), longClip, starting("a"), returned);
    // Confirms that the clip is still in preparation, without which the stop below would test
    // something else.
    EXPECT_FALSE(returned->load());

    runSync(player->stop());
    held->release();
    // Waits until preparation is over and play() has returned, since only then could a clip that
    // survived the stop reach the queue.
    ASSERT_TRUE(spinUntil([&] { return returned->load(); }));
    runSync(player->waitUntilFinished());

    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(device->queuedFrames(), 0);
    EXPECT_EQ(device->startAttempts(), 0);
    EXPECT_EQ(render(480), std::vector<float>(480, 0.0f));
    // The discarded clip does not even report a start.
    EXPECT_TRUE(events().empty());

    // A clip whose play() came after the stop is heard as usual, even while
    // an older one is still being prepared.
    held = std::make_unique<HeldPreparation>();
    auto olderReturned = std::make_shared<std::atomic<bool>>(false);
    playThenNote(player.get(), longClip, starting("older"), olderReturned);
    runSync(player->stop());
    auto newerReturned = std::make_shared<std::atomic<bool>>(false);
    // This preparation waits behind the same held workers as the older one, so only the order of
    // the play() calls and the stop decides which clip survives.
    playThenNote(player.get(), longClip, starting("newer"), newerReturned);
    held->release();
    ASSERT_TRUE(spinUntil([&] { return olderReturned->load() && newerReturned->load(); }));
    ASSERT_TRUE(waitFor("start newer"));
    EXPECT_EQ(device->queuedFrames(), 48000);
    // Both clips have the same samples and length, so the event names alone tell which one was
    // played.
    EXPECT_EQ(events(), std::vector<std::string>{"start newer"});
}
