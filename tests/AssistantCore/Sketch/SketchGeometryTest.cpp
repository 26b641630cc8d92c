/*
 * Checks the vector type, the orbiting camera and the projection of 3D points onto the view. The
 * camera yields an eye position from a target, a distance and two angles; the projection derives
 * its axes from the camera and returns a 2D point, or nothing for a point it can't place. Results
 * that involve sines, cosines or roots are mostly compared within a small margin, simple
 * arithmetic exactly.
 */
#include "Base/JsonReader.h"
#include "Sketch/Camera3D.h"
#include "Sketch/StageProjection.h"
#include "Sketch/Vec3.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

void expectNear(const Vec3 &actual, const Vec3 &expected, double eps = 1e-9)
{
    EXPECT_NEAR(actual.x, expected.x, eps);
    EXPECT_NEAR(actual.y, expected.y, eps);
    EXPECT_NEAR(actual.z, expected.z, eps);
}

// The eye is at (0, 0, distance) and looks along -z at the origin. The two angles are in radians,
// the field of view of 60 in degrees.
Camera3D frontCamera(double distance = 10)
{
    return Camera3D{Vec3::zero, distance, 0, 0, 60};
}

} // namespace

TEST(Vec3, NormalizesOnlyVectorsWithADirection)
{
    // Vectors too short to have a direction give +z instead of a quotient by nearly 0; the limit
    // lies between 1e-13 and 1e-11.
    EXPECT_EQ(Vec3::zero.normalized(), (Vec3{0, 0, 1}));
    EXPECT_EQ((Vec3{1e-13, 0, 0}).normalized(), (Vec3{0, 0, 1}));
    expectNear((Vec3{3, 0, 4}).normalized(), {0.6, 0, 0.8});
    expectNear((Vec3{1e-11, 0, 0}).normalized(), {1, 0, 0});
}

TEST(Vec3, ArithmeticCrossAndLerp)
{
    const Vec3 a{1, 2, 3};
    const Vec3 b{4, 6, 8};
    EXPECT_EQ(a.cross(b), (Vec3{2 * 8 - 3 * 6, 3 * 4 - 1 * 8, 1 * 6 - 2 * 4}));
    EXPECT_EQ(a.dot(b), 4 + 12 + 24);
    EXPECT_EQ(a.distance(b), std::sqrt(9.0 + 16 + 25));
    EXPECT_EQ(a.lerp(b, 2), (Vec3{7, 10, 13})); // extrapolates past b
    EXPECT_EQ(a.lerp(b, -1), (Vec3{-2, -2, -2}));
    EXPECT_EQ(2.0 * a, a * 2.0);
    EXPECT_EQ(-a, (Vec3{-1, -2, -3}));
    EXPECT_EQ((Vec2{3, 4}).length(), 5);
    EXPECT_EQ((Vec2{1, 1}).distance({4, 5}), 5);
}

TEST(Vec3, SignedZerosAreEqualAndHashAlike)
{
    const Vec3 plus{0.0, 0.0, 0.0};
    // -0.0 equals 0.0 but has different bits, so hashing the raw bits would break lookups of equal
    // keys in a QSet.
    const Vec3 minus{-0.0, -0.0, -0.0};
    EXPECT_EQ(plus, minus);
    EXPECT_EQ(qHash(plus), qHash(minus));
    EXPECT_EQ(qHash(Vec2{0.0, -0.0}), qHash(Vec2{-0.0, 0.0}));
    QSet<Vec3> set{plus};
    EXPECT_TRUE(set.contains(minus));
}

TEST(Vec3, JsonRoundTripsAndNamesTheBadKey)
{
    const Vec3 v{1.5, -2, 1e-3};
    EXPECT_EQ(Vec3::fromJson(v.toJson()), v);
    EXPECT_EQ(v.toJson().keys(), (QStringList{u"x"_s, u"y"_s, u"z"_s}));

    QJsonObject missingZ{{u"x"_s, 1}, {u"y"_s, 2}};
    try {
        (void)Vec3::fromJson(missingZ);
        FAIL() << "decoded without z";
    } catch (const JsonDecodeError &e) {
        EXPECT_EQ(e.keyPath(), u"z"_s);
    }
    QJsonObject textY{{u"x"_s, 1}, {u"y"_s, u"2"_s}, {u"z"_s, 3}};
    EXPECT_THROW((void)Vec3::fromJson(textY), JsonDecodeError);
}

TEST(Camera3D, OrbitsTheTarget)
{
    expectNear(frontCamera().position(), {0, 0, 10});
    // A first angle of π/2 swings the eye from +z to +x: 1 + 2 = 3, with y and z as in the target.
    expectNear(Camera3D{{1, 2, 3}, 2, std::numbers::pi / 2, 0, 30}.position(), {3, 2, 3});
    expectNear(Camera3D{Vec3::zero, 2, 0, std::numbers::pi / 2, 30}.position(), {0, 2, 0});
}

TEST(StageProjection, BasisOfAFrontCamera)
{
    const auto b = StageProjection{frontCamera(), 1.5}.basis();
    expectNear(b.forward, {0, 0, -1});
    expectNear(b.right, {1, 0, 0});
    expectNear(b.up, {0, 1, 0});
}

TEST(StageProjection, LookingStraightDownOrFromTheTargetStillHasAFrame)
{
    // The view direction is parallel to the y axis, so their cross product is zero and can't
    // supply the right axis; +x is expected instead.
    const auto down = StageProjection{Camera3D{Vec3::zero, 5, 0, std::numbers::pi / 2, 40}, 1}.basis();
    expectNear(down.forward, {0, -1, 0});
    expectNear(down.right, {1, 0, 0});
    expectNear(down.up, {0, 0, -1});

    // At distance 0 the camera looks along +z.
    const auto inside = StageProjection{frontCamera(0), 1}.basis();
    expectNear(inside.forward, {0, 0, 1});
}

TEST(StageProjection, ProjectsIntoViewHeights)
{
    const double aspect = 1.6;
    const StageProjection projection{frontCamera(), aspect};
    const auto centre = projection.project(Vec3::zero);
    ASSERT_TRUE(centre);
    // Both axes use the view height as unit: y runs from 0 at the top to 1, x from 0 to the
    // aspect, which puts the centre at (0.8, 0.5).
    EXPECT_NEAR(centre->x, aspect / 2, 1e-12);
    EXPECT_NEAR(centre->y, 0.5, 1e-12);

    const auto above = projection.project({0, 1, 0});
    ASSERT_TRUE(above);
    EXPECT_LT(above->y, 0.5);

    // Points on the top and right edges of the field of view.
    const double halfHeight = 10 * std::tan(60 * std::numbers::pi / 360);
    // Half the view height at distance 10 is 10 × tan 30° ≈ 5.77; half the width is 1.6 times
    // that, about 9.24.
    const auto top = projection.project({0, halfHeight, 0});
    const auto rightEdge = projection.project({halfHeight * aspect, 0, 0});
    ASSERT_TRUE(top && rightEdge);
    EXPECT_NEAR(top->y, 0, 1e-12);
    EXPECT_NEAR(rightEdge->x, aspect, 1e-12);
}

TEST(StageProjection, PointsNotInFrontOfTheEyeGiveNothing)
{
    const StageProjection projection{frontCamera(), 1};
    EXPECT_FALSE(projection.project({0, 0, 10}));        // at the eye
    EXPECT_FALSE(projection.project({0, 0, 12}));        // behind it
    EXPECT_FALSE(projection.project({3, 3, 10}));        // in the eye's plane
    EXPECT_FALSE(projection.project({0, 0, 10 - 1e-5})); // too close
    // A depth of 1e-3 is enough while 1e-5 is not, so the near limit lies between them.
    EXPECT_TRUE(projection.project({0, 0, 10 - 1e-3}));
    EXPECT_FALSE(projection.project({std::nan(""), 0, 0}));
}
