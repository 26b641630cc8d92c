/*
 * Pins down the numbers that place the board and its camera: the mapping from sketch to scene
 * units, the distance at which the board fits a given aspect, and the slow sway of the view.
 * SketchFit turns an aspect into a distance, SketchStudio::camera combines that with a time, and
 * SketchStudio::pose turns the camera into a position and rotation. The last test covers the hot
 * colour derived from a stroke colour.
 */
#include "VisualBoard/SketchFit.h"
#include "VisualBoard/SketchRenderer.h"
#include "VisualBoard/SketchScene.h"
#include "VisualBoard/SketchStudio.h"

#include "Sketch/StageProjection.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kolu;

namespace {

TEST(SketchScene, BoardIsCentredWithYUpAndATenthOfTheUnits)
{
    struct Case {
        Vec3 sketch;
        Vec3 scene;
    };
    // The board's centre (80, 50) becomes the origin and y flips: (90, 40, -20) gives (90 - 80) /
    // 10 = 1, (50 - 40) / 10 = 1 and -20 / 10 = -2.
    const Case cases[] = {
        {{80, 50, 0}, {0, 0, 0}},
        {{0, 0, 0}, {-8, 5, 0}},
        {{160, 100, 15}, {8, -5, 1.5}},
        {{90, 40, -20}, {1, 1, -2}},
    };
    for (const Case &c : cases) {
        const Vec3 got = SketchScene::point(c.sketch);
        EXPECT_NEAR(got.x, c.scene.x, 1e-12) << c.sketch.x << "," << c.sketch.y;
        EXPECT_NEAR(got.y, c.scene.y, 1e-12) << c.sketch.x << "," << c.sketch.y;
        EXPECT_NEAR(got.z, c.scene.z, 1e-12) << c.sketch.x << "," << c.sketch.y;
    }
}

TEST(SketchFit, DistanceAtWhichTheBoardFitsEveryAspect)
{
    struct Case {
        double aspect;
        double storedAspect;
        double distance;
        double tolerance;
    };
    // Narrow views need more distance, up to the cap of 400; aspects below 0.2, negative ones
    // included, are stored as 0.2.
    const Case cases[] = {
        {1.6, 1.6, 25.264, 1e-3},
        {1.0, 1.0, 38.635, 1e-3},
        {0.5, 0.5, 87.677, 1e-3},
        {1.52, 1.52, 25.264, 1e-3}, // from here on the board's height is the limit
        {3.0, 3.0, 25.264, 1e-3},
        {0.25, 0.25, 258.8, 0.05},
        {0.2, 0.2, 400, 0},  // nothing nearer fits
        {0.1, 0.2, 400, 0},  // stored clamped
        {-3, 0.2, 400, 0},
    };
    for (const Case &c : cases) {
        const SketchFit fit(c.aspect);
        EXPECT_DOUBLE_EQ(fit.aspect, c.storedAspect) << c.aspect;
        EXPECT_NEAR(fit.distance, c.distance, c.tolerance) << c.aspect;
    }
}

TEST(SketchFit, FoundDistanceFitsAndAnyNearerOneDoesNot)
{
    for (const double aspect : {0.3, 0.8, 1.2, 1.6, 2.4}) {
        const SketchFit fit(aspect);
        EXPECT_TRUE(SketchFit::fits(aspect, fit.distance)) << aspect;
        // One percent nearer must already fail, which shows the distance is close to the smallest
        // that fits.
        EXPECT_FALSE(SketchFit::fits(aspect, fit.distance * 0.99)) << aspect;
    }
}

TEST(SketchStudio, CameraSwaysOncePerSixteenSeconds)
{
    struct Case {
        double time;
        double yaw;
    };
    // A sine of amplitude 0.07: its peak comes a quarter period in, at 4 seconds, and time 20
    // repeats time 4.
    const Case cases[] = {{0, 0}, {4, 0.07}, {8, 0}, {12, -0.07}, {16, 0}, {20, 0.07}, {-4, -0.07}};
    for (const Case &c : cases)
        EXPECT_NEAR(SketchStudio::yaw(c.time), c.yaw, 1e-12) << c.time;

    const SketchFit fit(1.6);
    const Camera3D front = SketchStudio::camera(fit, 0);
    const Vec3 eye = front.position();
    // Straight in front of the board, raised by the pitch.
    EXPECT_NEAR(eye.x, 0, 1e-12);
    EXPECT_NEAR(eye.y, fit.distance * std::sin(0.1), 1e-9);
    EXPECT_NEAR(eye.z, fit.distance * std::cos(0.1), 1e-9);
    EXPECT_DOUBLE_EQ(front.fov, 28);
}

TEST(SketchStudio, CameraPoseLooksAtTheBoardCentreWithYUp)
{
    const SketchFit fit(1.3);
    for (const double time : {0.0, 4.0, 11.0}) {
        const Camera3D camera = SketchStudio::camera(fit, time);
        const SketchStudio::CameraPose pose = SketchStudio::pose(camera);
        // An unrotated camera looks down -z with +y up, so rotating those axes gives its real view
        // direction and up vector.
        const QVector3D forward = pose.rotation.rotatedVector(QVector3D(0, 0, -1));
        const QVector3D toTarget = (-pose.position).normalized();
        EXPECT_NEAR(QVector3D::dotProduct(forward, toTarget), 1, 1e-5) << time;
        const QVector3D up = pose.rotation.rotatedVector(QVector3D(0, 1, 0));
        EXPECT_GT(up.y(), 0.99) << time;
        // The cross product is the camera's right-hand axis; with no y part it is level, so the
        // camera does not roll.
        EXPECT_NEAR(QVector3D::dotProduct(QVector3D::crossProduct(forward, up), QVector3D(0, 1, 0)), 0, 1e-5);
    }
}

TEST(SketchStudio, HotColourIsFiftyFivePercentWhite)
{
    const QColor hot = SketchStudio::hot(StrokeColor::Red); // (1, 0.38, 0.38)
    EXPECT_NEAR(hot.redF(), 1, 1e-6);
    EXPECT_NEAR(hot.greenF(), 0.38 + 0.62 * 0.55, 1e-3);
    EXPECT_NEAR(hot.blueF(), 0.38 + 0.62 * 0.55, 1e-3);
}

} // namespace
