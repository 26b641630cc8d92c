/*
 * Drives a ready AppModel with microphone events and talk key calls, then checks the pipeline
 * state, the reported turns, the notices and the calls that come back to the voice input. Events
 * go in through the stream held by GatedVoiceInput and are routed on the event loop, so tests spin
 * until an effect shows before they check it. Calls in the other direction are logged as begin and
 * end lines, which makes their order and any overlap visible. Time limits run on the fixture's
 * test clock, which moves when a test advances it.
 */
#include "KOLUKit/AppModel.h"

#include "ReadyModelFixture.h"
#include "TestAsync.h"

#include "Base/Error.h"
#include "Concurrency/Sleep.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

namespace E = VoiceInputEvents;

// A voice input whose calls the test can hold open, logging when each one
// begins and ends, so the order of the model's calls is visible.
class GatedVoiceInput : public VoiceInput {
public:
    // Delegates so that one create() call supplies both halves: the private constructor moves the
    // stream and its continuation out of the same pair, and what send() yields comes out of
    // events().
    GatedVoiceInput() : GatedVoiceInput(AsyncStream<VoiceInputEvent>::create()) {}

    AsyncStream<VoiceInputEvent> &events() override { return m_events; }
    QCoro::Task<> prepare() override { co_return; }
    QCoro::Task<> pushToTalk(bool isDown) override { co_await call(isDown ? u"key down"_s : u"key up"_s); }
    QCoro::Task<> listenLive(bool enabled) override
    {
        co_await call(enabled ? u"live on"_s : u"live off"_s);
        // Thrown after call() has logged its end, so a failed "live on" still counts as a finished
        // call. Switching live off does not throw.
        if (enabled && liveError)
            std::rethrow_exception(liveError);
    }
    QCoro::Task<> stop() override { co_return; }

    // Returns without waiting for the model to route the event. A test that checks the effect has
    // to spin first, or use deliver().
    void send(VoiceInputEvent event) { m_sink.yield(std::move(event)); }
    // The calls that have finished, in order.
    [[nodiscard]] QStringList calls() const
    {
        QStringList out;
        // Keeps the "end " lines and cuts those four characters, so "end key down" becomes "key
        // down". A call that has begun but is still held does not appear.
        for (const QString &line : log)
            if (line.startsWith(u"end "_s))
                out << line.mid(4);
        return out;
    }

    bool hold = false; // while set, every call waits before it ends
    std::exception_ptr liveError;
    QStringList log; // "begin X" / "end X"

private:
    explicit GatedVoiceInput(std::pair<AsyncStream<VoiceInputEvent>, AsyncStream<VoiceInputEvent>::Continuation> p)
        : m_events(std::move(p.first)), m_sink(std::move(p.second))
    {
    }
    // The text is taken by value so that the coroutine owns it while it is suspended in the loop
    // below.
    QCoro::Task<> call(QString what)
    {
        log << u"begin "_s + what;
        // Polls once a millisecond, so clearing hold lets a waiting call end at its next check
        // without any signal and without advancing the test clock.
        while (hold)
            co_await sleepFor(1ms, {});
        log << u"end "_s + what;
    }

    AsyncStream<VoiceInputEvent> m_events;
    AsyncStream<VoiceInputEvent>::Continuation m_sink;
};

// The shared fake gives its transcript away on the first call (the member is
// moved out by co_return); this one hears the same words every time.
class SteadySpeechToText : public FakeSpeechToText {
public:
    QCoro::Task<QString> transcribe(AudioClip clip) override
    {
        // Copied before the await, because the member is empty or unspecified once the base has
        // moved it out. The copy is put back afterwards, so a transcript set while a call is
        // waiting would be overwritten; tests set it between turns.
        const QString words = transcript;
        QString heard = co_await FakeSpeechToText::transcribe(std::move(clip));
        transcript = words;
        co_return heard;
    }
};

// The samples are all silence. What matters is their number, which tests use to tell one utterance
// from another.
AudioClip clipOf(int samples)
{
    return AudioClip{QList<float>(samples, 0.0f), 16000.0, {}};
}

// A ready model whose Thinker first answers "Hello there.", over a Listener
// that hears the same words every time and a voice input the test controls.
class AppModelVoiceTest : public ReadyAppModelTest<GatedVoiceInput> {
protected:
    AppModelVoiceTest() : ReadyAppModelTest(u"Hello there."_s, std::make_shared<SteadySpeechToText>()) {}

    void SetUp() override
    {
        ReadyAppModelTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so this check keeps
        // the next line from using a model that was never set up.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(model->micAvailable());
    }

    // Lets a call still polling in the hold loop finish, even when a failed assertion ended the
    // test before it cleared hold itself.
    void afterModelGone() override { voice->hold = false; }

    // Moves the test clock without waiting. Code woken by it may still need the event loop to spin
    // before its effect shows.
    void advance(std::chrono::milliseconds by) { clock->sleeps.advance(by); }
    // Delivers an event and waits until the model has routed it.
    void deliver(VoiceInputEvent event)
    {
        voice->send(VoiceInputEvent(E::Level{0.25f}));
        voice->send(std::move(event));
        // A marker level after the event: once it is seen, the event was routed.
        voice->send(VoiceInputEvent(E::Level{0.5f}));
        ASSERT_TRUE(spinUntil([&] { return model->micLevel() == 0.5f; }));
        // Reset so that the next deliver() does not find 0.5 already there and return before its
        // own event was routed.
        model->setMicLevel(0.0f);
    }
    // Spins until every call issued so far has reached the voice input.
    void settleCalls(int count)
    {
        // The count is the total since the test began, not since the last settle. More calls than
        // expected pass here, which is why tests compare the whole list afterwards.
        ASSERT_TRUE(spinUntil([&] { return voice->calls().size() >= count; }))
            << voice->log.join(u", "_s).toStdString();
    }
};

} // namespace

TEST_F(AppModelVoiceTest, SpokenUtteranceBecomesATurnWhoseAnswerIsSpokenAndReportedOnce)
{
    const QUuid conversation = model->conversationID();
    stt->transcript = u"what time is it"_s;
    voice->send(E::Utterance{clipOf(1600)});

    waitForIdleWithTurns(1);
    ASSERT_EQ(stt->clips.size(), 1);
    EXPECT_EQ(stt->clips[0].samples.size(), 1600);
    EXPECT_EQ(pipeline().turns()[0].user, u"what time is it"_s);
    EXPECT_EQ(pipeline().turns()[0].status, Turn::Status(Turn::Done{}));
    ASSERT_FALSE(output->finishedClips.isEmpty()); // the answer was heard
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0].conversation, conversation);
    EXPECT_EQ(reported[0].turn.id(), pipeline().turns()[0].id());
    EXPECT_EQ(reported[0].turn.assistant, u"Hello there."_s);

    // Every later state change reports again; the first turn must not come twice.
    stt->transcript = u"and the date"_s;
    voice->send(E::Utterance{clipOf(800)});
    waitForIdleWithTurns(2);
    ASSERT_EQ(reported.size(), 2);
    EXPECT_EQ(reported[1].turn.id(), pipeline().turns()[1].id());
    EXPECT_EQ(reported[1].turn.user, u"and the date"_s);
}

TEST_F(AppModelVoiceTest, FailedAndInterruptedTurnsAreReportedOnceWhenTheyEnd)
{
    // A Thinker that keeps the turn streaming until it is interrupted.
    llm->answers = {ScriptedAnswer{{u"Late."_s}, 0, nullptr, 600000}};
    voice->send(E::Utterance{clipOf(100)});
    ASSERT_TRUE(spinUntil([&] { return pipeline().state() == PipelineState::Thinking; }));
    EXPECT_TRUE(reported.isEmpty()); // still streaming

    deliver(E::SpeechStarted{}); // barge-in
    ASSERT_EQ(pipeline().turns().size(), 1);
    EXPECT_EQ(pipeline().turns()[0].status, Turn::Status(Turn::Interrupted{}));
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0].turn.status, Turn::Status(Turn::Interrupted{}));

    // A Thinker that fails with no sentence for the user.
    llm->answers = {ScriptedAnswer{{}, 0, std::make_exception_ptr(Error(u"broken"_s)), 0}};
    // This turn starts from typed text instead of an utterance, and a failed turn returns the
    // pipeline to idle too. The count of two includes the interrupted turn above.
    model->ask(u"again"_s);
    waitForIdleWithTurns(2);
    ASSERT_EQ(reported.size(), 2);
    EXPECT_EQ(reported[1].turn.id(), pipeline().turns()[1].id());
    EXPECT_FALSE(reported[1].turn.isStreaming());
}

TEST_F(AppModelVoiceTest, SpeechStartedBargesIntoThinkingAndSpeakingButNotTranscribing)
{
    struct Case {
        const char *name;
        PipelineState busy;
        bool interrupted;
    };
    const Case cases[] = {
        {"thinking", PipelineState::Thinking, true},
        {"speaking", PipelineState::Speaking, true},
        {"transcribing", PipelineState::Transcribing, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Turns pile up from case to case on the same model, so an interrupted case is checked
        // against the count it started with.
        const qsizetype before = pipeline().turns().size();
        // Each case is stalled at a different stage: a slow Listener holds Transcribing, a slow
        // Thinker holds Thinking, and an output that does not play by itself holds Speaking.
        stt->delayMs = c.busy == PipelineState::Transcribing ? 600000 : 0;
        llm->answers = {ScriptedAnswer{{u"One."_s}, 0, nullptr, c.busy == PipelineState::Thinking ? 600000 : 0}};
        output->autoPlay = c.busy != PipelineState::Speaking;
        voice->send(E::Utterance{clipOf(100)});
        if (c.busy == PipelineState::Speaking) {
            // The answer's clip arrives some time after the utterance, so starting it is retried
            // until one is queued and playback has begun.
            ASSERT_TRUE(spinUntil([&] { return output->pendingCount() > 0 && output->startNext(); }))
                << int(pipeline().state()) << " turns " << pipeline().turns().size() << " clips " << stt->clips.size()
                << " queued " << output->queuedClips.size();
        }
        ASSERT_TRUE(spinUntil([&] { return pipeline().state() == c.busy; }));

        deliver(E::SpeechStarted{});
        EXPECT_TRUE(model->isHearingSpeech());
        // Speech during Transcribing leaves the state as it was; in the other two cases the
        // pipeline is already idle when deliver() returns.
        EXPECT_EQ(pipeline().state(), c.interrupted ? PipelineState::Idle : c.busy);
        if (c.interrupted) {
            ASSERT_EQ(pipeline().turns().size(), before + 1);
            EXPECT_EQ(pipeline().turns().last().status, Turn::Status(Turn::Interrupted{}));
        }

        // Clears up for the next case: the transcribing turn is still waiting and has to be ended,
        // and a clip left playing would carry over into the next case.
        pipeline().interrupt();
        output->autoPlay = true;
        while (output->hasCurrent())
            output->finishCurrent();
        // Clears the hearing flag, so the next case's check that speech is heard cannot pass on a
        // value left from this one.
        deliver(E::SpeechDiscarded{});
        EXPECT_FALSE(model->isHearingSpeech());
    }
}

TEST_F(AppModelVoiceTest, LevelsAreClampedToTheUnitRange)
{
    // Neighbouring expected levels differ (1, then 0, then 0.3), so a spin cannot succeed on the
    // level left by the case before.
    const std::pair<float, float> cases[] = {{1.7f, 1.0f}, {-3.0f, 0.0f}, {0.3f, 0.3f}};
    for (const auto &[sent, seen] : cases) {
        voice->send(E::Level{sent});
        ASSERT_TRUE(spinUntil([&] { return model->micLevel() == seen; })) << sent;
    }
}

TEST_F(AppModelVoiceTest, KeyDownInterruptsASpokenAnswerThenListensThenTellsTheVoiceInput)
{
    // With automatic playback off, the clip stays current until the test finishes it, which keeps
    // the pipeline in Speaking for the key press.
    output->autoPlay = false;
    model->ask(u"tell me"_s);
    ASSERT_TRUE(spinUntil([&] { return output->pendingCount() > 0 && output->startNext(); }));
    ASSERT_TRUE(spinUntil([&] { return pipeline().state() == PipelineState::Speaking; }));

    model->pushToTalk(true);
    // Checked without spinning: the interruption and the move to Listening must both be done when
    // pushToTalk() returns.
    EXPECT_EQ(pipeline().turns().last().status, Turn::Status(Turn::Interrupted{}));
    EXPECT_EQ(pipeline().state(), PipelineState::Listening);
    EXPECT_TRUE(voice->log.isEmpty()); // told on a later loop turn, after the pipeline

    model->pushToTalk(true); // a repeated down
    settleCalls(1);
    model->pushToTalk(false);
    model->pushToTalk(false); // a second up without a down
    settleCalls(2);
    // settleCalls(2) returns as soon as two calls have ended. These extra passes give a wrongly
    // repeated call time to reach the log before the lists are compared.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(voice->calls(), (QStringList{u"key down"_s, u"key up"_s}));
}

TEST_F(AppModelVoiceTest, KeyDownWhileLiveListeningDoesNotInterrupt)
{
    model->startLive();
    deliver(E::SpeechStarted{});
    ASSERT_EQ(pipeline().state(), PipelineState::Listening);
    // Counts any state change, so a brief drop to Idle and back would be caught even though the
    // final state is Listening. The connection is made after Listening was reached, so that change
    // is not counted.
    int interrupts = 0;
    QObject context;
    QObject::connect(&pipeline(), &ConversationPipeline::stateChanged, &context, [&] { ++interrupts; });

    model->pushToTalk(true);
    EXPECT_EQ(pipeline().state(), PipelineState::Listening);
    EXPECT_EQ(interrupts, 0);
}

TEST_F(AppModelVoiceTest, TalkKeyIsIgnoredWhenNotReadyOrSwitchingAndNoticesAMissingMicrophone)
{
    model->setSwapping(true);
    model->pushToTalk(true);
    model->setSwapping(false);
    model->setPhase(AppModel::Phase::warmingUp());
    model->pushToTalk(true);
    model->setPhase(AppModel::Phase::ready());
    EXPECT_EQ(pipeline().state(), PipelineState::Idle);
    // Checked before the microphone is taken away, since presses refused during a switch or
    // warm-up must leave no notice, while the next one does.
    EXPECT_EQ(model->notice(), std::nullopt);

    model->setMicAvailable(false);
    model->pushToTalk(true);
    EXPECT_EQ(model->notice(), u"Listening is not available right now. You can type your questions."_s);
    EXPECT_EQ(pipeline().state(), PipelineState::Idle);
    model->pushToTalk(false); // the refused press is not held
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(voice->log.isEmpty());
}

TEST_F(AppModelVoiceTest, ReleaseGraceEndsListeningUnlessTheKeyIsPressedAgain)
{
    struct Case {
        const char *name;
        bool pressAgain;
        PipelineState after;
    };
    const Case cases[] = {{"released", false, PipelineState::Idle}, {"pressed again", true, PipelineState::Listening}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model->pushToTalk(true);
        model->pushToTalk(false);
        // The release grace must be sleeping on the test clock before time moves; otherwise the
        // advance would pass before the wait began.
        ASSERT_TRUE(spinUntil([&] { return clock->sleeps.sleepers == 1; }));
        // The grace is 1500 ms: after 1400 ms the pipeline must still be listening, and the 100 ms
        // further down completes it.
        advance(1400ms);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(pipeline().state(), PipelineState::Listening);
        if (c.pressAgain)
            model->pushToTalk(true);
        advance(100ms);
        // After a second press the state is meant to stay Listening, so there is no change to wait
        // for and the end of the sleep has to do. The released case also waits for Idle.
        ASSERT_TRUE(spinUntil([&] {
            return clock->sleeps.sleepers == 0 && (c.pressAgain || pipeline().state() == PipelineState::Idle);
        }));
        // Gives a late stop the chance to show, which matters for the case where listening must go
        // on.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(pipeline().state(), c.after);
        // Both cases share the model, so the key is let go and listening ended before the next one
        // starts.
        model->cancelPushToTalk();
        pipeline().stopListening();
    }
}

TEST_F(AppModelVoiceTest, UtteranceWithinASecondOfACancelledPressIsDropped)
{
    struct Case {
        const char *name;
        std::chrono::milliseconds after;
        QList<qsizetype> handled; // sample counts of the clips that became turns
    };
    // At 500 ms the clip of 1 sample is dropped and the clip of 2 is handled, although no more
    // time has passed: a cancelled press costs one utterance, not all within the second. At
    // exactly 1000 ms the limit is over and both are handled.
    const Case cases[] = {
        {"half a second", 500ms, {2}},
        {"one second", 1000ms, {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stt->clips.clear();
        model->pushToTalk(true);
        model->cancelPushToTalk();
        EXPECT_EQ(pipeline().state(), PipelineState::Idle);
        advance(c.after);
        const qsizetype turns = pipeline().turns().size();
        voice->send(E::Utterance{clipOf(1)});
        voice->send(E::Utterance{clipOf(2)});
        // The second utterance may cut the first short: only the clips tell what was handled.
        ASSERT_TRUE(spinUntil([&] {
            // The pipeline is idle before the utterances are routed as well, so idleness alone
            // would end the spin at once. The clip count and a new turn show that the work has
            // happened.
            return stt->clips.size() == c.handled.size() && pipeline().turns().size() > turns
                   && pipeline().state() == PipelineState::Idle && !output->isPlaying();
        })) << int(pipeline().state()) << " turns " << pipeline().turns().size() << " clips " << stt->clips.size()
            << " requests " << llm->requests.size() << " playing " << output->isPlaying();
        QList<qsizetype> seen;
        for (const AudioClip &clip : stt->clips)
            seen << clip.samples.size();
        EXPECT_EQ(seen, c.handled);
    }
    // Two cases with a press and a cancel make four calls: cancelling reaches the voice input as a
    // key up.
    settleCalls(4);
    EXPECT_EQ(voice->calls(), (QStringList{u"key down"_s, u"key up"_s, u"key down"_s, u"key up"_s}));
}

TEST_F(AppModelVoiceTest, UtterancesDuringAnEngineSwitchAreDropped)
{
    model->setSwapping(true);
    // deliver() still works during a switch because levels keep being routed; it is the audio and
    // the utterance that are dropped.
    deliver(E::Audio{clipOf(5).samples, true});
    deliver(E::Utterance{clipOf(5)});
    EXPECT_TRUE(stt->heardAhead.isEmpty()) << "the Listener may be the one being replaced";
    EXPECT_TRUE(stt->clips.isEmpty());
    EXPECT_TRUE(pipeline().turns().isEmpty());
}

TEST_F(AppModelVoiceTest, AudioOfAPressStillHeldGoesToTheListenerAheadOfItsUtterance)
{
    model->pushToTalk(true);
    const E::Audio first{clipOf(640).samples, true};
    const E::Audio second{clipOf(320).samples, false};
    // No utterance is sent, so whatever reaches the Listener comes from these two pieces, in the
    // order sent and with their flags unchanged.
    deliver(first);
    deliver(second);
    EXPECT_EQ(stt->heardAhead, (QList<E::Audio>{first, second}));
    EXPECT_TRUE(stt->clips.isEmpty()) << "hearing ahead starts no turn";
    EXPECT_TRUE(pipeline().turns().isEmpty());
}

TEST_F(AppModelVoiceTest, CallsReachASlowVoiceInputOneAfterAnother)
{
    voice->hold = true;
    model->pushToTalk(true);
    model->pushToTalk(false);
    model->startLive();
    ASSERT_TRUE(spinUntil([&] { return !voice->log.isEmpty(); }));
    // Three calls are issued while the first is held open. These passes give the other two the
    // chance to begin too early.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(voice->log, QStringList{u"begin key down"_s}); // the others wait

    voice->hold = false;
    settleCalls(3);
    // Each begin is followed directly by its own end, which shows that no two calls overlap.
    EXPECT_EQ(voice->log, (QStringList{u"begin key down"_s, u"end key down"_s, u"begin key up"_s, u"end key up"_s,
                                       u"begin live on"_s, u"end live on"_s}));
}

TEST_F(AppModelVoiceTest, LiveEndsAfterTwoMinutesWithoutSpeech)
{
    model->startLive();
    ASSERT_TRUE(model->isLive());
    ASSERT_TRUE(model->isLiveListening());

    advance(100s);
    deliver(E::SpeechStarted{}); // quiet time restarts here; speech holds live on
    // At 250 s, 150 s have passed since speech began, more than the two minutes allowed. Live
    // survives because the speech has not ended yet.
    advance(150s);
    model->refreshLive();
    EXPECT_TRUE(model->isLive());
    deliver(E::SpeechDiscarded{}); // and restarts again at 250 s
    advance(119s);
    model->refreshLive();
    EXPECT_TRUE(model->isLive());
    // At 369 s the quiet time was 119 s and live went on; at 370 s it is 120 s, and reaching the
    // limit exactly is enough to end it.
    advance(1s);
    model->refreshLive();
    EXPECT_FALSE(model->isLive());
    EXPECT_FALSE(model->isLiveListening());
    settleCalls(2);
    EXPECT_EQ(voice->calls(), (QStringList{u"live on"_s, u"live off"_s}));
}

TEST_F(AppModelVoiceTest, LiveListeningPausesWhileAnAnswerRunsAndResumesWhenQuiet)
{
    output->autoPlay = false;
    model->startLive();
    ASSERT_TRUE(model->isLiveListening());

    deliver(E::SpeechStarted{});
    EXPECT_EQ(pipeline().state(), PipelineState::Listening);
    voice->send(E::Utterance{clipOf(100)});
    ASSERT_TRUE(spinUntil([&] { return output->pendingCount() > 0; }));
    // Listening pauses as soon as an answer is waiting to be heard, before its clip starts. Live
    // itself stays on, which is what allows listening to resume later.
    EXPECT_FALSE(model->isLiveListening());
    EXPECT_FALSE(model->isHearingSpeech());
    output->startNext();
    model->refreshLive();
    EXPECT_FALSE(model->isLiveListening());

    output->finishCurrent();
    ASSERT_TRUE(spinUntil([&] { return pipeline().state() == PipelineState::Idle; }));
    model->refreshLive(); // the ticker's call, in case the output went quiet after the pipeline
    EXPECT_TRUE(model->isLiveListening());
    EXPECT_TRUE(model->isLive());
    settleCalls(3);
    // A pause and a resume reach the voice input as the same off and on calls that ending and
    // starting live would make.
    EXPECT_EQ(voice->calls(), (QStringList{u"live on"_s, u"live off"_s, u"live on"_s}));
}

TEST_F(AppModelVoiceTest, LiveThatCannotStartIsReportedAndEnded)
{
    voice->liveError = std::make_exception_ptr(Error(u"no detector"_s));
    QList<std::pair<QString, QString>> problems;
    model->onProblem = [&](const QString &place, const QString &detail) { problems.append({place, detail}); };

    model->startLive();
    // Live counts as on at once, because the voice input is told later; the failure can turn it
    // off only when that call comes back.
    EXPECT_TRUE(model->isLive());
    ASSERT_TRUE(spinUntil([&] { return !model->isLive(); }));
    EXPECT_FALSE(model->isLiveListening());
    EXPECT_EQ(model->notice(), u"Live conversation is not available right now. Hold fn or Right Ctrl to talk."_s);
    // The user sees the fixed notice, while the error's own text goes to onProblem, once.
    EXPECT_EQ(problems, (QList<std::pair<QString, QString>>{{u"live listening"_s, u"no detector"_s}}));
}

TEST_F(AppModelVoiceTest, StartLiveCancelsAHeldKeyAndNeedsTheMicrophone)
{
    model->setMicAvailable(false);
    model->startLive();
    // Without a microphone the start is refused. The call list below has a single "live on", so
    // the refused start never reached the voice input.
    EXPECT_FALSE(model->isLive());

    model->setMicAvailable(true);
    model->pushToTalk(true);
    model->startLive();
    EXPECT_TRUE(model->isLive());
    EXPECT_TRUE(model->isLiveListening()); // the key is no longer held
    settleCalls(3);
    // The held key is released before live goes on, so the voice input is never asked to do both
    // at once.
    EXPECT_EQ(voice->calls(), (QStringList{u"key down"_s, u"key up"_s, u"live on"_s}));

    model->stopLive();
    EXPECT_FALSE(model->isLive());
    settleCalls(4);
    EXPECT_EQ(voice->calls().last(), u"live off"_s);
}
