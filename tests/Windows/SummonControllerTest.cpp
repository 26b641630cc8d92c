#include "App/GlobalHotkey.h"
#include "App/QmlContent.h"
#include "App/StageWindow.h"
#include "App/SummonController.h"
#include "App/SummonPanel.h"

#include "FakeEngines.h"
#include "PipeKeyboards.h"
#include "ReadyModelFixture.h"
#include "SampleDrawings.h"
#include "Sketch/SketchSamples.h"
#include "UI/Sketch/SketchSceneModel.h"
#include "TestAsync.h"
#include "RequireXDisplay.h"
#include "WindowManager.h"
#include "XServer.h"

#include <QDir>
#include <QLineF>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QThread>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <string_view>
#include <thread>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString &kDrawing = kTwoBeatDrawing;

class FakePointer final : public PointerProbe {
public:
    std::optional<State> query() override { return *state; }
    std::shared_ptr<State> state = std::make_shared<State>(State{{5, 5}, false});
};

// A ready model over fake engines with the controller in front of it, its
// panel on the virtual display. The clocks are the model's manual ones, and
// the controller's delayed work waits in `scheduled` until the test runs it.
class SummonControllerTest : public ReadyAppModelTest<FakeVoiceInput> {
protected:
    static constexpr auto keyboard = "/dev/input/event3";

    SummonControllerTest() : ReadyAppModelTest(u"Sure."_s) {}

    void SetUp() override
    {
        ReadyAppModelTest::SetUp();
        if (HasFatalFailure())
            return;
        engine.addImportPath(u":/"_s);
        devices->nodes[keyboard] = PipeKeyboards::Status::Opened;
        SummonController::Options options;
        options.keyboards = devices;
        auto c = clock;
        options.keyWatchSleep = [c](std::chrono::milliseconds d, std::stop_token stop) {
            return sleepOn(c, d, std::move(stop));
        };
        options.now = [c] { return c->now(); };
        // Key changes happen on the manual clock when handled, unless a test
        // looks at when keys were read, which only real time can tell.
        if (keysReadAtTheirTime)
            options.now = [] { return QDateTime::currentDateTimeUtc(); };
        else
            options.keyTime = [c](std::chrono::steady_clock::time_point) { return c->now(); };
        options.schedule = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            scheduled.push_back({delay, std::move(work)});
        };
        options.compositing = [this] { return compositing; };
        auto probe = std::make_unique<FakePointer>();
        pointer = probe->state;
        options.pointer = std::move(probe);
        if (withStage) {
            options.stageContent = [this](const std::shared_ptr<VisualExplainer> &explainer) {
                return QmlContent::make<QQuickItem>(
                    engine, QUrl(u"qrc:/app/kolu/ui/Sketch/FloatingStageView.qml"_s),
                    {{u"explainer"_s, QVariant::fromValue<QObject *>(explainer.get())}}, u"The stage"_s);
            };
            options.framedStageSize = [] { return QSize(700, 500); };
        }
        controller = std::make_unique<SummonController>(*model, engine, std::move(options));
    }

    void afterModelGone() override {}

    void TearDown() override
    {
        controller.reset();
        ReadyAppModelTest::TearDown();
    }

    [[nodiscard]] QRect available() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // Shows the panel and waits until its content has laid out the orb.
    void showAndSettle()
    {
        controller->show();
        ASSERT_TRUE(spinUntil([&] {
            return controller->panel()->isExposed() && !controller->ui().orbFrame().isEmpty()
                   && controller->panel()->opacity() == 1.0;
        }));
        awaitStillFrames();
    }

    // The orb and the controls spring into their slots over frames, which a
    // loaded machine hands out slowly: waits until five frames in a row have
    // left them where they were.
    void awaitStillFrames()
    {
        SummonPanel *panel = controller->panel();
        const auto frames = [&] { return std::pair(controller->ui().orbFrame(), controller->ui().controlFrameList()); };
        int swapped = 0;
        const auto counting =
            QObject::connect(panel, &QQuickWindow::frameSwapped, panel, [&] { ++swapped; }, Qt::QueuedConnection);
        auto last = frames();
        int stillSince = 0;
        const bool settled = spinUntil([&] {
            panel->update();
            const auto now = frames();
            if (now != last) {
                last = now;
                stillSince = swapped;
            }
            return swapped - stillSince >= 5;
        });
        QObject::disconnect(counting);
        ASSERT_TRUE(settled) << "the orb and its controls never stood still";
    }

    void press(int code, bool down)
    {
        ASSERT_TRUE(devices->send(keyboard, {{code, down ? 1 : 0}}));
    }

    // A tap with no time between its press and release, which leaves the
    // wait for a second tap scheduled.
    void tapTheTalkKey()
    {
        if (!controller->talkKeys())
            controller->installHotkey();
        ASSERT_TRUE(spinUntil([&] { return devices->writers.contains(keyboard); }));
        press(KEY_RIGHTCTRL, true);
        press(KEY_RIGHTCTRL, false);
        ASSERT_TRUE(spinUntil([&] { return scheduled.size() == 1; }));
    }

    void click(const QPoint &at)
    {
        *pointer = {at, true};
        controller->pollPointer();
        *pointer = {at, false};
        controller->pollPointer();
    }

    void runScheduled()
    {
        auto jobs = std::move(scheduled);
        scheduled.clear();
        for (auto &[delay, work] : jobs)
            work();
    }

    // Set before SetUp: the controller shows a stage for a drawn answer,
    // over a compositor while `compositing`.
    bool withStage = false;
    bool keysReadAtTheirTime = false;
    bool compositing = true;
    QQmlEngine engine;
    std::shared_ptr<PipeKeyboards> devices = std::make_shared<PipeKeyboards>();
    std::shared_ptr<PointerProbe::State> pointer;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;
    std::unique_ptr<SummonController> controller;
};

} // namespace

TEST_F(SummonControllerTest, HoldingTheTalkKeyShowsThePanelAndTalksUntilRelease)
{
    model->setMicAvailable(true);
    controller->installHotkey();
    ASSERT_TRUE(spinUntil([&] { return devices->writers.contains(keyboard); }));

    press(KEY_RIGHTCTRL, true);
    ASSERT_TRUE(spinUntil([&] { return controller->isVisible() && voice->pushes == QList<bool>{true}; }));
    EXPECT_TRUE(model->isSummoned());
    EXPECT_TRUE(controller->panel()->isVisible());
    // Talking, not typing: the composer stays closed.
    EXPECT_FALSE(controller->ui().typeMode());

    clock->sleeps.advance(1s);
    press(KEY_RIGHTCTRL, false);
    ASSERT_TRUE(spinUntil([&] { return voice->pushes == (QList<bool>{true, false}); }));
    EXPECT_TRUE(scheduled.empty()); // a hold leaves no tap pending
    EXPECT_TRUE(controller->isVisible());

    // Bottom centre, 36 above the bottom of the usable screen.
    ASSERT_TRUE(spinUntil([&] { return controller->panel()->width() == 440; }));
    const QRect frame = controller->panel()->geometry();
    EXPECT_NEAR(frame.center().x(), available().center().x(), 1);
    EXPECT_EQ(frame.y() + frame.height(), available().y() + available().height() - 36);
}

// The composer opens once the wait for a second tap ends. The wait is timed
// on the steady clock: a wall clock set back meanwhile does not hold it up.
TEST_F(SummonControllerTest, ATapOpensTheComposerOnceTheDoubleTapWindowHasPassed)
{
    struct Case {
        const char *what;
        std::chrono::milliseconds wallClockMoves; // while the wait runs; 0 for the wait's own length
    };
    const Case cases[] = {{"the wall clock runs on", 0ms}, {"the wall clock is set back an hour", -1h}};
    model->setMicAvailable(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tapTheTalkKey();
        EXPECT_TRUE(controller->isVisible());
        EXPECT_FALSE(controller->ui().typeMode());
        EXPECT_GE(scheduled.front().first, 300ms);
        EXPECT_LE(scheduled.front().first, 310ms);

        if (c.wallClockMoves == 0ms)
            clock->sleeps.advance(scheduled.front().first);
        else
            clock->start = clock->start.addMSecs(c.wallClockMoves.count());
        const int requests = controller->ui().focusRequest();
        runScheduled();
        EXPECT_TRUE(controller->ui().typeMode());
        EXPECT_EQ(controller->ui().focusRequest(), requests + 1);
        EXPECT_TRUE(controller->panel()->acceptsKeyboard());
        controller->hide(false, false);
    }
}

TEST_F(SummonControllerTest, WithoutAMicrophoneShowingOffersTypingAndATapOnTheShownPanelHidesIt)
{
    model->setMicAvailable(false);
    showAndSettle();
    EXPECT_TRUE(controller->ui().typeMode());
    EXPECT_EQ(controller->ui().focusRequest(), 1);

    controller->installHotkey();
    ASSERT_TRUE(spinUntil([&] { return devices->writers.contains(keyboard); }));
    press(KEY_RIGHTCTRL, true);
    press(KEY_RIGHTCTRL, false);
    ASSERT_TRUE(spinUntil([&] { return !controller->isVisible(); }));
    ASSERT_TRUE(spinUntil([&] { return !controller->ui().visible(); }));
    EXPECT_FALSE(controller->panel()->isVisible());
}

TEST_F(SummonControllerTest, EscapeHidesThePanelStopsTheAnswerAndIsHeardOnlyWhileShown)
{
    llm->answers = {ScriptedAnswer{{u"Late."_s}, 0, nullptr, 600000}};
    showAndSettle();
    EXPECT_TRUE(controller->hasEscapeKey());
    model->ask(u"slow"_s);
    ASSERT_TRUE(spinUntil([&] { return pipeline().state() == PipelineState::Thinking; }));

    GlobalHotkey::deliver(KeyEvent{KEY_ESC, KeyEvent::Action::Down});
    EXPECT_FALSE(controller->isVisible());
    EXPECT_FALSE(controller->hasEscapeKey());
    ASSERT_TRUE(spinUntil([&] { return pipeline().state() == PipelineState::Idle; }));
    ASSERT_TRUE(spinUntil([&] { return !controller->ui().visible(); }));
    GlobalHotkey::deliver(KeyEvent{KEY_ESC, KeyEvent::Action::Up});
}

TEST_F(SummonControllerTest, AClickElsewhereHidesThePanelUnlessLiveOrOnThePanel)
{
    struct Case {
        const char *what;
        bool live;
        bool onPanel;
        bool hides;
    };
    const Case cases[] = {
        {"elsewhere", false, false, true},
        {"on the panel", false, true, false},
        {"elsewhere while live", true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        showAndSettle();
        model->setLive(c.live);
        const QRect frame = controller->panel()->geometry();
        click(c.onPanel ? frame.center() : QPoint(frame.x() - 200, frame.y() - 200));
        EXPECT_EQ(controller->isVisible(), !c.hides);
        model->setLive(false);
        controller->hide(false, false);
        ASSERT_TRUE(spinUntil([&] { return !controller->ui().visible(); }));
    }
}

TEST_F(SummonControllerTest, ThePanelTakesClicksOnlyOverTheOrbAndItsControls)
{
    model->setMicAvailable(false); // typing: the composer shows
    showAndSettle();
    const QPoint origin = controller->panel()->position();
    const QRectF orb = controller->ui().orbFrame();
    *pointer = {origin + orb.center().toPoint(), false};
    controller->pollPointer();
    EXPECT_FALSE(controller->panel()->ignoresMouseEvents());
    // Inside the orb's square but outside its circle.
    *pointer = {origin + orb.topLeft().toPoint() + QPoint(3, 3), false};
    controller->pollPointer();
    EXPECT_TRUE(controller->panel()->ignoresMouseEvents());
    // Over the composer, which typing mode shows.
    const QRectF field = controller->ui().controlFrames().value(u"field"_s).toRectF();
    ASSERT_FALSE(field.isEmpty());
    *pointer = {origin + field.center().toPoint(), false};
    controller->pollPointer();
    EXPECT_FALSE(controller->panel()->ignoresMouseEvents());
}

// Without a compositor a window's transparent parts draw black: the panel is
// cut to the orb and its controls, and whole again once a compositor runs.
TEST_F(SummonControllerTest, WithoutACompositorThePanelIsCutToTheOrbAndItsControls)
{
    compositing = false;
    model->setMicAvailable(false); // the field shows too
    showAndSettle();
    SummonPanel *panel = controller->panel();
    ASSERT_TRUE(spinUntil([&] { return !panel->mask().isEmpty() && controller->ui().controlFrameList().size() > 0; }));
    ASSERT_TRUE(spinUntil([&] { return panel->mask().contains(controller->ui().controlFrameList().first().center().toPoint()); }));
    const QRect orb = controller->ui().orbFrame().toAlignedRect();
    EXPECT_TRUE(panel->mask().contains(orb.center()));
    EXPECT_FALSE(panel->mask().contains(orb.topLeft())) << "the orb is cut round";
    EXPECT_FALSE(panel->mask().contains(QPoint(0, panel->height() - 1)));
    for (const QRectF &frame : controller->ui().controlFrameList())
        EXPECT_TRUE(panel->mask().contains(frame.center().toPoint()));

    compositing = true;
    EXPECT_TRUE(spinUntil([&] { return panel->mask().isEmpty(); })) << "a compositor shows the whole panel";
}

// A tooltip is drawn inside the panel: without a compositor it joins the
// panel's shape, and the small staged panel has room for it whole.
TEST_F(SummonControllerTest, ATooltipShowsWholeWithoutACompositorAndBesideTheStagedOrb)
{
    XServer x;
    ASSERT_TRUE(x.ready()) << "no X server with the XTEST extension";
    compositing = false;
    model->setMicAvailable(true);
    showAndSettle();
    SummonPanel *panel = controller->panel();

    // Moves the pointer there, as the window system and the controller see it.
    const auto pointAt = [&](QPoint at) {
        *pointer = {at, false};
        controller->pollPointer();
        x.moveTo(at + QPoint(1, 0));
        x.moveTo(at);
    };
    const auto pointAway = [&] { pointAt(panel->position() - QPoint(100, 100)); };
    // Hovers a part of the panel, from away, until a tooltip shows.
    const auto hover = [&](const QRectF &part) {
        pointAway();
        return spinUntil([&] { return controller->ui().tipFrame().isEmpty(); }, 10000)
               && (pointAt(panel->position() + part.center().toPoint()),
                   spinUntil([&] { return !controller->ui().tipFrame().isEmpty(); }, 10000));
    };
    // Whole, in the shape, and clear of what it describes and of the orb's disc.
    const auto expectWhole = [&](const char *what, const QRectF &part) {
        SCOPED_TRACE(what);
        const QRectF tip = controller->ui().tipFrame();
        const QRectF orb = controller->ui().orbFrame();
        const QPointF nearest(std::clamp(orb.center().x(), tip.left(), tip.right()),
                              std::clamp(orb.center().y(), tip.top(), tip.bottom()));
        EXPECT_GE(QLineF(nearest, orb.center()).length(), orb.width() * PanelUI::orbHitShare() / 2)
            << "the tooltip covers the orb";
        EXPECT_FALSE(tip.intersects(part.adjusted(1, 1, -1, -1))) << "the tooltip covers what it describes";
        EXPECT_TRUE(QRectF(QPointF(0, 0), QSizeF(panel->size())).contains(tip))
            << "the tooltip is cut by the window's edge";
        ASSERT_TRUE(spinUntil([&] { return panel->mask().contains(tip.center().toPoint()); }))
            << "the tooltip is cut away by the shape";
        EXPECT_TRUE(panel->mask().contains(tip.toAlignedRect().adjusted(1, 1, -1, -1)));
    };

    ASSERT_TRUE(hover(controller->ui().orbFrame())) << "no tooltip over the orb";
    expectWhole("over the orb", QRectF());
    // Moving away hides it, and the shape gives its place up.
    const QRectF shown = controller->ui().tipFrame();
    pointAway();
    ASSERT_TRUE(spinUntil([&] { return controller->ui().tipFrame().isEmpty(); }, 10000));
    EXPECT_TRUE(spinUntil([&] { return !panel->mask().contains(shown.center().toPoint()); }));

    output->autoPlay = false;
    llm->answers = {ScriptedAnswer{{kDrawing}, 0, nullptr, 0}};
    pipeline().send(u"draw two lines"_s, true);
    ASSERT_TRUE(spinUntil([&] { return controller->ui().staged() && panel->width() < 440; }));
    // Once told, the drawing can be replayed: the widest tooltip is that control's.
    ASSERT_TRUE(spinUntil([&] {
        while (output->pendingCount() > 0 && output->startNext())
            output->finishCurrent();
        return controller->ui().controlFrames().contains(u"replay"_s);
    }));
    awaitStillFrames();
    for (const char *control : {"replay", "close", "orb"}) {
        const bool orb = control == std::string_view("orb");
        const QRectF frame = orb ? controller->ui().orbFrame()
                                 : controller->ui().controlFrames().value(QString::fromLatin1(control)).toRectF();
        ASSERT_FALSE(frame.isEmpty()) << control;
        ASSERT_TRUE(hover(frame)) << "no tooltip over " << control;
        expectWhole(control, orb ? QRectF() : frame); // the orb's part is its disc, checked anyway
    }
}

TEST_F(SummonControllerTest, ThePanelHidesSixSecondsAfterAnAnswerUnlessHoveredOrTypedIn)
{
    model->setMicAvailable(true); // talking is preferred: no typing mode
    showAndSettle();
    model->ask(u"hi"_s);
    waitForIdleWithTurns(1);

    controller->tick();
    ASSERT_TRUE(controller->autoHide().deadline().has_value());
    clock->sleeps.advance(6s);
    controller->ui().setHovering(true);
    controller->tick();
    EXPECT_TRUE(controller->isVisible());
    controller->ui().setHovering(false);
    controller->ui().setDraft(u"  next "_s);
    controller->tick();
    EXPECT_TRUE(controller->isVisible());
    controller->ui().setDraft(u" \n"_s);
    controller->tick(); // armed again from now
    clock->sleeps.advance(6s);
    controller->tick();
    EXPECT_FALSE(controller->isVisible());
    EXPECT_EQ(controller->ui().draft(), u" \n"_s); // hiding keeps the draft
    // The answer was not stopped and the turn stays as it ended.
    EXPECT_EQ(pipeline().turns().size(), 1);
}

TEST_F(SummonControllerTest, HidingAtOnceIsImmediateAndShowingDuringTheFadeKeepsThePanel)
{
    showAndSettle();
    controller->hide(false, true);
    EXPECT_FALSE(controller->ui().visible());
    EXPECT_FALSE(controller->panel()->isVisible());

    showAndSettle();
    controller->hide(true, false);
    // Runs on the same animation clock as the fade-out, from just after it
    // began: once it has ended, the fade-out would have ended too, however
    // slowly the machine runs.
    QVariantAnimation fadeOutSpan;
    fadeOutSpan.setStartValue(0.0);
    fadeOutSpan.setEndValue(1.0);
    fadeOutSpan.setDuration(int(SummonController::panelOutFade.count()));
    bool fadeOutOver = false;
    QObject::connect(&fadeOutSpan, &QAbstractAnimation::finished, [&] { fadeOutOver = true; });
    fadeOutSpan.start();
    EXPECT_TRUE(controller->ui().visible()); // still fading
    controller->show();
    // It fades in again from where the fade-out had got to, and the
    // fade-out never finishes to take it away.
    ASSERT_TRUE(spinUntil([&] { return controller->panel()->opacity() == 1.0; }));
    ASSERT_TRUE(spinUntil([&] { return fadeOutOver; }));
    EXPECT_TRUE(controller->panel()->isVisible());
    EXPECT_TRUE(controller->ui().visible());
    EXPECT_TRUE(controller->hasEscapeKey());
}

TEST_F(SummonControllerTest, ADrawnAnswerMovesThePanelToTheCornerAndBackWhenTheStageGoes)
{
    model->setMicAvailable(true);
    showAndSettle();
    output->autoPlay = false;
    llm->answers = {ScriptedAnswer{{kDrawing}, 0, nullptr, 0}};
    pipeline().send(u"draw two lines"_s, true);
    ASSERT_TRUE(spinUntil([&] { return controller->isStageShowing(); }));
    ASSERT_TRUE(spinUntil([&] { return controller->ui().staged() && controller->panel()->opacity() == 1.0; }));
    ASSERT_TRUE(spinUntil([&] { return controller->panel()->width() < 440; }));
    QRect frame = controller->panel()->geometry();
    const QRect screen = available();
    EXPECT_EQ(frame.x() + frame.width(), screen.x() + screen.width() - 24);
    EXPECT_EQ(frame.y() + frame.height(), screen.y() + screen.height() - 24);
    // A click elsewhere leaves the panel while the stage shows.
    click(QPoint(screen.x() + 10, screen.y() + 10));
    EXPECT_TRUE(controller->isVisible());

    // The narration ends; the drawing lingers three seconds, then goes.
    ASSERT_TRUE(spinUntil([&] {
        while (output->pendingCount() > 0 && output->startNext())
            output->finishCurrent();
        return pipeline().state() == PipelineState::Idle;
    }));
    controller->tick();
    EXPECT_TRUE(controller->isStageShowing());
    clock->sleeps.advance(3100ms);
    controller->tick();
    EXPECT_FALSE(controller->isStageShowing());
    ASSERT_TRUE(spinUntil([&] { return !controller->ui().staged() && controller->panel()->width() == 440; }));
    frame = controller->panel()->geometry();
    EXPECT_NEAR(frame.center().x(), screen.center().x(), 1);
}

class SummonControllerStageTest : public SummonControllerTest {
protected:
    SummonControllerStageTest() { withStage = true; }

    // Shows the panel and starts a drawn answer that holds its narration.
    void drawAnAnswer(const QString &script = kDrawing)
    {
        model->setMicAvailable(true);
        showAndSettle();
        output->autoPlay = false;
        llm->answers = {ScriptedAnswer{{script}, 0, nullptr, 0}};
        pipeline().send(u"draw it"_s, true);
        ASSERT_TRUE(spinUntil([&] { return controller->isStageShowing() && controller->stageWindow(); }));
        ASSERT_TRUE(spinUntil([&] { return controller->stageWindow()->isExposed(); }));
    }

    // Speaks the narration to its end; the drawing stays on stage.
    void narrateToTheEnd()
    {
        ASSERT_TRUE(spinUntil([&] {
            while (output->pendingCount() > 0 && output->startNext())
                output->finishCurrent();
            return pipeline().state() == PipelineState::Idle;
        }, 20000));
    }

    [[nodiscard]] SketchSceneModel *stageScene() const
    {
        auto *sketch = controller->stageWindow()->content()->findChild<QQuickItem *>(u"stageSketch"_s);
        return sketch ? qvariant_cast<SketchSceneModel *>(sketch->property("scene")) : nullptr;
    }

    // Saves the whole screen for a person to look at, into KOLU_TEST_OUTPUT.
    static void keepScreen(const QString &name)
    {
        const QString folder = qEnvironmentVariable("KOLU_TEST_OUTPUT");
        if (!folder.isEmpty() && QDir().mkpath(folder))
            QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(folder).filePath(name));
    }
};

// Without a compositor a translucent window draws black over everything:
// the drawing gets a framed window of its own, the replay window's size.
TEST_F(SummonControllerStageTest, WithoutACompositorTheDrawingPlaysInAFramedWindow)
{
    compositing = false;
    drawAnAnswer(SketchSamples::heart());
    StageWindow *stage = controller->stageWindow();
    EXPECT_EQ(stage->framing(), StageWindow::Framing::Framed);
    EXPECT_FALSE(stage->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(stage->ignoresMouseEvents());
    EXPECT_EQ(stage->title(), u"KOLU Visual"_s);
    EXPECT_EQ(stage->size(), QSize(700, 500));
    const QRect screen = available();
    EXPECT_TRUE(screen.contains(stage->frameGeometry())) << "framed stage off screen";
    EXPECT_NEAR(stage->geometry().center().x(), screen.center().x(), 2);
    ASSERT_NE(stage->content(), nullptr);
    EXPECT_TRUE(stage->content()->property("framed").toBool());
    EXPECT_EQ(stage->content()->size(), QSizeF(700, 500));

    // The whole drawing, its labels settled, on the board's dark backdrop.
    narrateToTheEnd();
    SketchSceneModel *scene = stageScene();
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(spinUntil([&] {
        const SketchFrame &frame = scene->frame();
        return !frame.labels.isEmpty() && frame.pens.isEmpty()
               && std::all_of(frame.labels.cbegin(), frame.labels.cend(),
                              [](const SketchLabelState &l) { return l.settled >= 1; });
    }, 30000));
    const QImage picture = stage->grabWindow();
    keepScreen(u"stage-framed-screen.png"_s);
    EXPECT_EQ(picture.pixelColor(3, 3), QColor::fromRgb(StageWindow::framedBackdrop).toRgb());
    EXPECT_TRUE(controller->panel()->isVisible());

    // Closing it is closing the panel: the drawing goes.
    stage->close();
    EXPECT_FALSE(controller->isVisible());
    EXPECT_FALSE(controller->isStageShowing());
    ASSERT_TRUE(spinUntil([&] { return !stage->isVisible(); }));
}

TEST_F(SummonControllerStageTest, WithACompositorTheDrawingCoversTheScreenAndTakesNoClicks)
{
    drawAnAnswer();
    StageWindow *stage = controller->stageWindow();
    EXPECT_EQ(stage->framing(), StageWindow::Framing::Overlay);
    EXPECT_TRUE(stage->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(stage->ignoresMouseEvents());
    EXPECT_EQ(stage->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_FALSE(stage->content()->property("framed").toBool());

    // The compositor went away before the next drawing: a framed one.
    narrateToTheEnd();
    controller->hide(false, true);
    ASSERT_FALSE(controller->isStageShowing());
    compositing = false;
    drawAnAnswer();
    EXPECT_EQ(controller->stageWindow()->framing(), StageWindow::Framing::Framed);
}

namespace {

// As on a desktop: a window manager decides who gets the keyboard, and
// another application's window has it when the talk key is tapped.
class SummonControllerUnderWindowManagerTest : public SummonControllerTest {
protected:
    void SetUp() override
    {
        KOLU_REQUIRE_X_DISPLAY();
        ASSERT_TRUE(x.ready()) << "no X server with the XTEST extension";
        windowManager = std::make_unique<WindowManager>();
        ASSERT_TRUE(windowManager->running()) << "openbox did not start: " << windowManager->output().toStdString();
        SummonControllerTest::SetUp();
    }
    void TearDown() override
    {
        SummonControllerTest::TearDown();
        windowManager.reset();
    }

    XServer x;
    std::unique_ptr<WindowManager> windowManager;
};

} // namespace

TEST_F(SummonControllerUnderWindowManagerTest, AfterATapTypedKeysLandInTheFieldWithNoClick)
{
    QWindow other;
    other.setTitle(u"Another application"_s);
    other.setGeometry(200, 200, 400, 300);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(spinUntil([&] { return other.isActive(); }, 10000)) << "the other window never got the keyboard";

    model->setMicAvailable(true);
    tapTheTalkKey();
    clock->sleeps.advance(scheduled.front().first);
    runScheduled();
    ASSERT_TRUE(controller->ui().typeMode());

    SummonPanel *panel = controller->panel();
    ASSERT_TRUE(spinUntil([&] { return panel->isActive(); }, 10000)) << "the panel never got the keyboard";
    auto *field = panel->contentItem()->findChild<QQuickItem *>(u"questionField"_s);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(spinUntil([&] { return field->hasActiveFocus(); }, 10000)) << "the field never got the focus";
    ASSERT_TRUE(x.typeText(u"why is the sky blue"_s));
    EXPECT_TRUE(spinUntil([&] { return field->property("text").toString() == u"why is the sky blue"_s; }, 10000))
        << "the field holds \"" << field->property("text").toString().toStdString() << "\"";

    // Hidden, the panel stops taking the keyboard, and a click on the other
    // window gives it back there.
    controller->hide(false, false);
    EXPECT_FALSE(panel->acceptsKeyboard());
    EXPECT_EQ(x.inputHint(panel->winId()), std::optional<bool>(false));
    x.click(other.geometry().center());
    EXPECT_TRUE(spinUntil([&] { return other.isActive(); }, 10000)) << "a click did not give the other window the keyboard";
}

namespace {

class SummonControllerKeyTimeTest : public SummonControllerTest {
protected:
    SummonControllerKeyTimeTest() { keysReadAtTheirTime = true; }
};

} // namespace

// A loaded machine may handle the key-up long after it was read: a quick tap
// stays a tap, and does not become a half-second hold that asks by voice.
TEST_F(SummonControllerKeyTimeTest, ATapHandledLateIsStillATap)
{
    model->setMicAvailable(true);
    controller->installHotkey();
    ASSERT_TRUE(spinUntil([&] { return devices->writers.contains(keyboard); }));

    // A quick tap: the key goes up 30 ms after it went down, while the main
    // thread is still busy showing the panel, and busier yet afterwards.
    press(KEY_RIGHTCTRL, true);
    std::thread releaser([this] {
        std::this_thread::sleep_for(30ms);
        devices->send(keyboard, {{KEY_RIGHTCTRL, 0}});
    });
    ASSERT_TRUE(spinUntil([&] { return controller->isVisible(); }));
    releaser.join();
    QThread::msleep(600);
    ASSERT_TRUE(spinUntil([&] { return scheduled.size() == 1; })) << "the tap was taken for a hold";
    QThread::msleep(std::uint32_t(scheduled.front().first.count()));
    runScheduled();
    EXPECT_TRUE(controller->ui().typeMode());
}
