#include "VisualBoard/SketchPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kolu;

namespace {

StrokePath path(QList<Vec3> points, bool closed = false)
{
    return StrokePath{std::move(points), closed};
}

Stroke strokeOf(QList<StrokePath> paths)
{
    Stroke stroke;
    stroke.id = QStringLiteral("s");
    stroke.paths = std::move(paths);
    return stroke;
}

// Two straight open paths of lengths 30 and 10.
SketchPaths thirtyAndTen()
{
    return SketchPaths(strokeOf({path({{0, 0, 0}, {30, 0, 0}}), path({{0, 10, 0}, {10, 10, 0}})}));
}

void expectRanges(const QList<ClosedRange> &actual, const QList<ClosedRange> &expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].lower, expected[i].lower, 1e-12) << "range " << i;
        EXPECT_NEAR(actual[i].upper, expected[i].upper, 1e-12) << "range " << i;
    }
}

void expectNear(const Vec3 &actual, const Vec3 &expected, double eps = 1e-12)
{
    EXPECT_NEAR(actual.x, expected.x, eps);
    EXPECT_NEAR(actual.y, expected.y, eps);
    EXPECT_NEAR(actual.z, expected.z, eps);
}

bool finite(const Vec3 &v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

const QList<Vec3> square{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};

} // namespace

TEST(SketchPaths, ClosedPathEndsOnItsFirstPointExactlyOnce)
{
    QList<Vec3> repeated = square;
    repeated.append({1e-10, 0, 0}); // within 1e-9 of the first point: already closed
    for (const QList<Vec3> &points : {square, repeated}) {
        SCOPED_TRACE(points.size());
        const SketchPaths paths(strokeOf({path(points, true)}));
        ASSERT_EQ(paths.polylines.size(), 1);
        EXPECT_EQ(paths.polylines[0].size(), 5);
        EXPECT_EQ(paths.polylines[0].last(), points.size() == 4 ? square.first() : repeated.last());
        EXPECT_EQ(paths.closed, QList<bool>{true});
        EXPECT_NEAR(paths.lengths[0], 40, 1e-9);
        EXPECT_NEAR(paths.length, 40, 1e-9);
        EXPECT_EQ(paths.corners(), (QList<QList<double>>{{0, 0.25, 0.5, 0.75}}));
    }
}

TEST(SketchPaths, PathsOfFewerThanTwoPointsAddNothing)
{
    const SketchPaths paths(strokeOf({path({}), path({{5, 5, 0}}), path({{5, 5, 0}}, true), path({{0, 0, 0}, {0, 3, 4}}),
                                      path({}, true)}));
    ASSERT_EQ(paths.polylines.size(), 1);
    EXPECT_EQ(paths.closed, QList<bool>{false});
    EXPECT_EQ(paths.lengths, QList<double>{5});
    EXPECT_EQ(paths.length, 5);

    const SketchPaths none(strokeOf({path({{1, 1, 1}}), path({})}));
    EXPECT_TRUE(none.polylines.isEmpty());
    EXPECT_EQ(none.length, 0);
    EXPECT_EQ(none.local({{0, 1}}), QList<QList<ClosedRange>>{});
    EXPECT_TRUE(none.dashes({{0, 1}}, 4.5, 3.5).isEmpty());
    EXPECT_TRUE(none.corners().isEmpty());
    EXPECT_EQ(none.locate(0.5), (SketchPaths::Location{Vec3::zero, {1, 0, 0}}));
}

TEST(SketchPaths, LocalSplitsGlobalRangesPerPolyline)
{
    struct Case {
        QList<ClosedRange> global;
        QList<QList<ClosedRange>> expected;
    };
    const Case cases[] = {
        {{{0, 0.5}}, {{{0, 2.0 / 3}}, {}}},
        {{{0.5, 1}}, {{{2.0 / 3, 1}}, {{0, 1}}}},
        {{{0.75, 0.75}}, {{}, {}}},
        {{{0.25, 0.5}, {0.8, 0.9}}, {{{1.0 / 3, 2.0 / 3}}, {{0.2, 0.6}}}},
        {{{0.7, 0.8}, {0.1, 0.2}}, {{{28.0 / 30, 1}, {4.0 / 30, 8.0 / 30}}, {{0, 0.2}}}}, // input order kept
        {{}, {{}, {}}},
    };
    const SketchPaths paths = thirtyAndTen();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.global.size() << " ranges from " << (c.global.isEmpty() ? -1 : c.global[0].lower));
        const QList<QList<ClosedRange>> local = paths.local(c.global);
        ASSERT_EQ(local.size(), 2);
        for (qsizetype i = 0; i < 2; ++i)
            expectRanges(local[i], c.expected[i]);
    }
}

TEST(SketchPaths, LocalGivesAZeroLengthPolylineAnEmptyList)
{
    const SketchPaths paths(strokeOf({path({{1, 1, 0}, {1, 1, 0}}), path({{0, 0, 0}, {8, 0, 0}})}));
    ASSERT_EQ(paths.polylines.size(), 2);
    const QList<QList<ClosedRange>> local = paths.local({{0, 1}});
    ASSERT_EQ(local.size(), 2);
    EXPECT_TRUE(local[0].isEmpty());
    expectRanges(local[1], {{0, 1}});
}

TEST(SketchPaths, DashesCutRangesToThePattern)
{
    const SketchPaths square40(strokeOf({path(square, true)}));
    expectRanges(square40.dashes({{0, 1}}, 7.5, 5.25),
                 {{0, 0.1875}, {0.31875, 0.50625}, {0.6375, 0.825}, {0.95625, 1}});
    // Dash by dash; inside a dash, in the order the ranges came.
    expectRanges(square40.dashes({{0.15, 0.2}, {0.05, 0.1}, {0.4, 0.45}}, 7.5, 5.25),
                 {{0.15, 0.1875}, {0.05, 0.1}, {0.4, 0.45}});
    // A drawing that has not reached the second dash yet.
    expectRanges(square40.dashes({{0, 0.25}}, 7.5, 5.25), {{0, 0.1875}});
    // A range inside a gap draws nothing.
    EXPECT_TRUE(square40.dashes({{0.2, 0.3}}, 7.5, 5.25).isEmpty());
    // The first dash is tried even when it is longer than the stroke.
    expectRanges(square40.dashes({{0, 1}}, 100, 5), {{0, 1}});
}

TEST(SketchPaths, DashesNeverLoopForEverOnBadPatterns)
{
    const SketchPaths square40(strokeOf({path(square, true)}));
    EXPECT_TRUE(square40.dashes({{0, 1}}, 0, 0).isEmpty());
    EXPECT_TRUE(square40.dashes({{0, 1}}, -1, 3).isEmpty());
    EXPECT_TRUE(square40.dashes({{0, 1}}, std::nan(""), 3).isEmpty());
    // A negative gap counts as none.
    expectRanges(square40.dashes({{0, 1}}, 10, -3), {{0, 0.25}, {0.25, 0.5}, {0.5, 0.75}, {0.75, 1}});
    // A pattern far finer than the stroke is stretched to a bounded count.
    const QList<ClosedRange> fine = square40.dashes({{0, 1}}, 1e-12, 1e-12);
    EXPECT_LE(fine.size(), qsizetype(SketchPaths::maxDashes) + 1); // + a sliver left by rounding
    EXPECT_GT(fine.size(), 1000);
    EXPECT_EQ(fine.first().lower, 0);
}

TEST(SketchPaths, LocateFindsPointAndDirection)
{
    struct Case {
        double fraction;
        Vec3 point;
        Vec3 tangent;
    };
    // An L of 30 (along x, then down y) and a separate path of 10 along z.
    const SketchPaths paths(strokeOf({path({{0, 0, 0}, {20, 0, 0}, {20, 10, 0}}), path({{5, 5, 0}, {5, 5, 10}})}));
    const Case cases[] = {
        {0, {0, 0, 0}, {1, 0, 0}},
        {-3, {0, 0, 0}, {1, 0, 0}},
        {0.25, {10, 0, 0}, {1, 0, 0}},
        {0.5, {20, 0, 0}, {1, 0, 0}},      // a segment's end belongs to that segment
        {0.625, {20, 5, 0}, {0, 1, 0}},
        {0.75, {20, 10, 0}, {0, 1, 0}},    // the end of the first path, not the start of the next
        {0.875, {5, 5, 5}, {0, 0, 1}},
        {1, {5, 5, 10}, {0, 0, 1}},
        {7, {5, 5, 10}, {0, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fraction);
        const SketchPaths::Location at = paths.locate(c.fraction);
        expectNear(at.point, c.point);
        expectNear(at.tangent, c.tangent);
    }
}

TEST(SketchPaths, LocateOnAZeroLengthSegmentPointsAlongZ)
{
    const SketchPaths paths(strokeOf({path({{3, 4, 0}, {3, 4, 0}})}));
    EXPECT_EQ(paths.locate(0.5), (SketchPaths::Location{{3, 4, 0}, {0, 0, 1}}));
    // A repeated point inside a path does not stop the walk.
    const SketchPaths repeated(strokeOf({path({{0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 6, 0}})}));
    expectNear(repeated.locate(0.7).point, {4, 3, 0});
    expectNear(repeated.locate(0.7).tangent, {0, 1, 0});
}

TEST(SketchPaths, CornersAreTurnsSharperThanAboutTwentySixDegrees)
{
    const auto turn = [](double degrees) {
        const double r = degrees * M_PI / 180;
        return Vec3{10 + 10 * std::cos(r), 10 * std::sin(r), 0};
    };
    // Open: a turn of 20 degrees, then a right angle; the ends never count.
    const SketchPaths open(strokeOf({path({{0, 0, 0}, {10, 0, 0}, turn(20), turn(20) + Vec3{0, 0, 10}})}));
    ASSERT_EQ(open.corners().size(), 1);
    ASSERT_EQ(open.corners()[0].size(), 1);
    EXPECT_NEAR(open.corners()[0][0], 20 / open.length, 1e-12);

    // A closed loop whose seam is smooth gets no corner at 0.
    QList<Vec3> circle;
    for (int i = 0; i < 24; ++i)
        circle.append({std::cos(i * M_PI / 12), std::sin(i * M_PI / 12), 0});
    EXPECT_EQ(SketchPaths(strokeOf({path(circle, true)})).corners(), QList<QList<double>>{{}});
    // The same points open: no seam to look at either.
    EXPECT_EQ(SketchPaths(strokeOf({path(circle)})).corners(), QList<QList<double>>{{}});
    // A closed there-and-back of three points has no seam corner, only its turn.
    const SketchPaths back(strokeOf({path({{0, 0, 0}, {5, 0, 0}, {0, 0, 0}}, true)}));
    EXPECT_EQ(back.corners(), (QList<QList<double>>{{0.5}}));
}

TEST(SketchPaths, HugeCoordinatesStayMeasurable)
{
    const SketchPaths paths(strokeOf({path({{-1e200, 0, 0}, {1e200, 0, 0}, {1e200, 1e200, 0}})}));
    ASSERT_EQ(paths.polylines.size(), 1);
    EXPECT_TRUE(std::isfinite(paths.length));
    EXPECT_NEAR(paths.length / 3e200, 1, 1e-12);
    const SketchPaths::Location at = paths.locate(0.9);
    EXPECT_TRUE(finite(at.point));
    expectNear(at.tangent, {0, 1, 0});
    EXPECT_EQ(paths.corners(), (QList<QList<double>>{{2.0 / 3}}));
    const QList<ClosedRange> dashes = paths.dashes({{0, 1}}, 7.5, 5.25);
    EXPECT_LE(dashes.size(), qsizetype(SketchPaths::maxDashes) + 1);
    for (const ClosedRange &r : dashes)
        ASSERT_TRUE(std::isfinite(r.lower) && std::isfinite(r.upper) && r.lower < r.upper);

    // Beyond what a double can measure, a path is left out rather than poisoning the rest.
    const double big = std::numeric_limits<double>::max();
    const SketchPaths beyond(strokeOf({path({{-big, 0, 0}, {big, 0, 0}}), path({{0, 0, 0}, {1, 0, 0}})}));
    EXPECT_EQ(beyond.lengths, QList<double>{1});
}
