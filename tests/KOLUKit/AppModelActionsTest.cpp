/*
 * Drives a ready AppModel through what a user can do: ask, stop, start over, resume, replay a
 * drawing, dismiss the panel and hold the talk key. A question goes from the model to its
 * pipeline, the scripted Thinker answers, and the fake output plays the clips, by itself or step
 * by step when autoPlay is off. Finished and interrupted turns arrive in reported together with
 * their conversation id. Much of this happens in the event loop, so tests spin it until a state is
 * reached before they check the rest.
 */
#include "KOLUKit/AppModel.h"

#include "ReadyModelFixture.h"
#include "SampleDrawings.h"
#include "TestAsync.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The replay test relies on this drawing having exactly two sentences, "One two three." and "Four
// five six."
const QString &kDrawing = kTwoBeatDrawing;

// A ready model whose Thinker first answers "Sure.".
class AppModelActionsTest : public ReadyAppModelTest<FakeVoiceInput> {
protected:
    AppModelActionsTest() : ReadyAppModelTest(u"Sure."_s) {}

    // Starts an answer that keeps thinking until it is interrupted.
    void startEndlessAnswer(const QString &question)
    {
        llm->answers = {ScriptedAnswer{{u"Late."_s}, 0, nullptr, 600000}};
        model->ask(question);
        // Waiting for Thinking makes sure that a later interrupt meets a running answer. A failed
        // ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(spinUntil([&] { return pipeline().state() == PipelineState::Thinking; }));
    }
    void spinALittle()
    {
        // For checks that nothing happens: there is no state to wait for, so the loop gets a few
        // passes in which a wrongly accepted question could show up.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
};

} // namespace

TEST_F(AppModelActionsTest, TypedQuestionIsAnsweredAndReported)
{
    model->ask(u"  what is a prime  "_s);
    waitForIdleWithTurns(1);
    // The spaces around the question are gone before the turn is stored.
    EXPECT_EQ(pipeline().turns()[0].user, u"what is a prime"_s);
    EXPECT_EQ(pipeline().turns()[0].assistant, u"Sure."_s);
    EXPECT_FALSE(output->finishedClips.isEmpty());
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0].conversation, model->conversationID());
    EXPECT_TRUE(model->isRestingAfterAnswer());
}

TEST_F(AppModelActionsTest, TypedQuestionIsIgnoredUnlessReadyAndNoticedDuringASwitch)
{
    // Each row puts the ready model into one state and names the notice expected after a question.
    // Only the switch between models explains itself to the user; the other rows stay silent.
    struct Case {
        const char *name;
        std::function<void(AppModel &)> set;
        std::optional<QString> notice;
    };
    const Case cases[] = {
        {"warming up", [](AppModel &m) { m.setPhase(AppModel::Phase::warmingUp()); }, std::nullopt},
        {"failed", [](AppModel &m) { m.setPhase(AppModel::Phase::failed(u"x"_s)); }, std::nullopt},
        {"switching", [](AppModel &m) { m.setSwapping(true); }, u"Hold on, KOLU is switching models."_s},
        {"blank", [](AppModel &) {}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The replay serves as a probe: it keeps playing if the model turns the question away, and
        // stops if the question gets as far as the pipeline.
        auto replay = model->replayVisual(kDrawing);
        ASSERT_NE(replay, nullptr);
        ASSERT_EQ(replay->status(), VisualExplainer::Status::Playing);
        // The state is set after the replay has started, because a model that is warming up
        // refuses to start one.
        c.set(*model);
        // The row's name picks the question, so renaming "blank" would change what is tested. The
        // blank text reaches the pipeline, which makes no turn of it.
        model->ask(std::string_view(c.name) == "blank" ? u"   "_s : u"hello"_s);
        spinALittle();
        EXPECT_TRUE(pipeline().turns().isEmpty());
        EXPECT_EQ(model->notice(), c.notice);
        // Only a question the pipeline was given stops the replay, blank or not.
        const bool stopped = std::string_view(c.name) == "blank";
        EXPECT_EQ(replay->status() == VisualExplainer::Status::Stopped, stopped);
        // The rows share one model, so phase, switch, notice and replay all go back to where the
        // next row expects them.
        model->setPhase(AppModel::Phase::ready());
        model->setSwapping(false);
        model->setNotice(std::nullopt);
        model->closeReplay();
    }
}

TEST_F(AppModelActionsTest, StopSpeakingInterruptsTheAnswerAndTheReplay)
{
    startEndlessAnswer(u"long one"_s);
    model->stopSpeaking();
    EXPECT_EQ(pipeline().state(), PipelineState::Idle);
    // The interrupted turn is kept in the history and also reported, not dropped.
    EXPECT_EQ(pipeline().turns().last().status, Turn::Status(Turn::Interrupted{}));
    ASSERT_EQ(reported.size(), 1);

    // With no answer running any more, the same call has to stop a replay.
    auto replay = model->replayVisual(kDrawing);
    ASSERT_NE(replay, nullptr);
    model->stopSpeaking();
    EXPECT_EQ(replay->status(), VisualExplainer::Status::Stopped);
    EXPECT_EQ(model->replay(), replay); // kept until its window closes
}

TEST_F(AppModelActionsTest, NewConversationHandsTheInterruptedTurnOnUnderTheOldId)
{
    // Both are noted first, because newConversation() replaces the id and the pipeline.
    const QUuid before = model->conversationID();
    const auto oldPipeline = model->pipeline();
    startEndlessAnswer(u"first"_s);

    model->newConversation();
    // Checked without spinning: the interrupted turn must have been handed on by the time
    // newConversation() returns, and still under the old id.
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported[0].conversation, before);
    EXPECT_EQ(reported[0].turn.status, Turn::Status(Turn::Interrupted{}));
    EXPECT_NE(model->conversationID(), before);
    ASSERT_NE(model->pipeline(), oldPipeline);
    EXPECT_TRUE(pipeline().turns().isEmpty());

    // Replaces the endless script, so the second question can finish.
    llm->answers = {ScriptedAnswer{{u"Fresh."_s}, 0, nullptr, 0}};
    model->ask(u"second"_s);
    waitForIdleWithTurns(1);
    ASSERT_EQ(reported.size(), 2);
    EXPECT_EQ(reported[1].conversation, model->conversationID());
    EXPECT_EQ(reported[1].turn.user, u"second"_s);
    // The new pipeline remembers nothing of the old conversation.
    for (const ChatMessage &m : llm->requests.last().messages)
        EXPECT_FALSE(m.text.contains(u"first"_s));
}

TEST_F(AppModelActionsTest, ResumeContinuesUnderThePointsId)
{
    model->ask(u"before"_s);
    waitForIdleWithTurns(1);
    const QUuid old = model->conversationID();
    ASSERT_EQ(reported.size(), 1);

    // The point brings its own conversation id and one earlier exchange, which the new pipeline
    // has to take over.
    const ResumePoint point(QUuid::createUuid(), {Exchange{u"remembered question"_s, u"remembered answer"_s}});
    model->resume(point);
    EXPECT_EQ(model->conversationID(), point.conversationID);

    model->ask(u"after"_s);
    ASSERT_TRUE(spinUntil([&] { return !reported.isEmpty() && reported.last().turn.user == u"after"_s; }));
    // The first report was made before the resume and belongs to the old id, so it is skipped here
    // and checked on its own below.
    for (const Reported &r : reported.mid(1))
        EXPECT_EQ(r.conversation, point.conversationID);
    EXPECT_EQ(reported[0].conversation, old);
    // The resumed exchange must be part of what the Thinker is sent, not just of the model's own
    // state. One message containing it is enough.
    bool carried = false;
    for (const ChatMessage &m : llm->requests.last().messages)
        carried = carried || m.text.contains(u"remembered question"_s);
    EXPECT_TRUE(carried);
}

TEST_F(AppModelActionsTest, ResumeWithoutPipelineKeepsTheConversation)
{
    model->setPipeline(nullptr);
    const QUuid id = model->conversationID();
    // With no pipeline to carry on with, resume() must neither take over the point's id nor create
    // a pipeline.
    model->resume(ResumePoint(QUuid::createUuid(), {}));
    EXPECT_EQ(model->conversationID(), id);
    EXPECT_EQ(model->pipeline(), nullptr);
}

TEST_F(AppModelActionsTest, ReplayInterruptsTheAnswerAndIsRefusedWhileWarmingUp)
{
    startEndlessAnswer(u"keep going"_s);
    // The phase changes while an answer is running. A refused replay must leave that answer alone,
    // so the refusal has to come before any interruption.
    model->setPhase(AppModel::Phase::warmingUp());
    EXPECT_EQ(model->replayVisual(kDrawing), nullptr);
    EXPECT_EQ(pipeline().state(), PipelineState::Thinking);
    EXPECT_EQ(model->replay(), nullptr);

    model->setPhase(AppModel::Phase::ready());
    auto first = model->replayVisual(kDrawing);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pipeline().state(), PipelineState::Idle);
    EXPECT_EQ(first->sentences(), (QStringList{u"One two three."_s, u"Four five six."_s}));
    EXPECT_EQ(first->status(), VisualExplainer::Status::Playing);
    EXPECT_EQ(model->replay(), first);

    // The model holds one replay at a time: starting another stops the first and takes its place.
    auto second = model->replayVisual(kDrawing);
    EXPECT_EQ(first->status(), VisualExplainer::Status::Stopped);
    EXPECT_EQ(model->replay(), second);

    // Closing stops the replay and lets go of it, whereas stopSpeaking() only stops it.
    model->closeReplay();
    EXPECT_EQ(second->status(), VisualExplainer::Status::Stopped);
    EXPECT_EQ(model->replay(), nullptr);
}

TEST_F(AppModelActionsTest, DismissWithoutStoppingLetsTheAnswerRunButEndsLiveAndTheKey)
{
    model->setMicAvailable(true);
    model->summon();
    EXPECT_TRUE(model->isSummoned());
    model->startLive();
    model->pushToTalk(true);
    // With autoPlay off a clip stays where it is until the test starts and finishes it, which
    // holds the pipeline in Speaking for the checks below.
    output->autoPlay = false;
    model->ask(u"talk"_s); // typed while the key is held
    // The condition also acts: as soon as a clip is waiting, startNext() begins to play it.
    ASSERT_TRUE(spinUntil([&] { return output->pendingCount() > 0 && output->startNext(); }));
    ASSERT_TRUE(spinUntil([&] { return pipeline().state() == PipelineState::Speaking; }));
    ASSERT_TRUE(model->isLive());

    model->dismissPanel(false);
    EXPECT_FALSE(model->isSummoned());
    EXPECT_FALSE(model->isLive());
    EXPECT_FALSE(model->isLiveListening());
    EXPECT_FALSE(model->isHearingSpeech());
    EXPECT_EQ(pipeline().state(), PipelineState::Speaking);
    EXPECT_TRUE(pipeline().turns().last().isStreaming());
    // The test never lets go of the key, so the false must come from the dismissal. It reaches the
    // voice input through the event loop, hence the wait.
    ASSERT_TRUE(spinUntil([&] { return voice->pushes.size() == 2; }));
    EXPECT_EQ(voice->pushes, (QList<bool>{true, false}));
    ASSERT_FALSE(voice->liveCalls.isEmpty());
    EXPECT_EQ(voice->liveCalls.last(), false);

    // Once the clip ends the turn finishes as Done, which shows that the dismissal did not cut it
    // short.
    output->finishCurrent();
    waitForIdleWithTurns(1);
    EXPECT_EQ(pipeline().turns()[0].status, Turn::Status(Turn::Done{}));
}

TEST_F(AppModelActionsTest, DismissWithStopInterruptsTheAnswer)
{
    struct Case {
        bool stop;
        PipelineState after;
    };
    for (const Case c : {Case{false, PipelineState::Thinking}, Case{true, PipelineState::Idle}}) {
        SCOPED_TRACE(c.stop);
        startEndlessAnswer(u"q"_s);
        model->dismissPanel(c.stop);
        EXPECT_EQ(pipeline().state(), c.after);
        // The first round leaves the answer thinking, so it is ended here and the next round
        // starts from idle.
        pipeline().interrupt();
    }
}

TEST_F(AppModelActionsTest, RestingNeedsAFinishedTurnSilenceAndNoHeldKey)
{
    EXPECT_FALSE(model->isRestingAfterAnswer()); // no turn yet
    // Holds the clip back, so the model can be observed while it is still speaking.
    output->autoPlay = false;
    model->ask(u"one"_s);
    ASSERT_TRUE(spinUntil([&] { return output->pendingCount() > 0 && output->startNext(); }));
    EXPECT_FALSE(model->isRestingAfterAnswer()); // speaking
    output->finishCurrent();
    waitForIdleWithTurns(1);
    EXPECT_TRUE(model->isRestingAfterAnswer());

    model->setMicAvailable(true);
    model->pushToTalk(true);
    EXPECT_FALSE(model->isRestingAfterAnswer());
    // Cancelling the press brings the rest back without a new question.
    model->cancelPushToTalk();
    EXPECT_TRUE(model->isRestingAfterAnswer());
    // Rest also needs the ready phase, even though the finished turn is still there.
    model->setPhase(AppModel::Phase::warmingUp());
    EXPECT_FALSE(model->isRestingAfterAnswer());
}

TEST_F(AppModelActionsTest, NoVisualIsShownWithoutADrawnAnswer)
{
    // Neither an empty conversation nor an answer in plain words puts a drawing on the stage.
    EXPECT_EQ(model->shownVisual(), nullptr);
    model->ask(u"plain"_s);
    waitForIdleWithTurns(1);
    EXPECT_EQ(model->shownVisual(), nullptr);
    // A replay belongs to its own window, never to the stage.
    ASSERT_NE(model->replayVisual(kDrawing), nullptr);
    EXPECT_EQ(model->shownVisual(), nullptr);
}
