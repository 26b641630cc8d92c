/*
 * Renders the sketch view alone over a flat colour and compares the pixels with where the strokes
 * should project. A test gives the scene a frame source, the fixture gives it a fixed date, and
 * the window's picture is then checked against the same date's sway time. Other tests count frame
 * requests during a pause and follow the fit through size changes. The last one needs no window:
 * it checks when mesh data is uploaded and when it is shared.
 */
#include "UI/Sketch/SketchGeometry.h"
#include "UI/Sketch/SketchSceneModel.h"
#include "VisualBoard/TubeMesh.h"

#include "SketchViewSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// A sketch view alone in a window over a plain backdrop, its frames and
// dates from the test.
class SketchView : public ::testing::Test {
protected:
    // Serves as the window's colour and as the expected pixel, so empty areas can be compared
    // exactly.
    static constexpr QColor backdrop{12, 16, 40};

    void SetUp() override
    {
        if (!onXDisplay()) {
            ASSERT_FALSE(qEnvironmentVariableIsSet("KOLU_REQUIRE_DISPLAY")) << "not on X11";
            GTEST_SKIP() << "needs an X display (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        }
        engine.addImportPath(u":/"_s);
        window = std::make_unique<QQuickWindow>();
        window->setColor(backdrop);
        window->resize(800, 500);
        QQmlComponent component(&engine, QUrl(u"qrc:/app/kolu/ui/Sketch/FloatingSketchView.qml"_s));
        view.reset(qobject_cast<QQuickItem *>(component.create()));
        ASSERT_NE(view, nullptr) << component.errorString().toStdString();
        view->setParentItem(window->contentItem());
        view->setSize(window->size());
        scene = qvariant_cast<SketchSceneModel *>(view->property("scene"));
        ASSERT_NE(scene, nullptr);
        // The date does not advance by itself, so the camera stands still and the tests can work
        // out its position. The lambda captures the fixture, so the view has to be gone before the
        // fixture is.
        scene->setClock([this] { return date; });
        window->show();
        ASSERT_TRUE(spinUntil([&] { return window->isExposed(); }));
    }

    void TearDown() override
    {
        if (window)
            window->hide();
        // The unique_ptr gives the view up before the deletion is queued, or it would be deleted
        // twice.
        if (view)
            view.release()->deleteLater();
        // Runs the queued deletion now, while the window and the fixture still exist. Left to a
        // later event loop, the view would outlive both.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        window.reset();
    }

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QQuickItem> view;
    SketchSceneModel *scene = nullptr;
    QDateTime date = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);
};

TEST_F(SketchView, HeartPlayedToItsEndDrawsItsStrokesWhereTheyProject)
{
    PlayedDrawing heart(SketchSamples::heart());
    ASSERT_TRUE(heart.playToEnd());
    const SketchFrame frame = heart.finalFrame();
    ASSERT_GE(frame.strokes.size(), 5);
    // The frame is copied into the source and the date ignored, so each request gets the same
    // finished drawing.
    scene->setFrameSource([frame](const QDateTime &) { return frame; });
    const QImage image = keepPicture(window.get(), u"sketch-heart.png"_s);
    ASSERT_EQ(image.size(), QSize(800, 500));

    // Taken from the very date the scene's clock returns, so the projected points and the picture
    // share one camera position.
    const double time = SketchSceneModel::swayTime(date);
    QSet<StrokeColor> colours;
    for (const StrokeState &s : frame.strokes) {
        // Points along the middle of the stroke; its ends may lie under an
        // arrowhead or another stroke.
        int found = 0;
        int tried = 0;
        // Gives eight points, from 0.15 to 0.85 of the stroke.
        for (double f = 0.15; f < 0.9; f += 0.1) {
            const std::optional<QPointF> at = pixelOf(s.stroke.point(f), image.size(), time);
            ASSERT_TRUE(at);
            ++tried;
            // A thick tube's core glows nearly white: look across its width.
            found += colourNear(image, *at, s.stroke.color, 8) ? 1 : 0;
        }
        // At least 60 % must match: with eight points, 5 × 10 reaches 8 × 6 = 48, while four hits
        // would fail.
        EXPECT_GE(found * 10, tried * 6) << s.stroke.id.toStdString() << ": " << found << " of " << tried;
        colours.insert(s.stroke.color);
    }
    EXPECT_GE(colours.size(), 2);
    // Far from every stroke the backdrop shows.
    for (const QPoint corner : {QPoint(3, 3), QPoint(796, 3), QPoint(3, 496), QPoint(796, 496)})
        EXPECT_EQ(image.pixelColor(corner), backdrop) << corner.x() << "," << corner.y();
}

TEST_F(SketchView, EmptyFrameDrawsOnlyTheBackdrop)
{
    scene->setFrameSource([](const QDateTime &) { return SketchFrame{}; });
    const QImage image = keepPicture(window.get(), u"sketch-empty.png"_s);
    ASSERT_EQ(image.size(), QSize(800, 500));
    for (int y = 0; y < image.height(); y += 7) {
        // Samples a grid seven pixels apart and stops at the first pixel that differs from the
        // backdrop.
        for (int x = 0; x < image.width(); x += 7)
            ASSERT_EQ(image.pixelColor(x, y), backdrop) << x << "," << y;
    }
}

TEST_F(SketchView, PausedViewAsksForNoFramesAndKeepsItsPicture)
{
    PlayedDrawing heart(SketchSamples::heart());
    ASSERT_TRUE(heart.playToEnd());
    const SketchFrame frame = heart.finalFrame();
    int asked = 0;
    scene->setFrameSource([&](const QDateTime &) {
        ++asked;
        return frame;
    });
    ASSERT_TRUE(scene->isTicking());
    view->setProperty("paused", true);
    EXPECT_FALSE(scene->isTicking());
    // Counted after pausing, so requests made while the view was still running do not matter.
    const int before = asked;
    const QImage still = keepPicture(window.get(), u"sketch-paused.png"_s);
    EXPECT_EQ(asked, before);
    // The scene holds on to its last frame during the pause, which is what keeps the picture on
    // screen.
    EXPECT_FALSE(scene->frame().strokes.isEmpty());
    view->setProperty("paused", false);
    EXPECT_TRUE(scene->isTicking());
    scene->tick();
    // Exactly one more: the tick asks once, and resuming by itself must not have asked.
    EXPECT_EQ(asked, before + 1);
}

TEST_F(SketchView, ResizingRefitsTheSceneAndItsLabelsAlike)
{
    struct Case {
        QSizeF size;
        double aspect;
    };
    // The aspect is width over height, with the height taken as at least 1: 300 by 0 gives 300 and
    // not a division by zero. A very narrow view is not clamped either: 50 / 500 stays 0.1.
    const Case cases[] = {{{800, 500}, 1.6}, {{400, 400}, 1.0}, {{300, 0}, 300.0}, {{50, 500}, 0.1}};
    for (const Case &c : cases) {
        view->setSize(c.size);
        EXPECT_DOUBLE_EQ(scene->aspect(), c.aspect) << c.size.width() << "x" << c.size.height();
        EXPECT_EQ(scene->renderer().fit(), SketchFit(c.aspect)) << c.size.width() << "x" << c.size.height();
    }
}

TEST(SketchGeometry, UnchangedMeshCostsNothingAndSharedVerticesAreInterleavedOnce)
{
    TubeMesh tube({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}}, 0.1, false);
    const MeshGeometryPtr shorter = tube.geometry({{0, 0.7}}).body;
    const MeshGeometryPtr longer = tube.geometry({{0, 1}}).body;
    ASSERT_TRUE(shorter && longer);
    // The rest depends on this: both meshes point to one vertex source and differ only in their
    // indices.
    ASSERT_EQ(shorter->sources, longer->sources);

    SketchGeometry geometry;
    geometry.setMesh(shorter);
    EXPECT_EQ(geometry.uploads(), 1);
    // The interleaved buffer holds 24 bytes for each vertex of the whole tube, even though this
    // mesh covers only part of it. Each index takes 4 bytes.
    EXPECT_EQ(geometry.vertexData().size(), tube.sources()->vertices.size() * 24);
    EXPECT_EQ(geometry.indexData().size(), shorter->indices.size() * 4);
    // The address is kept, not the content: an equal address later proves that the same buffer is
    // in use, where equal bytes could also come from a copy.
    const char *vertices = geometry.vertexData().constData();

    geometry.setMesh(shorter);
    EXPECT_EQ(geometry.uploads(), 1) << "the same mesh again changes nothing";

    geometry.setMesh(longer);
    // Changed indices count as an upload even though the vertex buffer stays the same.
    EXPECT_EQ(geometry.uploads(), 2);
    EXPECT_EQ(geometry.vertexData().constData(), vertices) << "the vertices were not interleaved again";
    EXPECT_EQ(geometry.indexData().size(), longer->indices.size() * 4);

    SketchGeometry other;
    other.setMesh(longer);
    EXPECT_EQ(other.vertexData().constData(), vertices) << "another node shares the interleaved vertices";
}

} // namespace
