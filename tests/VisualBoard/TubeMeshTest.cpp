/*
 * Pins down how TubeMesh turns a polyline and a radius into rings of vertices, and how geometry()
 * turns ranges, given as fractions of the length, into triangles. Whole segments come back as a
 * cached body that indexes the mesh's shared sources, while partly covered segments come back as a
 * tip with vertices of its own. The helpers in the unnamed namespace build paths and read
 * segments, ring positions and face directions back from that output, so the range tests can state
 * their expectations as places along the path. The other tests cover roundness, closed loops, the
 * point at a fraction, and paths with repeated, huge or missing points.
 */
#include "VisualBoard/TubeMesh.h"

#include "MeshChecks.h"

#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kolu;

namespace {

using Piece = std::pair<double, double>;

// Points along +x at the given arc lengths.
QList<Vec3> alongX(const QList<double> &xs)
{
    // When the first x is 0 and they ascend, the x of a point is also its arc length, so a
    // fraction f of the tube lies at x = f * last x.
    QList<Vec3> points;
    for (const double x : xs)
        points.append({x, 0, 0});
    return points;
}

// The whole segments a body covers, read back from its triangles.
QList<int> bodySegments(const MeshGeometry &body)
{
    QSet<int> seen;
    for (qsizetype t = 0; t < body.indices.size() / 3; ++t) {
        // Ring j owns the vertices from j * ring up to (j + 1) * ring - 1, and segment j joins
        // rings j and j + 1. The lowest index of a triangle therefore lies in the nearer ring, and
        // dividing by the ring size gives the segment.
        const quint32 lowest = std::min({body.indices[3 * t], body.indices[3 * t + 1], body.indices[3 * t + 2]});
        seen.insert(int(lowest / TubeMesh::ring));
    }
    QList<int> segments(seen.cbegin(), seen.cend());
    // QSet has no defined order, so the segments are sorted to compare with the ascending lists in
    // the cases.
    std::sort(segments.begin(), segments.end());
    return segments;
}

// The vertices sit evenly around the path, so their offsets cancel in the average and the path
// point remains. The argument first is a vertex index, not a ring number.
QVector3D ringCentre(const QList<QVector3D> &vertices, qsizetype first)
{
    QVector3D sum;
    for (int k = 0; k < TubeMesh::ring; ++k)
        sum += vertices[first + k];
    return sum / TubeMesh::ring;
}

// The x of both rings of every tip piece, for a tube along +x.
QList<Piece> tipPieces(const MeshGeometry &tip)
{
    QList<Piece> pieces;
    const QList<QVector3D> &v = tip.sources->vertices;
    // A piece takes two full rings and shares none with its neighbour, hence the stride of 2 *
    // ring. Two pieces that meet at x = 5 thus both report 5.
    for (qsizetype first = 0; first + 2 * TubeMesh::ring <= v.size(); first += 2 * TubeMesh::ring)
        pieces.append({ringCentre(v, first).x(), ringCentre(v, first + TubeMesh::ring).x()});
    return pieces;
}

// A positive dot product means that the winding of the triangle agrees with its vertex normals.
// ASSERT leaves just this helper at the first bad triangle; the calling test goes on.
void expectFacesOutwards(const MeshGeometry &geometry)
{
    for (qsizetype t = 0; t < geometry.indices.size() / 3; ++t)
        ASSERT_GT(QVector3D::dotProduct(test::faceNormal(geometry, t), test::vertexNormal(geometry, t)), 0) << "triangle " << t;
}

// A closed loop that rises and falls twice around a circle: not planar, so
// transported frames come back twisted.
QList<Vec3> saddleLoop(int points)
{
    QList<Vec3> loop;
    for (int i = 0; i < points; ++i) {
        const double a = 2 * M_PI * i / points;
        loop.append({std::cos(a), std::sin(a), 0.6 * std::sin(2 * a)});
    }
    // The first point is repeated exactly instead of being computed at 2 * pi, where rounding
    // would leave a small gap. The list therefore holds points + 1 entries.
    loop.append(loop.first());
    return loop;
}

// 41 points around the y axis, 0.3 radians apart, climbing 0.05 per step. The 40 segments are
// equally long, so fractions convert to segments by multiplying by 40.
QList<Vec3> helix()
{
    QList<Vec3> points;
    for (int i = 0; i <= 40; ++i)
        points.append({std::cos(i * 0.3), 0.05 * i, std::sin(i * 0.3)});
    return points;
}

} // namespace

TEST(TubeMesh, RangesSplitIntoWholeSegmentsAndTips)
{
    struct Case {
        const char *name;
        QList<double> xs;
        QList<ClosedRange> ranges;
        QList<int> body;    // segments; empty: no body
        QList<Piece> tips;  // x at both ends of each tip piece; empty: no tip
    };
    // Worked example for "a bit, two segments, a bit": the length is 4, so 0.125 to 0.875 covers x
    // from 0.5 to 3.5. Segments 1 and 2 are covered whole and form the body; 0.5 to 1 and 3 to 3.5
    // remain as tips. A tip that crosses a path point is split there, as 3 to 7 is at 5 in "around
    // a point".
    const Case cases[] = {
        {"whole", {0, 1, 2}, {{0, 1}}, {0, 1}, {}},
        {"quarter of one segment", {0, 4}, {{0, 0.25}}, {}, {{0, 1}}},
        {"around a point", {0, 5, 10}, {{0.3, 0.7}}, {}, {{3, 5}, {5, 7}}},
        {"segment and a bit", {0, 5, 10}, {{0, 0.7}}, {0}, {{5, 7}}},
        {"a bit, two segments, a bit", {0, 1, 2, 3, 4}, {{0.125, 0.875}}, {1, 2}, {{0.5, 1}, {3, 3.5}}},
        {"two stretches", {0, 1, 2, 3, 4}, {{0, 0.25}, {0.625, 1}}, {0, 3}, {{2.5, 3}}},
        {"clamped", {0, 1, 2}, {{-1, 2}}, {0, 1}, {}},
        {"ends within a millionth of a point", {0, 1, 2}, {{0, 0.5 + 1e-7}}, {0}, {}},
        {"empty", {0, 1, 2}, {{0.5, 0.5}}, {}, {}},
        {"reversed", {0, 1, 2}, {{0.7, 0.3}}, {}, {}},
        {"shorter than a millionth", {0, 1, 2}, {{0.2, 0.2 + 4e-7}}, {}, {}},
        {"all beyond the end", {0, 1, 2}, {{1.5, 2}}, {}, {}},
        {"nan", {0, 1, 2}, {{std::nan(""), 1}}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TubeMesh mesh(alongX(c.xs), 0.1, false);
        const TubeMesh::Drawn drawn = mesh.geometry(c.ranges);
        // Body and tip are null when there is nothing to draw, not empty geometries.
        ASSERT_EQ(bool(drawn.body), !c.body.isEmpty());
        if (drawn.body) {
            EXPECT_EQ(bodySegments(*drawn.body), c.body);
            // The body must point at the mesh's own sources, so that different bodies share one
            // set of vertices.
            EXPECT_EQ(drawn.body->sources, mesh.sources());
            test::expectSoundGeometry(*drawn.body, "body");
        }
        ASSERT_EQ(bool(drawn.tip), !c.tips.isEmpty());
        if (drawn.tip) {
            const QList<Piece> pieces = tipPieces(*drawn.tip);
            ASSERT_EQ(pieces.size(), c.tips.size());
            for (qsizetype i = 0; i < pieces.size(); ++i) {
                EXPECT_NEAR(pieces[i].first, c.tips[i].first, 1e-5) << "piece " << i;
                EXPECT_NEAR(pieces[i].second, c.tips[i].second, 1e-5) << "piece " << i;
            }
            test::expectSoundGeometry(*drawn.tip, "tip");
        }
    }
}

TEST(TubeMesh, UnchangedBodyIsTheSameObjectWhileTipsAreNew)
{
    TubeMesh mesh(alongX({0, 1, 2, 3}), 0.1, false);
    // The length is 3, so 0.5 ends at x = 1.5 and 0.55 at x = 1.65. Both cover segment 0 whole and
    // differ in the tip alone.
    const TubeMesh::Drawn first = mesh.geometry({{0, 0.5}});
    const TubeMesh::Drawn second = mesh.geometry({{0, 0.55}}); // same whole segment, longer tip
    ASSERT_TRUE(first.body && first.tip && second.tip);
    EXPECT_EQ(second.body, first.body);
    EXPECT_NE(second.tip, first.tip);
    EXPECT_EQ(mesh.geometry({{0, 1}}).body, mesh.geometry({{0, 1}}).body);
    EXPECT_NE(mesh.geometry({{0, 1}}).body, first.body);
    // The same segments reached through different ranges are one body.
    EXPECT_EQ(mesh.geometry({{0, 2.0 / 3}}).body, mesh.geometry({{0, 0.7}}).body);
}

TEST(TubeMesh, BodyCacheStartsOverPastItsLimit)
{
    QList<double> xs;
    for (int i = 0; i <= 300; ++i)
        xs.append(i);
    TubeMesh mesh(alongX(xs), 0.1, false);
    // Covers exactly the first point segments, so each different argument asks for a different
    // body.
    const auto upTo = [](int point) { return QList<ClosedRange>{{0, point / 300.0}}; };
    const MeshGeometryPtr earliest = mesh.geometry(upTo(1)).body;
    for (int point = 2; point <= 257; ++point)
        (void)mesh.geometry(upTo(point));
    // The bodies up to points 1 to 257 are all kept. The request for 258 then finds the cache past
    // its limit, empties it and leaves itself as the sole entry, so the body up to point 1 has to
    // be built anew.
    EXPECT_EQ(mesh.cachedBodies(), 257);
    EXPECT_EQ(mesh.geometry(upTo(1)).body, earliest); // still kept
    (void)mesh.geometry(upTo(258));
    EXPECT_EQ(mesh.cachedBodies(), 1);
    EXPECT_NE(mesh.geometry(upTo(1)).body, earliest);
}

TEST(TubeMesh, RingsAreRoundAndSquareToThePath)
{
    const double radius = 0.25;
    TubeMesh mesh(helix(), radius, false);
    const QList<QVector3D> &v = mesh.sources()->vertices;
    const QList<QVector3D> &n = mesh.sources()->normals;
    ASSERT_EQ(v.size(), mesh.count() * TubeMesh::ring);
    test::expectSoundSources(*mesh.sources(), "helix");
    const QList<Vec3> &p = mesh.points();
    for (int j = 0; j < mesh.count(); ++j) {
        // The tangent at a point runs from its previous to its next neighbour. Clamping the
        // indices makes it the direction of the single adjoining segment at both ends.
        const Vec3 along = (p[std::min(j + 1, mesh.count() - 1)] - p[std::max(j - 1, 0)]).normalized();
        const QVector3D tangent(float(along.x), float(along.y), float(along.z));
        const QVector3D centre(float(p[j].x), float(p[j].y), float(p[j].z));
        for (int k = 0; k < TubeMesh::ring; ++k) {
            SCOPED_TRACE(testing::Message() << "point " << j << " vertex " << k);
            const QVector3D d = v[j * TubeMesh::ring + k] - centre;
            EXPECT_NEAR(d.length(), radius, 1e-5);
            // The normal must be the unit vector from the path point to the vertex; this and the
            // length check together make the ring round.
            EXPECT_NEAR((d / radius - n[j * TubeMesh::ring + k]).length(), 0, 1e-4);
            EXPECT_NEAR(QVector3D::dotProduct(n[j * TubeMesh::ring + k], tangent), 0, 1e-5);
        }
    }
    // Rotation-minimising: a ring's vertex k stays nearly level with vertex k of the next ring.
    for (int j = 0; j + 1 < mesh.count(); ++j)
        EXPECT_GT(QVector3D::dotProduct(n[j * TubeMesh::ring], n[(j + 1) * TubeMesh::ring]), 0.9) << "point " << j;
}

TEST(TubeMesh, FacesPointWhereTheNormalsPoint)
{
    TubeMesh mesh(helix(), 0.25, false);
    // On 40 equal segments this covers 4.2 to 35.8: segments 5 to 34 form the body, and 4.2 to 5
    // and 35 to 35.8 the tips.
    const TubeMesh::Drawn drawn = mesh.geometry({{0.105, 0.895}}); // ends inside segments, so both kinds
    ASSERT_TRUE(drawn.body && drawn.tip);
    expectFacesOutwards(*drawn.body);
    expectFacesOutwards(*drawn.tip);
}

TEST(TubeMesh, LoopRingsMeetAtTheSeam)
{
    const QList<Vec3> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    struct Case {
        const char *name;
        QList<Vec3> points;
    };
    const Case cases[] = {{"square", square},
                          {"saddle", saddleLoop(24)},
                          {"fine saddle", saddleLoop(200)},
                          {"lifted corner", {{0.5, 0, 0}, {1, 0, 0}, {1, 1, 2}, {0, 1, 0}, {0, 0, 0}, {0.5, 0, 0}}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TubeMesh mesh(c.points, 0.05, true);
        const QList<QVector3D> &n = mesh.sources()->normals;
        // Index of the first vertex of the last ring. A loop repeats its first point at the end,
        // so this ring lies at the same place as ring 0 and must match it vertex for vertex, or
        // the seam would show.
        const qsizetype last = (mesh.count() - 1) * TubeMesh::ring;
        for (int k = 0; k < TubeMesh::ring; ++k)
            EXPECT_NEAR((n[last + k] - n[k]).length(), 0, 1e-5) << "vertex " << k;
        // The seam's tangent runs from the point before the end to the second point.
        const Vec3 seam = (c.points[1] - c.points[c.points.size() - 2]).normalized();
        // For the square the seam tangent runs from (0, 1, 0) to (1, 0, 0), a diagonal, so the
        // ring stands on the mitre of the corner and not across either side.
        EXPECT_NEAR(QVector3D::dotProduct(n[0], QVector3D(float(seam.x), float(seam.y), float(seam.z))), 0, 1e-5);
        test::expectSoundSources(*mesh.sources(), c.name);
    }

    // Without the loop flag the first ring stands across the first side.
    TubeMesh open(square, 0.05, false);
    for (int k = 0; k < TubeMesh::ring; ++k)
        EXPECT_NEAR(open.sources()->normals[k].x(), 0, 1e-6);
}

TEST(TubeMesh, LoopSpreadsTheTwistThatTransportLeavesAtTheSeam)
{
    // A square with one corner lifted, starting halfway along a side: the
    // open tube then has the same tangent at both ends, so what differs
    // between its end rings is the twist alone, which the loop must take up.
    const QList<Vec3> lifted{{0.5, 0, 0}, {1, 0, 0}, {1, 1, 2}, {0, 1, 0}, {0, 0, 0}, {0.5, 0, 0}};
    // Both tubes get the same points, so the loop flag alone explains any difference between their
    // rings.
    TubeMesh open(lifted, 0.05, false);
    TubeMesh loop(lifted, 0.05, true);
    const qsizetype last = (open.count() - 1) * TubeMesh::ring;
    const QList<QVector3D> &twisted = open.sources()->normals;
    const QList<QVector3D> &closed = loop.sources()->normals;
    EXPECT_GT((twisted[last] - twisted[0]).length(), 0.1);
    EXPECT_LT((closed[last] - closed[0]).length(), 1e-5);
    // Spread along the loop, not dumped on one ring.
    for (int j = 0; j + 1 < loop.count(); ++j) {
        // The dot product of two unit normals is the cosine of the turn between them. It may fall
        // at most 0.3 below the value of the open tube, which catches a ring that takes up too
        // much of the twist at once.
        const float turn = QVector3D::dotProduct(closed[j * TubeMesh::ring], closed[(j + 1) * TubeMesh::ring]);
        const float transported = QVector3D::dotProduct(twisted[j * TubeMesh::ring], twisted[(j + 1) * TubeMesh::ring]);
        EXPECT_GT(turn, transported - 0.3f) << "point " << j;
    }
}

TEST(TubeMesh, PointAtAFractionOfTheLength)
{
    TubeMesh mesh({{0, 0, 0}, {3, 0, 0}, {3, 1, 0}}, 0.1, false);
    struct Case {
        double fraction;
        Vec3 point;
    };
    // The sides are 3 and 1 long, 4 in total. 0.75 lands on the corner at length 3, and 0.875 at
    // 3.5, halfway up the second side. Fractions below 0 or above 1 give the end points.
    const Case cases[] = {
        {0, {0, 0, 0}}, {-2, {0, 0, 0}}, {0.5, {2, 0, 0}}, {0.75, {3, 0, 0}}, {0.875, {3, 0.5, 0}}, {1, {3, 1, 0}}, {9, {3, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fraction);
        const Vec3 at = mesh.point(c.fraction);
        EXPECT_NEAR(at.x, c.point.x, 1e-12);
        EXPECT_NEAR(at.y, c.point.y, 1e-12);
        EXPECT_NEAR(at.z, c.point.z, 1e-12);
    }
}

TEST(TubeMesh, OnePointOrNoneMakesAShortTubeAlongX)
{
    struct Case {
        QList<Vec3> points;
        Vec3 start;
    };
    // A single point becomes the start of the tube and an empty list starts at the origin. The
    // second point is added 0.001 further along x, and the loop flag must not upset this.
    const Case cases[] = {{{{2, 3, 4}}, {2, 3, 4}}, {{}, {0, 0, 0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.points.size());
        TubeMesh mesh(c.points, 0.1, true);
        ASSERT_EQ(mesh.count(), 2);
        EXPECT_EQ(mesh.point(0), c.start);
        EXPECT_EQ(mesh.point(1), (c.start + Vec3{0.001, 0, 0}));
        for (const QVector3D &normal : mesh.sources()->normals)
            EXPECT_NEAR(normal.x(), 0, 1e-6);
        const TubeMesh::Drawn drawn = mesh.geometry({{0, 1}});
        ASSERT_TRUE(drawn.body);
        EXPECT_FALSE(drawn.tip);
        test::expectSoundGeometry(*drawn.body, "short tube");
    }
}

TEST(TubeMesh, ZeroLengthTubeDrawsNothing)
{
    // All fractions map to the same place, so there is no stretch to draw, yet point() and the
    // sources must still hold usable numbers.
    TubeMesh mesh({{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, 0.1, false);
    const TubeMesh::Drawn drawn = mesh.geometry({{0, 1}});
    EXPECT_FALSE(drawn.body);
    EXPECT_FALSE(drawn.tip);
    EXPECT_EQ(mesh.point(0.5), (Vec3{1, 2, 3}));
    test::expectSoundSources(*mesh.sources(), "zero length");
}

TEST(TubeMesh, DegeneratePolylinesGiveSoundGeometry)
{
    const double huge = 1e200;
    const double largest = std::numeric_limits<double>::max();
    struct Case {
        const char *name;
        QList<Vec3> points;
        bool loop;
    };
    // Each case breaks a naive computation. In the hairpin the neighbours of an inner point
    // coincide, so their difference gives no tangent. Squaring 1e200 overflows a double, which
    // spoils a plain length, and in "beyond double" even the difference of two coordinates
    // overflows.
    const Case cases[] = {
        {"repeated start", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false},
        {"repeated middle", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 1}}, false},
        {"repeated end", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, false},
        {"hairpin", {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {1, 0, 0}}, false},
        {"straight up", {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, false},
        {"straight down z", {{0, 0, 0}, {0, 0, 0}, {0, 0, -1}}, false},
        {"tiny", {{0, 0, 0}, {1e-9, 0, 0}, {1e-9, 1e-9, 0}}, false},
        {"loop of repeated points", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, true},
        {"loop with a zero-length side", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}, true},
        {"huge", {{-huge, 0, 0}, {huge, 0, 0}, {huge, huge, huge}}, false},
        {"huge loop", {{0, 0, 0}, {huge, 0, 0}, {huge, huge, 0}, {0, huge, 0}, {0, 0, 0}}, true},
        {"beyond double", {{-largest, 0, 0}, {largest, 0, 0}, {largest, largest, 0}}, false},
    };
    // The whole tube, one range that usually ends inside segments, and three short stretches, two
    // of them at the ends.
    const QList<QList<ClosedRange>> asks = {{{0, 1}}, {{0.13, 0.77}}, {{0, 0.01}, {0.5, 0.51}, {0.99, 1}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TubeMesh mesh(c.points, 0.05, c.loop);
        test::expectSoundSources(*mesh.sources(), c.name);
        for (const QList<ClosedRange> &ranges : asks) {
            const TubeMesh::Drawn drawn = mesh.geometry(ranges);
            // Paths without length may give neither body nor tip, so just what is drawn gets
            // checked.
            if (drawn.body)
                test::expectSoundGeometry(*drawn.body, "body");
            if (drawn.tip)
                test::expectSoundGeometry(*drawn.tip, "tip");
        }
        for (const double f : {0.0, 0.3, 1.0}) {
            const Vec3 at = mesh.point(f);
            EXPECT_FALSE(std::isnan(at.x) || std::isnan(at.y) || std::isnan(at.z)) << f;
        }
    }
}
