/*
 * Opens the replay window on a live explanation and drives it with synthetic mouse events. Setup
 * starts the explanation, waits until its first step is current, then builds and exposes the
 * window, since the tests click and measure what is on screen. A test then acts on the window and
 * reads the outcome from the explainer's status, the board model's hint or the items that are
 * shown.
 */
#include "UI/Sketch/SketchBoardModel.h"

#include "PanelModelFixture.h"
#include "SketchViewSupport.h"
#include "RequireXDisplay.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

class ReplayWindow : public PanelModelTest {
protected:
    void SetUp() override
    {
        // The display check precedes the base setup, so a skipped test has no base state to take
        // down. TearDown relies on that order.
        KOLU_REQUIRE_X_DISPLAY();
        PanelModelTest::SetUp();
        engine.addImportPath(u":/"_s);
        explainer = startDrawing();
        ASSERT_NE(explainer, nullptr);
        // The first sentence sounds; the rest waits for the test.
        ASSERT_TRUE(spinUntil([&] {
            // The predicate is polled many times. Starting a sentence only while none is current
            // keeps the polling from going past the first one.
            if (!output->hasCurrent())
                output->startNext();
            return explainer->currentStep().has_value();
        }));
        QQmlComponent component(&engine, QUrl(u"qrc:/app/kolu/ui/Sketch/VisualReplayWindow.qml"_s));
        // The cast gives null both when the QML fails to load and when its root is not a window,
        // and the assertion below catches either. The question carries markup and is very long on
        // purpose: the first test needs both.
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
            {{u"explainer"_s, QVariant::fromValue<QObject *>(explainer.get())},
             {u"question"_s, u"<b>How</b> does blood flow through the heart, from the veins through each chamber "
                             u"and valve to the lungs and back out to the body, step by step, in detail, and what happens to the "
                             u"oxygen it carries on the way, and why the left side of the heart has the thicker wall?"_s}})));
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        window->show();
        ASSERT_TRUE(spinUntil([&] { return window->isExposed(); }));
        board = shownItem(window.get(), u"sketchBoard"_s);
        ASSERT_NE(board, nullptr);
        // Neither pointer is owned here: both are reached through the window, so they must not be
        // used after it is reset.
        model = qvariant_cast<SketchBoardModel *>(board->property("model"));
        ASSERT_NE(model, nullptr);
    }

    void TearDown() override
    {
        // The window was given a raw pointer to the explainer, so it goes before the base fixture
        // is taken down. After a skip it is null and the reset does nothing.
        window.reset();
        if (!IsSkipped())
            PanelModelTest::TearDown();
    }

    void moveMouse(QPointF at)
    {
        // The point is in window coordinates, hence the same value for the local and scene
        // positions. No button is held, so this can only hover.
        QMouseEvent move(QEvent::MouseMove, at, at, window->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QGuiApplication::sendEvent(window.get(), &move);
    }

    QQmlEngine engine;
    std::shared_ptr<VisualExplainer> explainer;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *board = nullptr;
    SketchBoardModel *model = nullptr;
};

TEST_F(ReplayWindow, TitledAtLeastItsMinimumWithTheQuestionInTwoPlainLines)
{
    EXPECT_EQ(window->title(), u"KOLU Visual"_s);
    EXPECT_EQ(window->minimumSize(), QSize(720, 500));
    QQuickItem *question = shownItem(window.get(), u"replayQuestion"_s);
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->property("text").toString().startsWith(u"<b>How</b>"_s));
    // The text property holds the tags in either format. Only plain text format means they are
    // shown as typed and not turned into bold.
    EXPECT_EQ(question->property("textFormat").toInt(), int(Qt::PlainText));
    // Two lines together with truncation show that the long question was cut at the limit, and did
    // not merely happen to fit.
    EXPECT_EQ(question->property("lineCount").toInt(), 2);
    EXPECT_TRUE(question->property("truncated").toBool());
    keepPicture(window.get(), u"replay-window.png"_s);
}

TEST_F(ReplayWindow, ClickPausesAndAClickOnTheHintContinues)
{
    QQuickItem *clickArea = shownItem(window.get(), u"boardClickArea"_s);
    ASSERT_NE(clickArea, nullptr);
    clickItem(window.get(), clickArea);
    ASSERT_EQ(explainer->status(), VisualExplainer::Status::Paused);
    renderFrames(window.get(), 20);
    QQuickItem *hint = shownItem(window.get(), u"boardHint"_s);
    ASSERT_NE(hint, nullptr);
    const QImage paused = keepPicture(window.get(), u"replay-paused.png"_s);
    (void)paused;

    // The hint capsule takes no click: the board underneath toggles.
    clickItem(window.get(), hint);
    EXPECT_NE(explainer->status(), VisualExplainer::Status::Paused);
}

TEST_F(ReplayWindow, ReplayButtonShowsOnHoverWhilePausedAndRestartsTheExplanation)
{
    QQuickItem *clickArea = shownItem(window.get(), u"boardClickArea"_s);
    ASSERT_NE(clickArea, nullptr);
    clickItem(window.get(), clickArea);
    ASSERT_EQ(explainer->status(), VisualExplainer::Status::Paused);
    ASSERT_TRUE(explainer->canReplay());
    moveMouse(QPointF(2, 2)); // outside the board
    EXPECT_EQ(shownItem(window.get(), u"replayButton"_s), nullptr);

    // The board's centre is in its own coordinates, while moveMouse wants the window's.
    moveMouse(board->mapToScene(QPointF(board->width() / 2, board->height() / 2)));
    ASSERT_TRUE(spinUntil([&] { return model->hovering(); }));
    QQuickItem *replay = shownItem(window.get(), u"replayButton"_s);
    ASSERT_NE(replay, nullptr);
    keepPicture(window.get(), u"replay-paused-hovered.png"_s);

    clickItem(window.get(), replay);
    EXPECT_EQ(explainer->status(), VisualExplainer::Status::Playing);
    // Setup had already reached a current step, so having none now tells a restart from a mere
    // resume.
    EXPECT_FALSE(explainer->currentStep().has_value());
    EXPECT_TRUE(model->hint().isEmpty());
}

} // namespace
