#include "MicrophoneTestFixture.h"

#include "SpeechEngines/InMemoryAudioOutputEngine.h"
#include "SpeechEngines/SileroSpeechDetector.h"
#include "SpeechEngines/SpeechPlayer.h"

#include "Base/Error.h"
#include "LogCapture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <any>
#include <mutex>

using namespace kolu;
using namespace kolu::testing;
using namespace std::chrono_literals;

namespace {

namespace Ev = VoiceInputEvents;

constexpr qsizetype kSlice = 4096; // 256 ms at 16 kHz

// A voice-activity model the test can read: speech when a slice's RMS
// reaches 0.05, and a state that counts the slices since the last reset.
// A slice whose first sample is exactly -1 cannot be scored.
class CountingModel : public VoiceActivityModel {
public:
    struct Call {
        int stateIn; // slices scored since the stream began
        qsizetype size;
        float first;
        float last;
    };

    State freshState() const override { return 0; }
    std::pair<float, State> score(std::span<const float> slice, const State &state) const override
    {
        const int in = std::any_cast<int>(state);
        {
            std::lock_guard lock(m_mutex);
            m_calls.push_back({in, qsizetype(slice.size()), slice.empty() ? 0.0f : slice.front(),
                               slice.empty() ? 0.0f : slice.back()});
        }
        if (!slice.empty() && slice.front() == -1.0f)
            throw Error(QStringLiteral("The test model could not score this slice."));
        double sum = 0.0;
        for (float s : slice)
            sum += double(s) * double(s);
        const double rms = slice.empty() ? 0.0 : std::sqrt(sum / double(slice.size()));
        return {rms >= 0.05 ? 0.9f : 0.1f, in + 1};
    }

    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    mutable std::mutex m_mutex;
    mutable std::vector<Call> m_calls;
};

// Speech ('S') is loud and quiet ('.') is not, and every sample also tells
// its frame, so a test can check which audio a clip or a slice holds.
float voiced(qsizetype frame) { return 0.5f + float(frame % 10007) * 1e-6f; }
float quiet(qsizetype frame) { return float(frame % 10007) * 1e-6f; }

// The samples of every utterance among the events.
std::vector<QList<float>> utterances(const std::vector<VoiceInputEvent> &events)
{
    std::vector<QList<float>> out;
    for (const auto &event : events) {
        if (const auto *utterance = std::get_if<Ev::Utterance>(&event))
            out.push_back(utterance->clip.samples);
    }
    return out;
}

class MicrophoneLiveListeningTest : public MicrophoneFixture {
protected:
    MicrophoneLiveListeningTest()
    {
        nextFormat = {16000.0, 1};
        mic = makeMicrophone(detectorFactory());
    }

    // Counts its calls and fails while factoryFailures lasts.
    MicrophoneVoiceInput::DetectorFactory detectorFactory()
    {
        return [this] {
            ++factoryCalls;
            if (factoryFailures > 0) {
                --factoryFailures;
                throw Error(QStringLiteral("The test detector could not be loaded."));
            }
            return std::make_shared<SileroSpeechDetector>(model);
        };
    }

    void listen() { runSync(mic->listenLive(true)); }

    // Lets the live loop run one pass: moves the clock to its wake-up and
    // waits until it sleeps again, so everything it drained has been scored.
    void pass()
    {
        ASSERT_TRUE(spinUntil([this] { return clock.sleepers > 0; })) << "the live loop is not running";
        const int before = sleepCalls;
        clock.advance(30ms);
        ASSERT_TRUE(spinUntil([&] { return sleepCalls > before; })) << "the live loop did not come back";
    }

    // One 256 ms slice of input per character ('S' speech, '.' quiet, 'X' a
    // slice the model cannot score), each followed by one pass of the loop.
    void say(const std::string &pattern)
    {
        const auto slice = qsizetype(std::llround(engine().inputFormat().sampleRate * 0.256));
        for (char c : pattern) {
            const qsizetype first = sent;
            deliverFrames(sent, slice, [c, first](int, qsizetype frame) {
                if (c == 'X' && frame == first)
                    return -1.0f;
                return c == '.' ? quiet(frame) : voiced(frame);
            });
            sent += slice;
            pass();
        }
    }

    // The input frames [from, from + count) as the loop should hand them over at 16 kHz.
    static QList<float> heard(const std::string &pattern, qsizetype from, qsizetype count)
    {
        QList<float> out;
        for (qsizetype f = from; f < from + count; ++f)
            out.append(pattern[size_t(f / kSlice)] == '.' ? quiet(f) : voiced(f));
        return out;
    }

    std::shared_ptr<CountingModel> model = std::make_shared<CountingModel>();
    int factoryCalls = 0;
    int factoryFailures = 0;
    qsizetype sent = 0; // input frames delivered so far
};

} // namespace

TEST_F(MicrophoneLiveListeningTest, SpeechPauseSpeechGivesTwoUtterancesWithTheirPreRollAndTrailingQuiet)
{
    LogCapture log;
    listen();
    EXPECT_TRUE(mic->isCapturing());
    const std::string pattern = "..SSS....SS...";
    say(pattern);

    const auto events = takeEvents();
    // A level for every pass, before what its slice decided.
    EXPECT_EQ(describeEvents(events), "level level level started level level level level level utterance"
                                      " level level started level level level level utterance");
    std::vector<QList<float>> clips;
    for (const auto &event : events) {
        if (const auto *utterance = std::get_if<Ev::Utterance>(&event)) {
            EXPECT_EQ(utterance->clip.sampleRate, 16000.0);
            EXPECT_EQ(utterance->clip.prosody, (Prosody{1.0f, 0.0f, 0.0f, 140}));
            clips.push_back(utterance->clip.samples);
        }
    }
    ASSERT_EQ(clips.size(), 2u);
    // One quiet slice before each start, the speech, and three quiet slices after it.
    EXPECT_EQ(clips[0], heard(pattern, 1 * kSlice, 7 * kSlice));
    EXPECT_EQ(clips[1], heard(pattern, 8 * kSlice, 6 * kSlice));

    const auto lines = log.in(QStringLiteral("kolu.microphone"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].type, QtInfoMsg);
    EXPECT_EQ(lines[0].text.toStdString(), "Live listening on");
}

TEST_F(MicrophoneLiveListeningTest, TurnsAreFoundFromSpeechAndQuietSlices)
{
    struct Case {
        const char *name;
        const char *pattern;
        const char *expected;
        qsizetype utteranceSlices; // 0 without an utterance
    };
    const Case cases[] = {
        {"a cough is one speech slice", ".S...", "started discarded", 0},
        {"two speech slices make a turn", ".SS...", "started utterance", 6},
        {"a short pause keeps the turn open", "SS..S...", "started utterance", 8},
        {"quiet alone starts nothing", "......", "", 0},
        {"a turn still open is not delivered", ".SSSS", "started", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        listen(); // every listening period begins with a fresh turn detector
        say(c.pattern);
        const auto events = takeEvents();
        EXPECT_EQ(describeEvents(events, false), c.expected);
        for (const auto &samples : utterances(events))
            EXPECT_EQ(samples.size(), c.utteranceSlices * kSlice);
        runSync(mic->listenLive(false));
        EXPECT_EQ(describeEvents(takeEvents()), "level:0");
    }
}

TEST_F(MicrophoneLiveListeningTest, AskingAgainWhileListeningNeitherResetsTheDetectorNorStartsASecondLoop)
{
    LogCapture log;
    listen();
    say(".SS");
    listen();
    listen();
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.sleepers, 1) << "one loop";
    say("S...");

    EXPECT_EQ(describeEvents(takeEvents(), false), "started utterance") << "the open turn went on";
    const auto calls = model->calls();
    ASSERT_EQ(calls.size(), 7u) << "every slice scored once";
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].stateIn, int(i)) << "slice " << i << ": the stream state was not reset";
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_EQ(counters.size(), 1u);
    EXPECT_EQ(counters[0]->starts, 1);
    EXPECT_EQ(log.in(QStringLiteral("kolu.microphone")).size(), 1) << "logged on once";
}

TEST_F(MicrophoneLiveListeningTest, StoppingMidTurnEndsWithLevelZeroAndTheNextPeriodStartsAfresh)
{
    LogCapture log;
    listen();
    say(".SS");
    EXPECT_EQ(describeEvents(takeEvents(), false), "started");
    runSync(mic->listenLive(false));
    EXPECT_EQ(describeEvents(takeEvents()), "level:0") << "no utterance for the open turn";
    EXPECT_FALSE(mic->isCapturing());
    EXPECT_EQ(counters[0]->stops, 1);
    EXPECT_EQ(counters[0]->prepares, 2) << "prepared again for the next use";
    ASSERT_TRUE(spinUntil([this] { return clock.sleepers == 0; })) << "the loop ended";
    auto lines = log.in(QStringLiteral("kolu.microphone"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].text.toStdString(), "Live listening off");

    runSync(mic->listenLive(false)); // already off
    EXPECT_EQ(takeEvents().size(), 0u);
    EXPECT_EQ(log.in(QStringLiteral("kolu.microphone")).size(), 2);

    // The turn detector and the detector's stream state start over; the
    // detector itself is kept.
    listen();
    say("S...");
    EXPECT_EQ(describeEvents(takeEvents(), false), "started discarded")
        << "a fresh turn detector: one speech slice, no pre-roll, is not a turn";
    const auto calls = model->calls();
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[3].stateIn, 0) << "the stream state is reset at every start";
    EXPECT_EQ(factoryCalls, 1);

    runSync(mic->stop());
    EXPECT_EQ(describeEvents(takeEvents()), "level:0");
    EXPECT_FALSE(counters[0]->alive) << "stop() gives up the engine";
    EXPECT_EQ(log.in(QStringLiteral("kolu.microphone")).back().text.toStdString(), "Live listening off");
}

TEST_F(MicrophoneLiveListeningTest, ASliceTheModelCannotScoreIsLoggedAndLeftOutOfTheTurn)
{
    LogCapture log;
    listen();
    const std::string pattern = ".SSXS...";
    say(pattern);
    const auto events = takeEvents();
    ASSERT_EQ(describeEvents(events, false), "started utterance");
    QList<float> expected = heard(pattern, 0, 3 * kSlice);
    expected.append(heard(pattern, 4 * kSlice, 4 * kSlice));
    ASSERT_EQ(utterances(events).size(), 1u);
    EXPECT_EQ(utterances(events)[0], expected);

    const auto lines = log.in(QStringLiteral("kolu.microphone"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].type, QtCriticalMsg);
    EXPECT_EQ(lines[1].text.toStdString(), "Voice activity failed: The test model could not score this slice.");
    EXPECT_EQ(model->calls()[4].stateIn, 3) << "the failed slice left the stream state as it was";
}

TEST_F(MicrophoneLiveListeningTest, ALoopThatFallsBehindKeepsTwoSecondsAndSlicesAcrossPasses)
{
    listen();
    ASSERT_TRUE(spinUntil([this] { return clock.sleepers > 0; }));
    const auto value = [](int, qsizetype frame) { return quiet(frame); };
    deliverFrames(0, 48000, value); // 3 s, one more than the buffer holds
    pass();
    auto calls = model->calls();
    ASSERT_EQ(calls.size(), 7u) << "32000 samples kept: seven whole slices";
    EXPECT_EQ(calls[6].last, quiet(7 * kSlice - 1));

    deliverFrames(48000, 768, value);
    pass();
    calls = model->calls();
    ASSERT_EQ(calls.size(), 8u) << "the 3328 samples left over and the 768 new ones";
    EXPECT_EQ(calls[7].size, kSlice);
    EXPECT_EQ(calls[7].first, quiet(7 * kSlice));
    EXPECT_EQ(calls[7].last, quiet(48767));
}

TEST_F(MicrophoneLiveListeningTest, FortyEightKilohertzInputIsScoredAtSixteen)
{
    nextFormat = {48000.0, 1};
    listen();
    // Slices of 12288 input samples; a tone for speech, so that the clip shows
    // the conversion kept its pitch and level.
    const auto tone = [](int, qsizetype frame) { return sineSample(440.0, 48000.0, double(frame)); };
    const auto silence = [](int, qsizetype frame) { return quiet(frame); };
    const char *pattern = "..SSSS.....";
    for (const char *c = pattern; *c; ++c) {
        deliverFrames(sent, 12288, *c == 'S' ? std::function<float(int, qsizetype)>(tone) : silence);
        sent += 12288;
        pass();
    }
    const auto events = takeEvents();
    ASSERT_EQ(describeEvents(events, false), "started utterance");
    const auto calls = model->calls();
    // The converter holds back a few samples, so the last slice may still wait.
    EXPECT_GE(calls.size(), 10u);
    EXPECT_LE(calls.size(), 11u);
    for (const auto &call : calls)
        EXPECT_EQ(call.size, kSlice);
    ASSERT_EQ(utterances(events).size(), 1u);
    const QList<float> samples = utterances(events)[0];
    // Pre-roll, four speech slices and three quiet ones; the converter's delay
    // may spread the tone over a neighbouring slice.
    EXPECT_GE(samples.size(), 8 * kSlice);
    EXPECT_LE(samples.size(), 10 * kSlice);
    EXPECT_NEAR(amplitudeAt(std::span<const float>(samples.constData() + 2 * kSlice, 3 * kSlice), 440, 16000), 0.5, 0.02);
}

TEST_F(MicrophoneLiveListeningTest, ContinuousSpeechIsCutIntoSixtySecondTurns)
{
    listen();
    ASSERT_TRUE(spinUntil([this] { return clock.sleepers > 0; }));
    for (int i = 0; i < 240 / 6; ++i) { // six slices per pass, well inside the two-second buffer
        deliverFrames(sent, 6 * kSlice, [](int, qsizetype frame) { return voiced(frame); }, 4096);
        sent += 6 * kSlice;
        pass();
    }
    const auto events = takeEvents();
    ASSERT_EQ(describeEvents(events, false), "started utterance started");
    ASSERT_EQ(utterances(events).size(), 1u);
    EXPECT_EQ(utterances(events)[0].size(), 234 * kSlice) << "59.9 s";
}

TEST_F(MicrophoneLiveListeningTest, PushToTalkAndLiveListeningExcludeEachOther)
{
    LogCapture log;
    system->setHostTime(1.0);
    runSync(mic->pushToTalk(true));
    ASSERT_EQ(describeEvents(takeEvents()), "started");
    listen(); // while the key is held: nothing, and no error
    EXPECT_EQ(factoryCalls, 0) << "no detector is made for a start that does nothing";
    EXPECT_EQ(counters[0]->starts, 1);
    runSync(mic->stop());
    ASSERT_TRUE(spinUntil([this] { return clock.sleepers == 0; }));
    EXPECT_TRUE(log.in(QStringLiteral("kolu.microphone")).isEmpty());
    EXPECT_EQ(takeEvents().size(), 0u);

    listen();
    ASSERT_TRUE(spinUntil([this] { return clock.sleepers > 0; }));
    const int startsBefore = counters.back()->starts;
    runSync(mic->pushToTalk(true));
    runSync(mic->pushToTalk(false));
    EXPECT_EQ(counters.back()->starts, startsBefore) << "key presses are ignored while listening";
    EXPECT_TRUE(mic->isCapturing());
    say(".SS...");
    EXPECT_EQ(describeEvents(takeEvents(), false), "started utterance") << "no press event in between";
}

TEST_F(MicrophoneLiveListeningTest, StartFailuresAreThrownAndTheNextStartTriesAgain)
{
    // Without a factory.
    mic = makeMicrophone();
    try {
        listen();
        FAIL() << "started without a detector factory";
    } catch (const VoiceInputError &e) {
        EXPECT_EQ(e, VoiceInputError::noSpeechDetector());
    }
    EXPECT_TRUE(counters.empty()) << "no engine without a detector";

    mic = makeMicrophone([] { return std::shared_ptr<SileroSpeechDetector>(); });
    EXPECT_THROW(listen(), VoiceInputError) << "a factory that makes nothing";

    mic = makeMicrophone(detectorFactory());
    LogCapture log;

    system->setMicrophoneAllowed(false);
    try {
        listen();
        FAIL() << "started without access";
    } catch (const VoiceInputError &e) {
        EXPECT_EQ(e, VoiceInputError::microphoneDenied());
    }
    EXPECT_EQ(factoryCalls, 0);
    system->setMicrophoneAllowed(true);

    factoryFailures = 1;
    try {
        listen();
        FAIL() << "the factory's failure was swallowed";
    } catch (const Error &e) {
        EXPECT_EQ(e.description().toStdString(), "The test detector could not be loaded.");
    }

    nextFormat = {0.0, 1};
    try {
        listen();
        FAIL() << "started without a usable input";
    } catch (const VoiceInputError &e) {
        EXPECT_EQ(e, VoiceInputError::noMicrophone());
    }
    EXPECT_EQ(factoryCalls, 2) << "a failed factory is asked again";

    nextFormat = {16000.0, 1};
    runSync(mic->prepare());
    engine().setRefusesStart(true);
    try {
        listen();
        FAIL() << "an engine that refused to start";
    } catch (const Error &e) {
        EXPECT_EQ(e.description().toStdString(), "The test microphone refused to start.");
    }
    EXPECT_FALSE(mic->isCapturing());
    EXPECT_TRUE(log.in(QStringLiteral("kolu.microphone")).isEmpty()) << "a failed start is not logged as on";
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.sleepers, 0) << "no loop after a failed start";
    EXPECT_EQ(takeEvents().size(), 0u);

    const size_t builds = counters.size();
    listen();
    EXPECT_EQ(counters.size(), builds + 1) << "the refused engine is replaced";
    say(".SS...");
    EXPECT_EQ(describeEvents(takeEvents(), false), "started utterance");
    EXPECT_EQ(factoryCalls, 2) << "the detector made before the input failed is kept";
}

// Barge-in: the user talks over an answer being played. Live listening
// must hear the user while the player sounds, and leave the player alone;
// whether to stop the answer is the caller's decision.
TEST_F(MicrophoneLiveListeningTest, SpeechOverAnAnswerBeingPlayedStillMakesATurn)
{
    InMemoryAudioOutputEngine *output = nullptr;
    auto playback = std::make_shared<InMemoryAudioSystem>(nullptr, [&output] {
        auto made = std::make_unique<InMemoryAudioOutputEngine>(48000.0);
        output = made.get();
        return made;
    });
    auto player = std::make_unique<SpeechPlayer>(playback);
    AudioClip answer;
    answer.samples = QList<float>(qsizetype(48000 * 4), 0.25f); // 4 s
    answer.sampleRate = 48000.0;
    runSync(player->play(answer));
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(spinUntil([&] { return output->isRunning() && output->queuedFrames() > 0; })) << "the answer is not playing";

    listen();
    std::vector<float> played;
    const std::string pattern = ".SS...";
    for (char c : pattern) {
        const auto rendered = output->render(12288); // 256 ms of the answer per slice
        played.insert(played.end(), rendered.begin(), rendered.end());
        say(std::string(1, c));
    }
    const auto events = takeEvents();
    ASSERT_EQ(describeEvents(events, false), "started utterance");
    ASSERT_EQ(utterances(events).size(), 1u);
    EXPECT_EQ(utterances(events)[0], heard(pattern, 0, 6 * kSlice));
    EXPECT_TRUE(player->isPlaying()) << "the answer plays on";
    ASSERT_EQ(played.size(), 6u * 12288u);
    EXPECT_EQ(played.back(), 0.25f) << "and keeps sounding while the user speaks";

    runSync(mic->listenLive(false));
    runSync(player->stop());
}
