/*
 * Drives SketchStrokeNodes with stroke states and inspects the scene nodes it keeps for tubes,
 * caps, arrowhead, fill and solid, then does the same for SketchRenderer across whole frames. A
 * node set is built once from a stroke, and each apply call updates it for the drawn ranges and
 * the solid's growth, so several tests call apply repeatedly on one object to see what is kept,
 * hidden or replaced. Expected positions are given in sketch units and converted through
 * SketchScene. The renderer tests look at the groups, pens and camera that persist between apply
 * calls.
 */
#include "VisualBoard/SketchRenderer.h"
#include "VisualBoard/SketchScene.h"
#include "VisualBoard/SketchStrokeNodes.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kolu;

namespace {

Stroke strokeOf(QList<Vec3> points, bool closed = false, double width = 1.5)
{
    Stroke s;
    s.id = QStringLiteral("s");
    s.width = width;
    s.paths = {StrokePath{std::move(points), closed}};
    return s;
}

// The ranges are fractions of the stroke's whole length, and solid is the growth of its 3D body
// from 0 to 1.
StrokeState drawn(const Stroke &stroke, QList<ClosedRange> ranges, double solid = 0)
{
    return StrokeState{0, stroke, std::move(ranges), solid};
}

QVector3D scene(double x, double y)
{
    return SketchScene::vector({x, y, 0});
}

// Compares in order as well as position, so the expected lists must name the caps in the order the
// nodes show them: the ends of the drawn ranges first, then the corners.
void expectCaps(const SketchStrokeNodes &nodes, const QList<QVector3D> &expected, const char *what)
{
    SCOPED_TRACE(what);
    const QList<QVector3D> caps = nodes.shownCaps();
    ASSERT_EQ(caps.size(), expected.size());
    for (qsizetype i = 0; i < caps.size(); ++i)
        EXPECT_LT((caps[i] - expected[i]).length(), 1e-4) << "cap " << i;
}

// An open polyline with two right-angle turns, at a third and two thirds of its length.
const Stroke zigzag = strokeOf({{0, 0, 0}, {20, 0, 0}, {20, 20, 0}, {40, 20, 0}});
// A closed square whose seam is a corner.
const Stroke square = strokeOf({{10, 10, 0}, {30, 10, 0}, {30, 30, 0}, {10, 30, 0}, {10, 10, 0}}, true);

TEST(SketchStrokeNodes, CapsAtDrawnEndsAndAtCornersStrictlyInside)
{
    struct Case {
        const char *what;
        Stroke stroke;
        QList<ClosedRange> ranges;
        QList<QVector3D> caps;
    };
    // The zigzag is 60 long, so 0.5 ends 30 along, at (20, 10), having passed the corner at 20.
    // The square is 80 long, so 0.999 ends at 79.92, which is (10, 10.08), just short of the seam.
    // Drawn whole, the square has no loose ends and its seam counts as a corner like the other
    // three.
    const Case cases[] = {
        {"half of an open line", zigzag, {{0, 0.5}}, {scene(0, 0), scene(20, 10), scene(20, 0)}},
        {"a corner at a range's end gets only the end cap", zigzag, {{0, 1.0 / 3}}, {scene(0, 0), scene(20, 0)}},
        {"two stretches", zigzag, {{0, 0.2}, {0.5, 0.9}},
         {scene(0, 0), scene(12, 0), scene(20, 10), scene(34, 20), scene(20, 20)}},
        {"a whole closed square: its corners only", square, {{0, 1}},
         {scene(10, 10), scene(30, 10), scene(30, 30), scene(10, 30)}},
        {"a closed square short of its seam", square, {{0, 0.999}},
         {scene(10, 10), scene(10, 10.08), scene(30, 10), scene(30, 30), scene(10, 30)}},
        {"nothing drawn", zigzag, {}, {}},
    };
    for (const Case &c : cases) {
        SketchStrokeNodes nodes(c.stroke);
        nodes.apply(drawn(c.stroke, c.ranges));
        expectCaps(nodes, c.caps, c.what);
    }
}

TEST(SketchStrokeNodes, CapsAreReusedAndTheSurplusHidden)
{
    SketchStrokeNodes nodes(square);
    nodes.apply(drawn(square, {{0, 0.999}}));
    const qsizetype made = nodes.nodes().size();
    // A tenth of the square is 8 units, short of the first corner at 20, so the five caps of the
    // first call shrink to the two range ends.
    nodes.apply(drawn(square, {{0, 0.1}}));
    EXPECT_EQ(nodes.shownCaps().size(), 2);
    // The node count must not fall or rise: surplus caps stay in the list and are switched off,
    // which the count of visible cap nodes below confirms.
    EXPECT_EQ(nodes.nodes().size(), made);
    int shownCapNodes = 0;
    for (const SketchNode &n : nodes.nodes())
        shownCapNodes += (n.material == SketchMaterial::Cap && n.visible) ? 1 : 0;
    EXPECT_EQ(shownCapNodes, 2);
}

TEST(SketchStrokeNodes, UnchangedDrawingKeepsTheSameBodyGeometry)
{
    SketchStrokeNodes nodes(zigzag);
    nodes.apply(drawn(zigzag, {{0, 0.7}}));
    const SketchStrokeNodes::Tube tube = nodes.tubes().first();
    // Keeping these handles lets the second apply be checked for returning the very same meshes,
    // not merely equal ones.
    const MeshGeometryPtr body = nodes.nodes()[tube.body].geometry;
    const MeshGeometryPtr halo = nodes.nodes()[tube.haloBody].geometry;
    ASSERT_TRUE(body);
    ASSERT_TRUE(halo);
    nodes.apply(drawn(zigzag, {{0, 0.7}}));
    EXPECT_EQ(nodes.nodes()[tube.body].geometry, body);
    EXPECT_EQ(nodes.nodes()[tube.haloBody].geometry, halo);
}

TEST(SketchStrokeNodes, SizesFromTheWidthWithAFloorOfPointSix)
{
    struct Case {
        double width;
        double tube;
        double halo;
        double dashOn;
        double dashOff;
    };
    // Width 0.3 gives the same sizes as 0.6, which shows the floor. The dash has a floor of its
    // own: 7.5 is five times 1.5, yet at 0.6 the dash is 4.5 and not 3.
    const Case cases[] = {
        {1.5, 0.075, 0.22, 7.5, 5.25},
        {0.6, 0.03, 0.13, 4.5, 3.5},
        {0.3, 0.03, 0.13, 4.5, 3.5},
    };
    for (const Case &c : cases) {
        const SketchStrokeNodes nodes(strokeOf({{0, 0, 0}, {10, 0, 0}}, false, c.width));
        EXPECT_NEAR(nodes.tubeRadius(), c.tube, 1e-12) << c.width;
        EXPECT_NEAR(nodes.haloRadius(), c.halo, 1e-12) << c.width;
        EXPECT_DOUBLE_EQ(SketchStrokeNodes::dashOn(c.width), c.dashOn) << c.width;
        EXPECT_DOUBLE_EQ(SketchStrokeNodes::dashOff(c.width), c.dashOff) << c.width;
    }
}

TEST(SketchStrokeNodes, ArrowheadGrowsOverTheLastStretchWithItsApexOnTheEnd)
{
    Stroke arrow = strokeOf({{10, 50, 0}, {110, 50, 0}});
    arrow.arrow = true;
    SketchStrokeNodes nodes(arrow);
    ASSERT_TRUE(nodes.arrow());
    // Scene units are a tenth of sketch units, so this head is 5.28 sketch units long on a stroke
    // of 100.
    EXPECT_NEAR(nodes.arrowLength(), 0.528, 1e-12);

    struct Case {
        double progress;
        bool shown;
        double scale;
    };
    // Growth starts at 1 - 7.92 / 100 of the stroke.
    const double start = 1 - 0.0792;
    // The head grows over the last 7.92 units, one and a half times its length. At progress 0.9604
    // half of that stretch is drawn and the scale is 0.5. While hidden it rests at 0.001, not at
    // zero.
    const Case cases[] = {
        {0.5, false, 0.001},
        {start, false, 0.001},
        {start + 0.0792 / 2, true, 0.5},
        {1, true, 1},
    };
    for (const Case &c : cases) {
        nodes.apply(drawn(arrow, {{0, c.progress}}));
        const SketchNode &head = nodes.nodes()[*nodes.arrow()];
        EXPECT_EQ(head.visible, c.shown) << c.progress;
        EXPECT_NEAR(head.scale.x(), c.scale, 1e-4) << c.progress;
    }
    const SketchNode &head = nodes.nodes()[*nodes.arrow()];
    // The head's mesh is centred on its node and points along +y, so the apex lies half a length
    // from the position, along the rotated y axis.
    const QVector3D apex = head.position + head.rotation.rotatedVector(QVector3D(0, float(nodes.arrowLength() / 2), 0));
    EXPECT_LT((apex - scene(110, 50)).length(), 1e-5);

    // The tube stops 60 % of the head's length short of the end.
    nodes.apply(drawn(arrow, {{0, 1}}));
    const SketchStrokeNodes::Tube tube = nodes.tubes().first();
    float furthest = -1e9f;
    // The drawn end of the tube may belong to either the body or the tip, so the furthest point is
    // sought over both.
    for (const SketchNode *n : {&nodes.nodes()[tube.body], &nodes.nodes()[tube.tip]}) {
        // A node may have no geometry at this point, in which case it adds nothing to the search.
        if (!n->geometry)
            continue;
        // Going through the indices measures just the vertices that triangles use; the sources may
        // hold others that are not drawn.
        for (const quint32 i : n->geometry->indices)
            furthest = std::max(furthest, n->geometry->sources->vertices[i].x());
    }
    // The head covers the gap: 110 - 0.6 * 5.28 = 106.832 in sketch units, or 2.6832 in the scene.
    EXPECT_NEAR(furthest, scene(110 - 0.6 * 5.28, 50).x(), 1e-3);
}

TEST(SketchStrokeNodes, FillShowsOnlyOnceCompleteWithAlphaFromItsSize)
{
    Stroke box = strokeOf({{0, 0, 0}, {18, 0, 0}, {18, 4, 0}, {0, 4, 0}, {0, 0, 0}}, true);
    box.fill = true;
    SketchStrokeNodes nodes(box);
    // The fill index is optional, so it is asserted before being dereferenced.
    ASSERT_TRUE(nodes.fill());
    // The larger side of the box, 18, sets the opacity. It lies halfway between 6 and 30, so the
    // result is halfway between 0.85 and 0.08, which is 0.465.
    EXPECT_NEAR(nodes.fillOpacity(), 0.465, 1e-12);
    EXPECT_NEAR(nodes.nodes()[*nodes.fill()].opacity, 0.465, 1e-6);
    nodes.apply(drawn(box, {{0, 0.6}}));
    EXPECT_FALSE(nodes.nodes()[*nodes.fill()].visible);
    nodes.apply(drawn(box, {{0, 1}}));
    EXPECT_TRUE(nodes.nodes()[*nodes.fill()].visible);

    struct Case {
        double extent;
        double alpha;
    };
    // Extents at or beyond the two limits keep the limit's opacity: 3 gives the same as 6, and 90
    // the same as 30.
    for (const Case c : {Case{3, 0.85}, Case{6, 0.85}, Case{18, 0.465}, Case{30, 0.08}, Case{90, 0.08}})
        EXPECT_NEAR(SketchStrokeNodes::fillAlpha(c.extent), c.alpha, 1e-12) << c.extent;
}

TEST(SketchStrokeNodes, ExtrudedSolidGrowsInDepthAndReplacesTheFill)
{
    Stroke box = strokeOf({{0, 0, 0}, {18, 0, 0}, {18, 4, 0}, {0, 4, 0}, {0, 0, 0}}, true);
    box.fill = true;
    box.solid = StrokeSolid::extrude(4);
    SketchStrokeNodes nodes(box);
    ASSERT_TRUE(nodes.solid());
    // The stroke still asks for a fill, but the solid takes its place and no fill node is made.
    EXPECT_FALSE(nodes.fill());

    struct Case {
        double growth;
        bool shown;
        double depthScale;
        double opacity;
    };
    // Depth eases out as 1 - (1 - growth)^3: growth 0.2 gives 1 - 0.512 = 0.488. Opacity rises
    // linearly and is full from growth 0.4, so 0.2 gives 0.5. At 0.004 the solid is still hidden.
    const Case cases[] = {{0.004, false, 0, 0}, {0.2, true, 0.488, 0.5}, {0.4, true, 0.784, 1}, {1, true, 1, 1}};
    for (const Case &c : cases) {
        nodes.apply(drawn(box, {{0, 1}}, c.growth));
        const SketchNode &solid = nodes.nodes()[*nodes.solid()];
        EXPECT_EQ(solid.visible, c.shown) << c.growth;
        if (c.shown) {
            EXPECT_NEAR(solid.scale.z(), c.depthScale, 1e-6) << c.growth;
            EXPECT_NEAR(solid.opacity, c.opacity, 1e-6) << c.growth;
        }
    }
}

TEST(SketchStrokeNodes, LatheSweepsWithItsGrowthAndKeepsEachStep)
{
    Stroke vase = strokeOf({{80, 20, 0}, {95, 40, 0}, {90, 70, 0}, {80, 80, 0}});
    vase.solid = StrokeSolid::lathe();
    SketchStrokeNodes nodes(vase);
    ASSERT_TRUE(nodes.solid());
    nodes.apply(drawn(vase, {{0, 1}}, 1));
    const MeshGeometryPtr whole = nodes.nodes()[*nodes.solid()].geometry;
    ASSERT_TRUE(whole);
    nodes.apply(drawn(vase, {{0, 1}}, 0.3));
    // Partial growth needs a different mesh, since a lathe is swept around and not just scaled.
    EXPECT_NE(nodes.nodes()[*nodes.solid()].geometry, whole);
    nodes.apply(drawn(vase, {{0, 1}}, 1));
    // Returning to full growth must give back the first mesh itself, so a sweep step that was
    // already built is kept for reuse.
    EXPECT_EQ(nodes.nodes()[*nodes.solid()].geometry, whole);
}

TEST(SketchStrokeNodes, StrokeWithoutUsablePathsMakesNothing)
{
    // A single point makes no polyline. Arrow and fill are requested anyway, to show that neither
    // is made without a path, and apply must still cope with the empty node set.
    Stroke dot = strokeOf({{5, 5, 0}});
    dot.arrow = true;
    dot.fill = true;
    SketchStrokeNodes nodes(dot);
    nodes.apply(drawn(dot, {{0, 1}}, 1));
    EXPECT_TRUE(nodes.tubes().isEmpty());
    EXPECT_FALSE(nodes.arrow());
    EXPECT_FALSE(nodes.fill());
    EXPECT_TRUE(nodes.shownCaps().isEmpty());
}

// The renderer's caches across frames.
class SketchRendererTest : public ::testing::Test {
protected:
    // The stroke sits under key 3, drawn in full with its solid fully grown and no labels, so the
    // tests look it up with at(3).
    static SketchFrame frameWith(const Stroke &stroke, QList<PenTip> pens = {})
    {
        return SketchFrame{{StrokeState{3, stroke, {{0, 1}}, 1}}, {}, std::move(pens)};
    }

    SketchRenderer renderer;
};

TEST_F(SketchRendererTest, EqualStrokeKeepsItsGroupAndAChangedOneIsRebuilt)
{
    renderer.apply(frameWith(zigzag), 1.6, 0);
    // The serial identifies a group: it stays the same while the group is kept and differs once
    // the group is rebuilt.
    const quint64 first = renderer.strokes().at(3)->serial();
    // A new time moves the camera but must not rebuild the stroke.
    renderer.apply(frameWith(zigzag), 1.6, 1);
    EXPECT_EQ(renderer.strokes().at(3)->serial(), first);

    // Every change starts again from the plain zigzag and is compared with the group left by the
    // previous round. The last one moves a single point, so the comparison has to reach into the
    // path data.
    for (const auto &change : std::initializer_list<std::function<void(Stroke &)>>{
             [](Stroke &s) { s.color = StrokeColor::Red; },
             [](Stroke &s) { s.width = 2; },
             [](Stroke &s) { s.paths[0].points[1].x += 0.5; }}) {
        Stroke changed = zigzag;
        change(changed);
        const quint64 before = renderer.strokes().at(3)->serial();
        renderer.apply(frameWith(changed), 1.6, 0);
        EXPECT_NE(renderer.strokes().at(3)->serial(), before);
        EXPECT_EQ(renderer.strokes().at(3)->stroke(), changed);
        // The rebuilt group replaces the old one under the same key instead of being added beside
        // it.
        EXPECT_EQ(renderer.strokes().size(), 1u);
    }
}

TEST_F(SketchRendererTest, EmptyFrameHidesEverythingButPlacesTheCamera)
{
    renderer.apply(frameWith(zigzag, {PenTip{1, {10, 10, 0}, StrokeColor::Blue}}), 1.6, 0);
    ASSERT_TRUE(renderer.strokes().at(3)->visible());
    ASSERT_TRUE(renderer.pens().at(1).visible);

    SketchRenderer fresh;
    // A renderer that has drawn nothing yet must still get a camera; at time 4 the sway is at its
    // peak of 0.07.
    fresh.apply({}, 1.6, 4);
    ASSERT_TRUE(fresh.camera());
    EXPECT_NEAR(fresh.camera()->yaw, 0.07, 1e-12);

    renderer.apply({}, 1.6, 4);
    // The stroke and pen remain in their maps and are merely made invisible, so looking them up
    // still works after an empty frame.
    EXPECT_FALSE(renderer.strokes().at(3)->visible());
    EXPECT_FALSE(renderer.pens().at(1).visible);
    EXPECT_NEAR(renderer.camera()->yaw, 0.07, 1e-12);
    EXPECT_NEAR(renderer.camera()->distance, SketchFit(1.6).distance, 1e-12);
}

TEST_F(SketchRendererTest, PenComesBackAsTheSameBeadMovedAndRecoloured)
{
    renderer.apply(frameWith(zigzag, {PenTip{2, {10, 10, 0}, StrokeColor::Blue}}), 1.6, 0);
    // A frame without the pen hides the bead but keeps its entry, which the third frame then takes
    // up again under id 2.
    renderer.apply(frameWith(zigzag), 1.6, 0);
    EXPECT_FALSE(renderer.pens().at(2).visible);
    renderer.apply(frameWith(zigzag, {PenTip{2, {40, 60, 5}, StrokeColor::Red}}), 1.6, 0);
    ASSERT_EQ(renderer.pens().size(), 1u);
    const SketchNode &pen = renderer.pens().at(2);
    EXPECT_TRUE(pen.visible);
    EXPECT_EQ(pen.color, StrokeColor::Red);
    EXPECT_EQ(pen.position, SketchScene::vector({40, 60, 5}));
    // The bead uses the shared pen mesh, so moving or recolouring it touches the node alone.
    EXPECT_EQ(pen.geometry, SketchRenderer::penMesh());
}

TEST_F(SketchRendererTest, RefitsOnlyWhenTheAspectReallyChanges)
{
    renderer.apply({}, 1.6, 0);
    EXPECT_EQ(renderer.fit(), SketchFit(1.6));
    // A difference of 5e-7 counts as no change, so the stored aspect stays 1.6; the exact
    // comparison would notice a refit to the new value.
    renderer.apply({}, 1.6 + 5e-7, 0);
    EXPECT_DOUBLE_EQ(renderer.fit().aspect, 1.6);
    renderer.apply({}, 1.0, 0);
    EXPECT_EQ(renderer.fit(), SketchFit(1.0));
    // An aspect of 0.05 is clamped to 0.2, where the distance is at its cap of 400.
    renderer.apply({}, 0.05, 0);
    EXPECT_DOUBLE_EQ(renderer.fit().aspect, 0.2);
    EXPECT_DOUBLE_EQ(renderer.camera()->distance, 400);
}

} // namespace
