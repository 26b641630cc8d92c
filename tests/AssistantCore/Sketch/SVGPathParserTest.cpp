/*
 * Checks how text becomes lists of stroke points, both from shape words such as circle or path3d
 * and from SVG path data. Many cases go through a small wrapper that fixes the tolerance and takes
 * a z offset; others call the parser directly for path data or another tolerance. A refused text
 * gives an empty optional, while an accepted one is compared by point count, closed flag or
 * coordinates. The last test feeds oversized input and bounds the points produced and the time
 * spent.
 */
#include "Sketch/SVGPathParser.h"

#include "CpuTimer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// Uses the parser's own tolerance constant; the point counts expected for circles and ellipses
// hold for that value and change with it.
std::optional<QList<StrokePath>> geometry(const QString &text, double z = 0)
{
    return SVGPathParser::geometry(text, z, SVGPathParser::tolerance);
}

QString repeated(const QString &piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

TEST(SVGPathParser, ShapeWordsGiveOnePathOfTheRightSize)
{
    // points includes the repeated start of a closed path, so a rect has 4 corners but 5 points.
    struct Case {
        QString geometry;
        qsizetype points;
        bool closed;
    };
    // Round shapes count their steps plus the repeated start: radius 1 and radius 30 both give 32
    // + 1, radius 35 gives 36 + 1, radius 100 gives 60 + 1. The star has 10 corners and the heart
    // 96 steps. path3d puts 10 steps on a span, so 4 open points give 3 × 10 + 1 = 31. poly closes
    // when its last point equals its first, without adding a point.
    const Case cases[] = {
        {u"circle 80 50 35"_s, 37, true},
        {u"circle 80 50 1"_s, 33, true},
        {u"Circle 80,50,35"_s, 37, true},
        {u"circle 80 50 30"_s, 33, true},
        {u"circle 80 50 55"_s, 45, true},
        {u"circle 80 50 100"_s, 61, true},
        {u"ellipse 80 50 55 35"_s, 45, true}, // the larger radius decides
        {u"ellipse 80 50 8 4"_s, 33, true},
        {u"rect 50 20 60 60"_s, 5, true},
        {u"line 80 50 115 50"_s, 2, false},
        {u"poly 0 0 10 0 10 10 0 0"_s, 4, true},
        {u"poly 0 0 10 0 10 10"_s, 3, false},
        {u"polyline 0 0 10 0"_s, 2, false},
        {u"poly 0 0 0 0"_s, 2, false}, // two points never close
        {u"star 80 50 10"_s, 11, true},
        {u"heart 80 50 16"_s, 97, true},
        {u"path3d 0 0 0 10 0 0"_s, 2, false},
        {u"path3d 0 0 0 10 0 0 10 10 0 0 10 5"_s, 31, false},
        {u"path3d 0 0 0 1 1 1 0 0 0"_s, 3, true}, // too few distinct points to smooth
        {u"  circle\t80 50 35 "_s, 37, true},
        {u"line 1.5.5 2 3"_s, 2, false},           // 1.5 then .5
        {u"line 1e1 2E-1 -3 +4"_s, 2, false},
    };
    for (const Case &c : cases) {
        const auto paths = geometry(c.geometry);
        ASSERT_TRUE(paths) << c.geometry.toStdString();
        ASSERT_EQ(paths->size(), 1) << c.geometry.toStdString();
        EXPECT_EQ(paths->first().points.size(), c.points) << c.geometry.toStdString();
        EXPECT_EQ(paths->first().closed, c.closed) << c.geometry.toStdString();
        if (c.closed) {
            // Compared exactly, since an end computed with its own sine and cosine could miss the
            // start by a rounding error and leave a gap.
            EXPECT_EQ(paths->first().points.first(), paths->first().points.last()) << c.geometry.toStdString();
        }
    }
}

TEST(SVGPathParser, ShapePointsLieWhereTheShapeSays)
{
    EXPECT_EQ(geometry(u"rect 50 20 60 60"_s)->first().points,
              (QList<Vec3>{{50, 20, 0}, {110, 20, 0}, {110, 80, 0}, {50, 80, 0}, {50, 20, 0}}));
    EXPECT_EQ(geometry(u"line 1.5.5 2 3"_s)->first().points, (QList<Vec3>{{1.5, 0.5, 0}, {2, 3, 0}}));

    // The first tip is straight above the centre, 50 - 10 = 40, because y grows downwards. Index 1
    // is an inner corner at 0.42 of the radius, here 4.2.
    const auto star = geometry(u"star 80 50 10"_s)->first().points;
    EXPECT_NEAR(star[0].x, 80, 1e-12);
    EXPECT_NEAR(star[0].y, 40, 1e-12);
    EXPECT_NEAR(star[1].distance({80, 50, 0}), 4.2, 1e-12);

    // Size 16 puts the notch 5 above the centre, at 45. Index 48 is halfway through the 96 steps.
    const auto heart = geometry(u"heart 80 50 16"_s)->first().points;
    EXPECT_NEAR(heart[0].x, 80, 1e-12);
    EXPECT_NEAR(heart[0].y, 45, 1e-12);
    EXPECT_NEAR(heart[48].y, 50 + 17, 1e-12); // the tip lies below the centre

    const auto circle = geometry(u"circle 80 50 35"_s)->first().points;
    for (const Vec3 &p : circle)
        EXPECT_NEAR(p.distance({80, 50, 0}), 35, 1e-9);

    // z: the offset for every point, path3d adds its own.
    const auto flat = geometry(u"circle 0 0 5"_s, 7)->first().points;
    EXPECT_TRUE(std::all_of(flat.begin(), flat.end(), [](const Vec3 &p) { return p.z == 7; }));
    EXPECT_EQ(geometry(u"path3d 0 0 1 10 0 2"_s, 3)->first().points, (QList<Vec3>{{0, 0, 4}, {10, 0, 5}}));
}

TEST(SVGPathParser, Path3dSmoothsThroughItsPoints)
{
    // 24 distinct points of a closed loop and the first again.
    QStringList triples;
    // i % 24 gives the 25th triple angle 0 instead of 2π, so its printed text equals the first and
    // the path counts as closed.
    for (int i = 0; i <= 24; ++i) {
        const double a = 2 * M_PI * (i % 24) / 24;
        // Two decimals move a coordinate by up to 0.005, which is why the control point below is
        // compared within 0.01.
        triples << QString::asprintf("%.2f,%.2f,%.2f", 80 + 45 * std::cos(a), 50 + 15 * std::sin(a), 20 * std::sin(a));
    }
    const auto loop = geometry(u"path3d "_s + triples.join(u' '));
    ASSERT_TRUE(loop);
    const StrokePath &path = loop->first();
    EXPECT_TRUE(path.closed);
    // 24 spans of 10 steps plus the closing point.
    EXPECT_EQ(path.points.size(), 241);
    // The spline passes through its control points.
    EXPECT_NEAR(path.points[10].x, 80 + 45 * std::cos(2 * M_PI / 24), 0.01);
    EXPECT_EQ(path.points.first(), path.points.last());

    // Open: the ends are the first and last points, the middle is a blend.
    const auto open = geometry(u"path3d 0 0 0 10 0 0 10 10 0 0 10 5"_s)->first().points;
    // With 10 steps to a span, the four control points sit at indices 0, 10, 20 and 30.
    EXPECT_EQ(open.first(), (Vec3{0, 0, 0}));
    EXPECT_EQ(open.last(), (Vec3{0, 10, 5}));
    EXPECT_EQ(open[10], (Vec3{10, 0, 0}));
    EXPECT_EQ(open[20], (Vec3{10, 10, 0}));
}

TEST(SVGPathParser, MalformedGeometryGivesNothing)
{
    // The whole text is refused even if it starts well, as in M 0 0 L 10 10 junk. The shape cases
    // cover wrong value counts, zero or negative sizes, trailing letters, 1e999, which overflows a
    // double, and a no-break space as separator. The path cases cover a missing first command, an
    // arc flag of 2, a lone dot, an exponent without digits and a moveto that draws nothing.
    const QString bad[] = {
        u"circle 80 50"_s, u"circle 80 50 35 1"_s, u"circle 80 50 -5"_s, u"circle 80 50 0"_s, u"circle"_s,
        u"circle 80 50 abc"_s, u"circle 80 50 3x"_s, u"circle 80 50 inf"_s, u"circle 80 50 nan"_s,
        u"ellipse 80 50 0 5"_s, u"rect 0 0 10 -1"_s, u"line 0 0 10"_s, u"poly 0 0 10"_s, u"poly 0 0 10 0 5"_s,
        u"poly 0 0"_s, u"star 0 0 0"_s, u"heart 0 0 -1"_s, u"path3d 0 0 0 1 1"_s, u"path3d 0 0 0"_s,
        u"circle 80 50 1e999"_s, u"circle 80\u00A050 35"_s, u""_s, u"   "_s,
        // path data
        u"L 10 10"_s, u"M 0 0 X 5"_s, u"M 0 0 L 10"_s, u"M 0 0 Z 5 5"_s, u"M 0 0"_s, u"M 0 0 Z"_s,
        u"M 0 0 A 10 10 0 2 1 20 0"_s, u"M 0 0 A 10 10 0 1"_s, u"M 0 0 L 10 10 junk"_s, u"M0 0 L10 10 é"_s,
        u"M 0 0 L . 5"_s, u"M 0 0 L 1e 5"_s, u"10 10"_s,
    };
    for (const QString &text : bad)
        EXPECT_FALSE(geometry(text)) << text.toStdString();
}

TEST(SVGPathParser, PathDataCommands)
{
    struct Case {
        QString data;
        QList<StrokePath> expected;
    };
    const auto open = [](QList<Vec3> p) { return StrokePath{std::move(p), false}; };
    const auto closed = [](QList<Vec3> p) { return StrokePath{std::move(p), true}; };
    // Extra pairs after a moveto are linetos of the same kind: m 5 5 10 0 0 10 goes from (5,5) by
    // (10,0) to (15,5), then by (0,10) to (15,15). A moveto followed directly by another leaves no
    // path. T mirrors the control point (1,0) about (2,0) to (3,0), so that curve is straight as
    // well and adds just its end.
    const Case cases[] = {
        {u"M 0 0 L 10 0 L 10 10 Z"_s, {closed({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 0, 0}})}},
        {u"M0 0 10 0 10 10"_s, {open({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}})}},
        {u"m 5 5 l 10 0"_s, {open({{5, 5, 0}, {15, 5, 0}})}},
        {u"m 5 5 10 0 0 10"_s, {open({{5, 5, 0}, {15, 5, 0}, {15, 15, 0}})}},
        {u"M 0 0 L 10 0 M 20 0 L 30 0"_s, {open({{0, 0, 0}, {10, 0, 0}}), open({{20, 0, 0}, {30, 0, 0}})}},
        {u"M 0 0 M 5 5 L 6 6"_s, {open({{5, 5, 0}, {6, 6, 0}})}},
        {u"M1 2 H 5 V 7 h -1 v -2"_s, {open({{1, 2, 0}, {5, 2, 0}, {5, 7, 0}, {4, 7, 0}, {4, 5, 0}})}},
        {u"M0,0L10,0,10,10z"_s, {closed({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 0, 0}})}},
        // After a closepath the pen is back at the subpath start.
        {u"M 0 0 L 4 0 L 4 4 Z L 0 4"_s,
         {closed({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 0, 0}}), open({{0, 0, 0}, {0, 4, 0}})}},
        {u"M 0 0 L 4 0 Z l 0 4"_s, {closed({{0, 0, 0}, {4, 0, 0}, {0, 0, 0}}), open({{0, 0, 0}, {0, 4, 0}})}},
        // A closed outline that already ends on its start is not doubled.
        {u"M 0 0 L 4 0 L 0 0 Z"_s, {closed({{0, 0, 0}, {4, 0, 0}, {0, 0, 0}})}},
        // A straight cubic adds only its end.
        {u"M 0 0 C 1 0 2 0 3 0"_s, {open({{0, 0, 0}, {3, 0, 0}})}},
        {u"M 0 0 Q 1 0 2 0 T 4 0"_s, {open({{0, 0, 0}, {2, 0, 0}, {4, 0, 0}})}},
        // A zero radius or a zero-length arc is a straight segment.
        {u"M 0 0 A 0 10 0 0 1 20 0"_s, {open({{0, 0, 0}, {20, 0, 0}})}},
        {u"M 3 3 A 5 5 0 0 1 3 3"_s, {open({{3, 3, 0}, {3, 3, 0}})}},
    };
    for (const Case &c : cases) {
        const auto paths = SVGPathParser::parse(c.data, 0, SVGPathParser::tolerance);
        ASSERT_TRUE(paths) << c.data.toStdString();
        EXPECT_EQ(*paths, c.expected) << c.data.toStdString();
        // Text without a shape word must reach the path parser and give the same result.
        EXPECT_EQ(geometry(c.data), paths) << c.data.toStdString();
    }
}

TEST(SVGPathParser, CubicsFlattenWithinTheTolerance)
{
    const auto paths = geometry(u"M0 0 C0 10 10 10 10 0"_s);
    ASSERT_TRUE(paths);
    const QList<Vec3> &p = paths->first().points;
    // More points than a few, so the curve was really split and the check below has chords to
    // measure.
    ASSERT_GT(p.size(), 4);
    EXPECT_EQ(p.last(), (Vec3{10, 0, 0}));
    // Every flattened point lies on the curve; each chord stays within the
    // tolerance of the curve between its ends (sampled).
    const auto bezier = [](double t) {
        // The Bernstein form for control points (0,0), (0,10), (10,10) and (10,0), with the zero
        // terms left out. At t = 0.5 it gives (5, 7.5).
        const double u = 1 - t;
        return Vec3{3 * u * t * t * 10 + t * t * t * 10, 3 * u * u * t * 10 + 3 * u * t * t * 10, 0};
    };
    int worse = 0;
    for (int i = 0; i <= 1000; ++i) {
        const Vec3 c = bezier(i / 1000.0);
        double nearest = 1e9;
        for (qsizetype k = 1; k < p.size(); ++k) {
            const Vec3 a = p[k - 1], b = p[k];
            // Projects c onto the chord from a to b, and the clamp keeps the foot between its
            // ends. The division needs neighbouring points to differ.
            const double t = std::clamp((c - a).dot(b - a) / (b - a).dot(b - a), 0.0, 1.0);
            nearest = std::min(nearest, c.distance(a.lerp(b, t)));
        }
        worse += nearest > SVGPathParser::tolerance;
    }
    EXPECT_EQ(worse, 0);

    // S reflects the previous cubic's second control point: a symmetric S-curve.
    const auto s = geometry(u"M0 0 C 0 10 10 10 10 0 S 20 -10 20 0"_s)->first().points;
    // S mirrors (10,10) about the joint (10,0) to (10,-10), so the second cubic is the first
    // flipped in y and moved by 10 in x. The joint is stored once, hence 2 × half - 1 points.
    const qsizetype half = p.size();
    ASSERT_EQ(s.size(), 2 * half - 1);
    for (qsizetype i = 1; i < half; ++i) {
        EXPECT_NEAR(s[half - 1 + i].x, 10 + s[i].x, 1e-9);
        EXPECT_NEAR(s[half - 1 + i].y, -s[i].y, 1e-9);
    }
}

TEST(SVGPathParser, ArcsFollowTheirFlags)
{
    // The ends are 20 apart and the radius is 10, so the centre can only be (10,0) and the sweep
    // flag alone picks the side: 1 passes through y = -10, 0 through y = 10.
    const auto up = SVGPathParser::parse(u"M 0 0 A 10 10 0 0 1 20 0"_s, 0, SVGPathParser::tolerance);
    const auto down = SVGPathParser::parse(u"M 0 0 a 10 10 0 0 0 20 0"_s, 0, SVGPathParser::tolerance);
    ASSERT_TRUE(up && down);
    for (const auto *arc : {&up->first().points, &down->first().points}) {
        EXPECT_EQ(arc->last(), (Vec3{20, 0, 0}));
        for (const Vec3 &p : *arc)
            EXPECT_NEAR(p.distance({10, 0, 0}), 10, 1e-9);
    }
    const auto lowestY = [](const QList<Vec3> &pts) {
        return std::min_element(pts.begin(), pts.end(), [](auto &a, auto &b) { return a.y < b.y; })->y;
    };
    const auto highestY = [](const QList<Vec3> &pts) {
        return std::max_element(pts.begin(), pts.end(), [](auto &a, auto &b) { return a.y < b.y; })->y;
    };
    EXPECT_NEAR(lowestY(up->first().points), -10, 1e-9);
    EXPECT_NEAR(highestY(down->first().points), 10, 1e-9);

    // Radii too small for the end point are scaled up; flags may be glued.
    const auto scaled = SVGPathParser::parse(u"M 0 0 A 1 1 0 11 20 0"_s, 0, SVGPathParser::tolerance);
    // The glued 11 is read as large-arc 1 and sweep 1, then 20 0 as the end. The radius grows from
    // 1 to 10, half the distance between the ends.
    ASSERT_TRUE(scaled);
    for (const Vec3 &p : scaled->first().points)
        EXPECT_NEAR(p.distance({10, 0, 0}), 10, 1e-9);
}

// Hostile geometry: bounded point counts, bounded coordinates, bounded time.
TEST(SVGPathParser, HostileGeometryIsBounded)
{
    // Huge radii used to make the angular step 0 and the point count infinite.
    for (const QString &text : {u"circle 80 50 1e17"_s, u"ellipse 80 50 1e300 1"_s, u"circle 1e300 0 1"_s,
                                u"heart 0 0 1e200"_s, u"star 1e5 0 1"_s, u"line 0 0 0 20000"_s,
                                u"path3d 0 0 0 1 1 1e9"_s, u"M 0 0 A 1e300 1e300 0 0 1 20 0"_s,
                                u"M 0 0 A 1e150 1e150 0 1 1 20 0"_s, u"M 0 0 C 1e308 0 -1e308 0 1 1"_s,
                                u"m 9000 0 9000 0"_s})
        EXPECT_FALSE(geometry(text)) << text.toStdString();
    // The bound holds for results, not just for the numbers in the text: m 9000 0 9000 0 is
    // refused above for reaching x = 18000, and here a good circle is refused for its z offset.
    EXPECT_FALSE(geometry(u"circle 0 0 1"_s, 1e12));

    // The largest in-bounds circle and a tiny tolerance stay under the cap.
    const auto big = SVGPathParser::geometry(u"circle 0 0 9999"_s, 0, 1e-12);
    ASSERT_TRUE(big);
    // The cap counts steps, and the repeated start comes on top of it.
    EXPECT_EQ(big->first().points.size(), SVGPathParser::maxShapePoints + 1);
    const auto tinyTolerance = SVGPathParser::parse(u"M 0 0 A 4000 4000 0 1 1 10 0"_s, 0, 1e-12);
    ASSERT_TRUE(tinyTolerance);
    EXPECT_LE(tinyTolerance->first().points.size(), SVGPathParser::maxShapePoints + 1);

    // A cubic flattened at zero tolerance would give 65536 points; many of
    // them overrun the geometry's budget and fail it.
    EXPECT_FALSE(SVGPathParser::parse(u"M0 0 C0 10 10 10 10 0 C 0 10 10 10 10 0"_s, 0, 0));

    const kolu::testing::CpuTimer timer;
    // Thousands of commands, ~100 kB lines.
    EXPECT_FALSE(geometry(u"M0 0 "_s + repeated(u"c9000 9000 -9000 9000 0 0 "_s, 4000)));
    EXPECT_FALSE(geometry(u"M0 0 "_s + repeated(u"A 9000 1 0 1 1 1 1 A 9000 1 0 1 1 0 0 "_s, 3000)));
    EXPECT_FALSE(geometry(u"M0 0 "_s + repeated(u"L1 1 L0 0 "_s, 10000))); // 20001 points
    // 1 + 2 × 4000 = 8001 points pass while the 20001 above are refused, so the limit on points
    // lies between them.
    EXPECT_TRUE(geometry(u"M0 0 "_s + repeated(u"L1 1 L0 0 "_s, 4000)));
    EXPECT_FALSE(geometry(u"poly "_s + repeated(u"1 2 "_s, 20000)));
    EXPECT_FALSE(geometry(u"path3d "_s + repeated(u"1 2 3 4 5 6 "_s, 10000)));
    EXPECT_FALSE(geometry(u"circle 1 1 "_s + QString(100000, u'9')));
    EXPECT_FALSE(geometry(u"M0 0 L "_s + QString(100000, u'1') + u" 0"_s));
    EXPECT_FALSE(geometry(u"circle 1 1 0."_s + QString(100000, u'0')));
    EXPECT_LT(timer.elapsed(), 2000);
}
