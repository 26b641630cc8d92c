#include "VisualBoard/SketchOverlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace kolu;

namespace {

SketchLabelState label(double written, double settled, Vec3 at = {80, 50, 0})
{
    return SketchLabelState{0, StrokeLabel{QStringLiteral("t1"), at, QStringLiteral("aorta"), StrokeColor::Red},
                            written, settled};
}

const QSizeF canvas(800, 500);
// One sketch unit at the board's centre on a 500-point canvas at aspect 1.6.
const double unitAt500 = 0.1 / (2 * SketchFit(1.6).distance * std::tan(14 * std::numbers::pi / 180)) * 500;

TEST(SketchOverlay, LabelsShowOnceBegunAndCrossFadeAsTheySettle)
{
    struct Case {
        double written;
        double settled;
        bool drawn;
        double handwritten, plain, handwrittenGlow, plainGlow;
    };
    const Case cases[] = {
        {0, 0, false, 0, 0, 0, 0},
        {0.001, 0, false, 0, 0, 0, 0},
        {0.5, 0, true, 1, 0, 0.7, 0},
        {1, 0.5, true, 0.5, 0.5, 0.175, 0.175},
        {1, 1, true, 0, 1, 0, 0},
        {1.4, 1.7, true, 0, 1, 0, 0},
    };
    const SketchFit fit(1.6);
    for (const Case &c : cases) {
        const QList<SketchOverlay::PlacedLabel> placed = SketchOverlay::layout({label(c.written, c.settled)}, fit, 0, canvas);
        ASSERT_EQ(placed.size(), c.drawn ? 1 : 0) << c.written;
        if (!c.drawn)
            continue;
        const SketchOverlay::PlacedLabel &p = placed.first();
        EXPECT_NEAR(p.handwritten, c.handwritten, 1e-12) << c.written << "/" << c.settled;
        EXPECT_NEAR(p.plain, c.plain, 1e-12) << c.written << "/" << c.settled;
        EXPECT_NEAR(p.handwrittenGlow, c.handwrittenGlow, 1e-12) << c.written << "/" << c.settled;
        EXPECT_NEAR(p.plainGlow, c.plainGlow, 1e-12) << c.written << "/" << c.settled;
        EXPECT_LE(p.written, 1);
        EXPECT_EQ(p.color, QColor::fromRgbF(1, 0.38f, 0.38f));
    }
}

TEST(SketchOverlay, AnchorIsTheProjectedStartAndTextSizeStaysInBounds)
{
    const SketchFit fit(1.6);
    const QList<SketchOverlay::PlacedLabel> centre = SketchOverlay::layout({label(1, 1)}, fit, 0, canvas);
    ASSERT_EQ(centre.size(), 1);
    // The camera looks at the board's centre: it lands in the middle.
    EXPECT_NEAR(centre.first().anchor.x(), 400, 1e-6);
    EXPECT_NEAR(centre.first().anchor.y(), 250, 1e-6);

    struct Case {
        double height;
        double aspect;
        double size;
    };
    // A sketch unit at the board's centre is 0.1 / (2 d tan 14°) of the
    // canvas height: 3.97 points on 500 at 1.6, so 14.29 points of text;
    // tiny canvases floor at 12, huge ones cap at 40.
    const Case cases[] = {{500, 1.6, 0}, {50, 1.6, 12}, {5000, 1.6, 40}, {500, 0.2, 12}};
    for (const Case &c : cases) {
        const QList<SketchOverlay::PlacedLabel> placed =
            SketchOverlay::layout({label(1, 1)}, SketchFit(c.aspect), 0, QSizeF(c.height * c.aspect, c.height));
        ASSERT_EQ(placed.size(), 1);
        if (c.size > 0)
            EXPECT_DOUBLE_EQ(placed.first().size, c.size) << c.height;
        else
            EXPECT_NEAR(placed.first().size, unitAt500 * 3.6, 1e-6);
    }
}

TEST(SketchOverlay, LabelsAndFlaresBehindTheCameraAreSkipped)
{
    const SketchFit fit(1.6);
    // 1000 scene units towards the viewer is far behind a camera 25 units out.
    const QList<SketchOverlay::PlacedLabel> placed =
        SketchOverlay::layout({label(1, 1, {80, 50, 10000}), label(1, 1)}, fit, 0, canvas);
    ASSERT_EQ(placed.size(), 1);
    EXPECT_NEAR(placed.first().anchor.x(), 400, 1e-6);

    const QList<SketchOverlay::PlacedFlare> flares = SketchOverlay::flares(
        {PenTip{1, {80, 50, 10000}, StrokeColor::Ink}, PenTip{2, {80, 50, 0}, StrokeColor::Blue}}, fit, 0, canvas);
    ASSERT_EQ(flares.size(), 1);
    EXPECT_EQ(flares.first().color, StrokeColor::Blue);
    // 4.4 sketch units across.
    EXPECT_NEAR(flares.first().diameter, 4.4 * unitAt500, 1e-6);
}

} // namespace
