/*
 * Checks the view model that sits between the presence panel, the application model and the
 * panel's own state in PanelUI. The fixture sets phase and notice by hand and scripts the language
 * model, so a test produces a turn or a drawing, then reads the outputs of vm or calls one of its
 * actions. Questions and stops go on to the model and its pipeline, while the draft, the type mode
 * and the focus requests live in ui. Notices don't expire, because the model's clock stands still.
 */
#include "UI/Presence/PanelViewModel.h"

#include "PanelModelFixture.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

class PanelViewModelTest : public PanelModelTest {
protected:
    void SetUp() override
    {
        PanelModelTest::SetUp();
        vm.setModel(model.get());
        vm.setUi(&ui);
    }

    void TearDown() override
    {
        // Lets go of the model before the base destroys it.
        vm.setModel(nullptr);
        PanelModelTest::TearDown();
    }

    PanelViewModel vm;
};

struct PhaseCase {
    const char *name;
    AppModel::Phase phase;
    std::optional<QString> notice;
    QString expected;
};

} // namespace

TEST_F(PanelViewModelTest, QuietLineTakesTheNoticeThenTheSetupSentenceThenAnUnfinishedAnswer)
{
    // A failed turn as the last one gives even a ready panel a line to show, so the cases can tell
    // which source wins. A failed phase with a notice shows the notice; without one it asks for
    // setup, although the failed turn is there too.
    failedTurn({});
    const QString notice = u"Hold on, KOLU is switching models."_s;
    const PhaseCase cases[] = {
        {"ready", AppModel::Phase::ready(), {}, PanelViewModel::unfinishedAnswerLine},
        {"idle", AppModel::Phase::idle(), {}, PanelViewModel::unfinishedAnswerLine},
        {"warming up", AppModel::Phase::warmingUp(), {}, PanelViewModel::unfinishedAnswerLine},
        {"no models", AppModel::Phase::noModels(), {}, u"KOLU is not set up yet. Click to open setup."_s},
        {"failed", AppModel::Phase::failed(u"The Thinker is damaged."_s), {},
         u"KOLU could not start. Click to open setup."_s},
        {"failed with notice", AppModel::Phase::failed(u"x"_s), notice, notice},
        {"no models with notice", AppModel::Phase::noModels(), notice, notice},
        {"ready with notice", AppModel::Phase::ready(), notice, notice},
    };
    for (const PhaseCase &c : cases) {
        SCOPED_TRACE(c.name);
        model->setNotice(c.notice);
        model->setPhase(c.phase);
        EXPECT_EQ(vm.quietLine(), c.expected);
    }
    model->setNotice(std::nullopt);
    model->setPhase(AppModel::Phase::ready());
    // A new question replaces the failed turn as the last one.
    SignalCounter changed(&vm, &PanelViewModel::quietLineChanged);
    answer(u"again"_s, ScriptedAnswer{{u"Fine."_s}, 0, nullptr, 0});
    EXPECT_EQ(vm.quietLine(), QString());
    // The turn passes through several states while it runs, but the line changes just once, from
    // the unfinished sentence to empty, and the signal must not repeat.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(PanelViewModelTest, OnlyAFailedTurnWithoutAnyAnswerAsksToAskAgain)
{
    struct Case {
        const char *name;
        std::function<void()> produce;
        QString expected;
    };
    // The cases share one pipeline and run in order: their turns pile up, and the line judges the
    // last one.
    const Case cases[] = {
        {"no turn yet", [] {}, QString()},
        {"failed, nothing written", [&] { failedTurn({}); }, PanelViewModel::unfinishedAnswerLine},
        {"failed with part of an answer", [&] { failedTurn(u"The sky is"_s); }, QString()},
        {"interrupted before any text", [&] { interruptedTurn(); }, QString()},
        {"answered", [&] { answer(u"hi"_s, ScriptedAnswer{{u"Hello."_s}, 0, nullptr, 0}); }, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.produce();
        EXPECT_EQ(vm.quietLine(), c.expected);
    }
    // The turn really carried the part of the answer in the case above.
    ASSERT_GE(pipeline->turns().size(), 2);
    // The first case makes no turn, so index 1 belongs to the third case, which failed after
    // writing part of its answer.
    EXPECT_EQ(pipeline->turns()[1].assistant, u"The sky is"_s);
    EXPECT_TRUE(std::holds_alternative<Turn::Failed>(pipeline->turns()[1].status));
}

TEST_F(PanelViewModelTest, TheFieldIsEnabledOnlyWhenReadyAndTheOrbFollowsThePresenceMode)
{
    struct Case {
        AppModel::Phase phase;
        bool enabled;
    };
    for (const Case &c : {Case{AppModel::Phase::idle(), false}, Case{AppModel::Phase::warmingUp(), false},
                          Case{AppModel::Phase::noModels(), false}, Case{AppModel::Phase::failed(u"x"_s), false},
                          Case{AppModel::Phase::ready(), true}}) {
        SCOPED_TRACE(int(c.phase.kind));
        model->setPhase(c.phase);
        EXPECT_EQ(vm.fieldEnabled(), c.enabled);
        EXPECT_EQ(vm.presenceMode(), model->presenceModeValue());
    }
    model->setPhase(AppModel::Phase::noModels());
    EXPECT_EQ(vm.presenceMode(), int(PresenceMode::Resting));
    model->setPhase(AppModel::Phase::ready());
    EXPECT_EQ(vm.presenceMode(), int(PresenceMode::Idle));
}

TEST_F(PanelViewModelTest, StopShowsWhileATurnRunsAndStopsItWithoutTouchingTheDraft)
{
    EXPECT_FALSE(vm.showStop());
    pipeline->startListening();
    EXPECT_EQ(model->state(), PipelineState::Listening);
    EXPECT_FALSE(vm.showStop());
    pipeline->stopListening();

    // The same script as in interruptedTurn(): the text stays away long enough for the turn to
    // remain in Thinking until it is stopped.
    llm->answers = {ScriptedAnswer{{u"Late."_s}, 0, nullptr, 600000}};
    model->ask(u"slow"_s);
    ASSERT_TRUE(spinUntil([&] { return model->state() == PipelineState::Thinking; }));
    EXPECT_TRUE(vm.showStop());
    EXPECT_EQ(vm.presenceMode(), int(PresenceMode::Thinking));

    ui.setTypeMode(true);
    ui.setDraft(u"half a"_s);
    vm.stop();
    // Read without spinning in between, so stop() must bring the pipeline back to idle before it
    // returns.
    EXPECT_EQ(model->state(), PipelineState::Idle);
    EXPECT_FALSE(vm.showStop());
    EXPECT_TRUE(std::holds_alternative<Turn::Interrupted>(lastTurn().status));
    EXPECT_EQ(ui.draft(), u"half a"_s);
    EXPECT_TRUE(ui.typeMode());
}

TEST_F(PanelViewModelTest, SubmitSendsTheTrimmedDraftOrNothingWhenBlank)
{
    struct Case {
        const char *name;
        QString draft;
        QString asked; // empty: nothing is sent
    };
    const Case cases[] = {
        {"blank", u"  \n\t "_s, {}},
        {"empty", u""_s, {}},
        {"padded word", u"   sky\n"_s, u"sky"_s},
        {"inner spaces kept", u" why is it blue \r\n"_s, u"why is it blue"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype turns = pipeline->turns().size();
        ui.setTypeMode(true);
        ui.setDraft(c.draft);
        SignalCounter submitted(&vm, &PanelViewModel::submitted);
        vm.submit();
        if (c.asked.isEmpty()) {
            EXPECT_EQ(ui.draft(), c.draft);
            EXPECT_TRUE(ui.typeMode());
            EXPECT_EQ(submitted.count(), 0);
            // A question sent by mistake could still be queued, so the event loop gets a few
            // rounds before the turns are counted.
            spinALittle();
            EXPECT_EQ(pipeline->turns().size(), turns);
        } else {
            EXPECT_EQ(ui.draft(), QString());
            EXPECT_FALSE(ui.typeMode());
            EXPECT_EQ(submitted.count(), 1);
            waitForIdleWithTurns(turns + 1);
            // Trimming takes whitespace from both ends, line ends included: the last case loses
            // one leading space and three trailing characters, but none between its words.
            EXPECT_EQ(lastTurn().user, c.asked);
        }
    }
}

TEST_F(PanelViewModelTest, ARefusedQuestionIsStillClearedAndASwitchNoticeShowsInTheQuietLine)
{
    struct Case {
        const char *name;
        std::function<void()> set;
        QString quiet;
    };
    // A question refused while models are switched leaves a notice. One refused in a phase that
    // isn't ready leaves none, and the line stays empty because no turn exists.
    const Case cases[] = {
        {"switching models", [&] { model->setSwapping(true); }, u"Hold on, KOLU is switching models."_s},
        {"not ready", [&] { model->setPhase(AppModel::Phase::warmingUp()); }, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        ui.setTypeMode(true);
        ui.setDraft(u"hello"_s);
        vm.submit();
        EXPECT_EQ(ui.draft(), QString());
        EXPECT_FALSE(ui.typeMode());
        EXPECT_EQ(vm.quietLine(), c.quiet);
        EXPECT_TRUE(pipeline->turns().isEmpty());
        // Undoes what either case set, including the notice that the refused question caused, so
        // the next case starts from a ready model.
        model->setSwapping(false);
        model->setNotice(std::nullopt);
        model->setPhase(AppModel::Phase::ready());
    }
}

TEST_F(PanelViewModelTest, TappingTheOrbOpensTheComposerAndAsksForTheFocusEveryTime)
{
    // The second round starts with the composer open, so typeModeChanged stays silent while the
    // focus request still counts up. A counter shows a repeated request, which a flag that is
    // already set could not.
    for (const bool typing : {false, true}) {
        SCOPED_TRACE(typing);
        ui.setTypeMode(typing);
        const int before = ui.focusRequest();
        SignalCounter typeModeChanged(&ui, &PanelUI::typeModeChanged);
        vm.tapOrb();
        EXPECT_TRUE(ui.typeMode());
        EXPECT_EQ(ui.focusRequest(), before + 1);
        EXPECT_EQ(typeModeChanged.count(), typing ? 0 : 1);
    }
}

TEST_F(PanelViewModelTest, TappingTheOrbOnStagePausesAndResumesTheDrawingOrDoesNothing)
{
    // On stage a tap controls the drawing and not the composer, so typeMode() and focusRequest()
    // must keep their starting values to the end.
    ui.setStaged(true);
    // No drawing: neither typing nor focus changes.
    vm.tapOrb();
    EXPECT_FALSE(ui.typeMode());
    EXPECT_EQ(ui.focusRequest(), 0);

    // The fixture holds the narration back, so the drawing can't finish between the taps.
    const auto drawing = startDrawing();
    ASSERT_NE(drawing, nullptr);
    const auto before = drawing->status();
    ASSERT_TRUE(before == VisualExplainer::Status::Writing || before == VisualExplainer::Status::Playing);
    vm.tapOrb();
    EXPECT_EQ(drawing->status(), VisualExplainer::Status::Paused);
    vm.tapOrb();
    // The drawing may go back to writing or to playing, so the check rules out just the pause.
    EXPECT_NE(drawing->status(), VisualExplainer::Status::Paused);
    EXPECT_FALSE(ui.typeMode());
    EXPECT_EQ(ui.focusRequest(), 0);
    finishDrawing(drawing);
}

TEST_F(PanelViewModelTest, ReplayAppearsOnceTheDrawingCanBePlayedAgainAndRestartsIt)
{
    EXPECT_FALSE(vm.canReplay());
    vm.replay(); // nothing shown: nothing happens
    const auto drawing = startDrawing();
    ASSERT_NE(drawing, nullptr);
    EXPECT_FALSE(vm.canReplay());
    // Made after the drawing has started, so it counts the one change to true at its end.
    SignalCounter canReplayChanged(&vm, &PanelViewModel::canReplayChanged);
    finishDrawing(drawing);
    EXPECT_TRUE(vm.canReplay());
    EXPECT_EQ(canReplayChanged.count(), 1);

    vm.replay();
    EXPECT_EQ(drawing->status(), VisualExplainer::Status::Playing);
    EXPECT_FALSE(vm.canReplay());
    // The replay has to end first, because answer() waits until nothing plays.
    finishDrawing(drawing);

    // A spoken answer after it: the drawing is no longer on show.
    answer(u"plain"_s, ScriptedAnswer{{u"Plain."_s}, 0, nullptr, 0});
    EXPECT_FALSE(vm.canReplay());
    vm.replay();
    EXPECT_EQ(drawing->status(), VisualExplainer::Status::Finished);
}

TEST_F(PanelViewModelTest, TappingTheQuietLineAsksForSetupOnlyWhileNotSetUpOrFailed)
{
    struct Case {
        AppModel::Phase phase;
        std::optional<QString> notice;
        bool setup;
    };
    // The phase alone decides, even when a notice covers the setup sentence: a failed phase with a
    // notice still leads to setup, while a notice in a ready phase doesn't.
    const Case cases[] = {
        {AppModel::Phase::noModels(), {}, true},
        {AppModel::Phase::failed(u"x"_s), {}, true},
        {AppModel::Phase::failed(u"x"_s), u"A notice."_s, true},
        {AppModel::Phase::ready(), u"A notice."_s, false},
        {AppModel::Phase::warmingUp(), {}, false},
        {AppModel::Phase::idle(), {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.phase.kind));
        model->setPhase(c.phase);
        model->setNotice(c.notice);
        SignalCounter setup(&vm, &PanelViewModel::setupRequested);
        vm.tapQuietLine();
        EXPECT_EQ(setup.count(), c.setup ? 1 : 0);
    }
}

TEST_F(PanelViewModelTest, AGoneModelLeavesEmptyOutputsAndInertActions)
{
    // This phase gives the line some text, so finding it empty later shows the effect of the model
    // going away.
    model->setPhase(AppModel::Phase::noModels());
    ASSERT_FALSE(vm.quietLine().isEmpty());
    pipeline->interrupt();
    // The view model isn't told: it must notice the destruction by itself and return null instead
    // of a dangling pointer.
    model.reset();
    EXPECT_EQ(vm.model(), nullptr);
    EXPECT_EQ(vm.quietLine(), QString());
    EXPECT_FALSE(vm.fieldEnabled());
    ui.setDraft(u"hello"_s);
    // Without a model submit() leaves the draft alone, unlike a question that a living model
    // refuses, where the draft is cleared.
    vm.submit();
    vm.tapQuietLine();
    vm.stop();
    vm.replay();
    EXPECT_EQ(ui.draft(), u"hello"_s);
}
