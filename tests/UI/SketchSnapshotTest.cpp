/*
 * Renders sketch frames to pictures and checks size, colours, transparency and repeatability.
 * Setup plays a stored heart drawing to its end on a test clock and keeps the final frame, which
 * most tests hand to the renderer. Expected stroke and pen positions come from the same projection
 * the views are tested with, taken at the snapshot's fixed sway time.
 */
#include "UI/Sketch/SketchSnapshotRenderer.h"

#include "SketchViewSupport.h"

#include <QImage>
#include <QQmlEngine>

#include <algorithm>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

class SketchSnapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!onXDisplay()) {
            // This assertion returns from setup when it fails, so the skip below is reached only
            // where the variable is unset. Setting it to anything, even nothing, turns a missing
            // display into a failure.
            ASSERT_FALSE(qEnvironmentVariableIsSet("KOLU_REQUIRE_DISPLAY")) << "not on X11";
            GTEST_SKIP() << "needs an X display (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        }
        engine.addImportPath(u":/"_s);
        // The final frame is read 600 seconds past the test clock, and only once the narration has
        // finished.
        ASSERT_TRUE(heart.playToEnd());
        frame = heart.finalFrame();
    }

    QQmlEngine engine;
    // Built with the fixture, so the script is loaded before setup runs, but it is not played
    // until then.
    PlayedDrawing heart{SketchSamples::heart()};
    SketchFrame frame;
};

TEST_F(SketchSnapshot, WritesAPngOfTheAskedSizeAtTwicePointDensity)
{
    const QByteArray png = SketchSnapshotRenderer::png(frame, QSizeF(480, 300), SnapshotBackdrop::Board, &engine);
    ASSERT_FALSE(png.isEmpty());
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    const QImage image = QImage::fromData(png, "PNG");
    // The size is asked in points and two pixels are made for each: 480 by 300 gives 960 by 600.
    ASSERT_EQ(image.size(), QSize(960, 600));
    keepImage(image, u"snapshot-heart-board.png"_s);

    // The strokes are where the live view would draw them at the snapshot's sway time.
    int found = 0;
    int tried = 0;
    for (const StrokeState &s : frame.strokes) {
        // The fixture hides the library's class of the same name, so the sway time needs its
        // kolu:: prefix. Another time would move the camera and with it the expected pixel.
        const std::optional<QPointF> at = pixelOf(s.stroke.point(0.5), image.size(), kolu::SketchSnapshot::time);
        ASSERT_TRUE(at);
        ++tried;
        found += colourNear(image, *at, s.stroke.color, 12) ? 1 : 0;
    }
    // A 70 % share in whole numbers: of 10 strokes, 7 must be found, since 7 × 10 reaches 10 × 7.
    EXPECT_GE(found * 10, tried * 7) << found << " of " << tried;
    // The board's navy shows in a corner.
    const QColor corner = image.pixelColor(4, 4);
    EXPECT_LT(corner.redF(), 0.1);
    EXPECT_GT(corner.blueF(), corner.redF());
    EXPECT_EQ(corner.alpha(), 255);
}

TEST_F(SketchSnapshot, MidDrawingShowsGlowingPensAndHandwrittenLabels)
{
    const std::optional<QDateTime> origin = heart.explainer->clockOrigin();
    ASSERT_TRUE(origin);
    // The first moment a pen is at work while a label is still being written.
    SketchFrame mid;
    // Walks up to two minutes from the clock's origin in quarter-second steps. The frame is kept
    // only when it has both a pen and a label in writing, so the first match fills both lists and
    // ends the loop. Without a match it stays empty and the assertion below fails.
    for (int ms = 0; ms < 120000 && (mid.pens.isEmpty() || mid.labels.isEmpty()); ms += 250) {
        const SketchFrame f = heart.explainer->sketchFrame(origin->addMSecs(ms));
        const bool writing = std::any_of(f.labels.cbegin(), f.labels.cend(),
                                         [](const SketchLabelState &l) { return l.written > 0.3 && l.settled < 0.5; });
        if (!f.pens.isEmpty() && writing)
            mid = f;
    }
    ASSERT_FALSE(mid.pens.isEmpty());
    const QImage image = SketchSnapshotRenderer::image(mid, QSizeF(480, 300), SnapshotBackdrop::Board, &engine);
    ASSERT_FALSE(image.isNull());
    keepImage(image, u"snapshot-heart-drawing.png"_s);
    for (const PenTip &pen : mid.pens) {
        const std::optional<QPointF> at = pixelOf(pen.position, image.size(), kolu::SketchSnapshot::time);
        ASSERT_TRUE(at);
        // HSV value is the brightest channel, so a glowing pen passes whatever its hue.
        EXPECT_GT(image.pixelColor(at->toPoint()).valueF(), 0.8) << "pen " << pen.pen;
    }
}

TEST_F(SketchSnapshot, SameFrameGivesTheSamePicture)
{
    const QImage first = SketchSnapshotRenderer::image(frame, QSizeF(320, 200), SnapshotBackdrop::Wallpaper, &engine);
    const QImage second = SketchSnapshotRenderer::image(frame, QSizeF(320, 200), SnapshotBackdrop::Wallpaper, &engine);
    ASSERT_FALSE(first.isNull());
    keepImage(first, u"snapshot-heart-wallpaper.png"_s);
    // QImage compares pixels, so anything in the render that depended on the real time or on the
    // first call would show here.
    EXPECT_EQ(first, second);
}

TEST_F(SketchSnapshot, TransparentBackdropLeavesTheBackgroundClear)
{
    // The picture goes through PNG and back, so the alpha channel must survive the encoding too.
    // The braces stand for a frame with nothing drawn.
    const QImage image =
        QImage::fromData(SketchSnapshotRenderer::png({}, QSizeF(200, 100), SnapshotBackdrop::Transparent, &engine), "PNG");
    ASSERT_EQ(image.size(), QSize(400, 200));
    for (int y = 0; y < image.height(); y += 9) {
        for (int x = 0; x < image.width(); x += 9)
            ASSERT_EQ(image.pixelColor(x, y).alpha(), 0) << x << "," << y;
    }
}

TEST_F(SketchSnapshot, EmptySizeGivesNothing)
{
    // One bad side is enough: zero width, zero height and a negative width each give an empty byte
    // array.
    for (const QSizeF size : {QSizeF(0, 100), QSizeF(100, 0), QSizeF(-5, 20)})
        EXPECT_TRUE(SketchSnapshotRenderer::png(frame, size, SnapshotBackdrop::Board, &engine).isEmpty())
            << size.width() << "x" << size.height();
}

} // namespace
