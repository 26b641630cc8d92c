/*
 * Tests the drawing stage in a real window and, without any window, the board model's reading of
 * an explanation's status. The stage tests start a drawing, put the stage over it and check
 * margins, rendered ink and whether the scene's clock ticks. The board test moves one model
 * through several explainers and compares its pause state, hint and replay button at each status.
 * Stage setup leaves the window empty, so a test has to call showStage before it uses the sketch
 * or the scene.
 */
#include "UI/Sketch/SketchBoardModel.h"
#include "UI/Sketch/SketchSceneModel.h"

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

// The stage over a desktop-sized window, showing a drawn answer that the
// pipeline produced over fake engines.
class StageView : public PanelModelTest {
protected:
    void SetUp() override
    {
        KOLU_REQUIRE_X_DISPLAY();
        PanelModelTest::SetUp();
        engine.addImportPath(u":/"_s);
        window = std::make_unique<QQuickWindow>();
        window->setColor(QColor(40, 50, 70));
        window->resize(1000, 600);
    }

    void TearDown() override
    {
        // The stage goes first, while the window it is shown in still exists. Both are null after
        // a skip, and the base fixture is then left alone because its setup never ran.
        stage.reset();
        window.reset();
        if (!IsSkipped())
            PanelModelTest::TearDown();
    }

    // Puts the stage for `explainer` in the window; its sketch reads the test's clock.
    void showStage(const std::shared_ptr<VisualExplainer> &explainer)
    {
        QQmlComponent component(&engine, QUrl(u"qrc:/app/kolu/ui/Sketch/FloatingStageView.qml"_s));
        stage.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{u"explainer"_s, QVariant::fromValue<QObject *>(explainer.get())}})));
        ASSERT_NE(stage, nullptr) << component.errorString().toStdString();
        // This sets the visual parent only. Ownership stays with the unique_ptr, so the window
        // does not delete the stage.
        stage->setParentItem(window->contentItem());
        stage->setSize(window->size());
        sketch = stage->findChild<QQuickItem *>(u"stageSketch"_s);
        ASSERT_NE(sketch, nullptr);
        scene = qvariant_cast<SketchSceneModel *>(sketch->property("scene"));
        ASSERT_NE(scene, nullptr);
        auto clock = sketchClock;
        // The lambda holds its own shared pointer to the clock, so the scene can call it for as
        // long as it keeps it. The scene's date runs 60 seconds ahead of the test's clock.
        scene->setClock([clock] { return clock->date().addSecs(60); });
        window->show();
        ASSERT_TRUE(spinUntil([&] { return window->isExposed(); }));
    }

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> stage;
    QQuickItem *sketch = nullptr;
    SketchSceneModel *scene = nullptr;
};

TEST_F(StageView, ShowsTheDrawnAnswerInsideItsMargins)
{
    const std::shared_ptr<VisualExplainer> explainer = startDrawing();
    ASSERT_NE(explainer, nullptr);
    showStage(explainer);

    // 4 % of the width at the sides, 6 % of the height above and below.
    EXPECT_DOUBLE_EQ(sketch->x(), 40);
    EXPECT_DOUBLE_EQ(sketch->y(), 36);
    // The margins come off both sides: 1000 − 2 × 40 is 920, and 600 − 2 × 36 is 528.
    EXPECT_DOUBLE_EQ(sketch->width(), 920);
    EXPECT_DOUBLE_EQ(sketch->height(), 528);
    EXPECT_FALSE(stage->isEnabled()); // clicks go to what lies beneath

    EXPECT_TRUE(scene->isTicking()) << "the drawing moves while it is written and narrated";
    finishDrawing(explainer);
    EXPECT_EQ(explainer->status(), VisualExplainer::Status::Finished);
    EXPECT_TRUE(scene->isTicking()) << "a finished drawing keeps its clock";
    // Ticks by hand so that the picture is taken from a frame asked for after the drawing
    // finished.
    scene->tick();

    const QImage image = keepPicture(window.get(), u"stage-two-lines.png"_s);
    const double time = scene->time();
    // Both ink lines of the answer, at their middles, in the sketch's area.
    for (const Vec3 &middle : {Vec3{55, 10, 0}, Vec3{55, 40, 0}}) {
        // The camera sways with time, so the projection uses the scene's own time. The result is
        // relative to the sketch, whose offset of 40 and 36 is added before looking in the
        // window's picture.
        const std::optional<QPointF> at = pixelOf(middle, sketch->size(), time);
        ASSERT_TRUE(at);
        EXPECT_TRUE(colourNear(image, *at + sketch->position(), StrokeColor::Ink, 4)) << middle.y;
    }
    // This pixel lies in the margin, where the window's own colour must show through the stage
    // unchanged.
    EXPECT_EQ(image.pixelColor(5, 5), QColor(40, 50, 70));
}

TEST_F(StageView, HoldsStillWhilePausedAndMovesAgainWhenResumed)
{
    const std::shared_ptr<VisualExplainer> explainer = startDrawing();
    ASSERT_NE(explainer, nullptr);
    showStage(explainer);
    ASSERT_TRUE(scene->isTicking());

    explainer->togglePause();
    ASSERT_EQ(explainer->status(), VisualExplainer::Status::Paused);
    EXPECT_FALSE(scene->isTicking());
    // Frames of the window are still rendered during the pause. The count shows that rendering
    // them does not make the scene ask for new drawing frames.
    const int asked = scene->frameRequests();
    renderFrames(window.get());
    EXPECT_EQ(scene->frameRequests(), asked);

    explainer->togglePause();
    EXPECT_TRUE(scene->isTicking());
    explainer->stop();
    EXPECT_EQ(explainer->status(), VisualExplainer::Status::Stopped);
    EXPECT_FALSE(scene->isTicking());
}

// What the board makes of each status of an explanation.
class SketchBoardModelTest : public PanelModelTest {
protected:
    // One row of the status table. The replay button has two entries because in some states it
    // shows only under the pointer.
    struct Expect {
        VisualExplainer::Status status;
        bool paused;
        QString hint;
        bool replay;
        bool replayHovered;
    };

    void check(const VisualExplainer &explainer, const Expect &e)
    {
        // A failure here leaves check but not the calling test, which goes on to its next step.
        ASSERT_EQ(explainer.status(), e.status);
        EXPECT_EQ(board.paused(), e.paused) << int(e.status);
        EXPECT_EQ(board.hint(), e.hint) << int(e.status);
        board.setHovering(false);
        EXPECT_EQ(board.showReplay(), e.replay) << int(e.status);
        board.setHovering(true);
        EXPECT_EQ(board.showReplay(), e.replayHovered) << int(e.status);
        // Hovering is left off, so the next step starts from the same state.
        board.setHovering(false);
    }

    SketchBoardModel board;
};

TEST_F(SketchBoardModelTest, PausingHintAndReplayButtonFollowTheStatus)
{
    // A fresh explainer is still writing and has not begun to narrate.
    auto fresh = std::make_shared<VisualExplainer>(nullptr, output, 0.36);
    board.setExplainer(fresh.get());
    check(*fresh, {VisualExplainer::Status::Writing, false, u"Sketching the idea"_s, false, false});

    PlayedDrawing stored(kTwoBeatDrawing);
    board.setExplainer(stored.explainer.get());
    // Ready counts as paused but gives no hint, and the replay button shows with or without the
    // pointer.
    check(*stored.explainer, {VisualExplainer::Status::Ready, true, {}, true, true});
    board.togglePause(); // a drawing not yet started does not pause
    check(*stored.explainer, {VisualExplainer::Status::Ready, true, {}, true, true});

    const std::shared_ptr<VisualExplainer> live = startDrawing();
    ASSERT_NE(live, nullptr);
    board.setExplainer(live.get());
    // The pipeline may already have moved past writing by now, so the hint is checked only if it
    // has not.
    if (live->status() == VisualExplainer::Status::Writing) {
        EXPECT_EQ(board.hint(), u"Sketching the idea"_s);
    }
    // The first sentence begins to sound.
    ASSERT_TRUE(spinUntil([&] {
        if (!output->hasCurrent())
            output->startNext();
        return live->currentStep().has_value();
    }));
    EXPECT_TRUE(board.hint().isEmpty()) << "no hint once the narration has begun";
    EXPECT_FALSE(board.paused());

    board.togglePause();
    // While paused midway the replay button waits for the pointer, unlike in the ready and
    // finished states.
    check(*live, {VisualExplainer::Status::Paused, true, u"Paused. Click to continue."_s, false, true});
    board.togglePause();
    EXPECT_FALSE(board.paused());
    EXPECT_TRUE(board.hint().isEmpty());

    finishDrawing(live);
    check(*live, {VisualExplainer::Status::Finished, false, {}, true, true});
    board.togglePause(); // nothing to pause once finished
    check(*live, {VisualExplainer::Status::Finished, false, {}, true, true});

    // A drawing stopped part way holds still; with nothing drawn yet there is nothing to replay.
    board.setExplainer(fresh.get());
    fresh->stop();
    // This explainer never received a drawing, so even hovering brings no replay button, although
    // the board counts as paused.
    check(*fresh, {VisualExplainer::Status::Stopped, true, {}, false, false});
}

} // namespace
