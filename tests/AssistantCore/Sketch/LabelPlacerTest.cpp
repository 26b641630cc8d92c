/*
 * Checks where LabelPlacer puts a text beside a drawn part and whether it adds a leader line back
 * to it. A slow brute-force reference costs a list of candidate positions and takes the cheapest
 * free one, and the placer must match it exactly. Fixed scenes pin down ties, canvas edges,
 * borders, blocked canvases and short leaders; random scenes compare the two in bulk. Equal costs
 * go to the earlier candidate, so the order in which candidates are listed is part of the rules.
 */
#include "Sketch/LabelPlacer.h"

#include "CpuTimer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace kolu;
using namespace Qt::StringLiterals;
using LabelPlacer::Leader;
using LabelPlacer::Placement;
using LabelPlacer::Taken;

namespace {

// Grown from the first point of the first stroke, so there must be a stroke and the first one must
// not be empty.
LabelPlacer::Bounds boundsOf(const QList<QList<Vec3>> &strokes)
{
    Vec3 lo = strokes.first().first(), hi = lo;
    for (const auto &line : strokes) {
        for (const Vec3 &p : line) {
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    }
    return {lo, hi};
}

// The placement rules written out plainly: every candidate in generation
// order, every sample of every drawn segment. The placer must agree with it.
std::optional<Placement> referencePlace(const QString &text, const QList<Vec3> &part, const LabelPlacer::Bounds &drawing,
                                        const QList<Taken> &taken, const QList<QList<Vec3>> &strokes)
{
    if (part.isEmpty())
        return std::nullopt;
    const double w = LabelPlacer::width(text);
    const double limit = 159.5 - w;
    // The upper limit is applied last, so it wins when the text is too wide for both bounds: with
    // w = 159.9 the limit is -0.4 and so is the result. std::clamp would be undefined there.
    const auto clampX = [&](double v) {
        v = v <= 0.5 ? 0.5 : v;
        return limit < v ? limit : v;
    };
    double minX = part[0].x, maxX = part[0].x, minY = part[0].y, maxY = part[0].y;
    for (const Vec3 &p : part) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
    // Picks the extreme point of the part in one direction, less a quarter of its distance from
    // the centre line. In a box from 0 to 100, going right, the corner (100, 100) scores 50 - 12.5
    // = 37.5 and loses to (95, 50) with 45. The first point wins a tie.
    const auto best = [&](int axis, double sign) {
        Vec3 a = part[0];
        double s = -std::numeric_limits<double>::infinity();
        for (const Vec3 &p : part) {
            const double along = axis == 0 ? p.x - cx : p.y - cy;
            const double across = axis == 0 ? p.y - cy : p.x - cx;
            const double score = sign * along - 0.25 * std::abs(across);
            if (score > s)
                s = score, a = p;
        }
        return a;
    };
    const Vec3 right = best(0, 1), left = best(0, -1), down = best(1, -1), up = best(1, 1);
    // Text centres to try, nearest first, in steps of half a line height: from 50 that is 50,
    // 52.3, 47.7, 54.6 and so on. The bounds 2.3 and 97.7 keep the 4.6 high box between 0 and 100.
    const auto rows = [](double y) {
        const double c = std::clamp(y, 2.3, 97.7);
        QList<double> out;
        for (int k = 0; k < 13; ++k) {
            for (const double r : k == 0 ? QList<double>{c} : QList<double>{c + 2.3 * k, c - 2.3 * k})
                if (r >= 2.3 && r <= 97.7)
                    out << r;
        }
        return out;
    };
    // Where the leader meets the text: 1 outside the left or right edge when the anchor lies
    // beyond that edge, otherwise at the anchor's x on the box edge that faces it.
    const auto end = [&](double x, double y, const Vec3 &a) {
        if (a.x <= x)
            return Vec2{x - 1, y};
        if (a.x >= x + w)
            return Vec2{x + w + 1, y};
        return Vec2{a.x, a.y < y ? y - 2.3 : y + 2.3};
    };
    struct C {
        double x, y;
        Vec3 anchor;
        double cost;
    };
    QList<C> all;
    // Adds one candidate per row at a fixed x. The cost is half the shift from the preferred row,
    // plus the leader length, the penalty and 40 per crossed leader.
    const auto side = [&](double x, const Vec3 &a, double ref, double penalty) {
        for (const double y : rows(ref)) {
            const Vec2 q = end(x, y, a), p{a.x, a.y};
            int crossings = 0;
            for (const Taken &t : taken) {
                if (!t.leader)
                    continue;
                const Vec2 A{t.leader->from.x, t.leader->from.y}, B{t.leader->to.x, t.leader->to.y};
                const auto cr = [](Vec2 u, Vec2 v) { return u.x * v.y - u.y * v.x; };
                // Two segments cross when each one's ends lie strictly on opposite sides of the
                // other. A product of 0 means an end touches the line, which does not count.
                if (cr(B - A, p - A) * cr(B - A, q - A) < 0 && cr(q - p, A - p) * cr(q - p, B - p) < 0)
                    ++crossings;
            }
            all.append({x, y, a, 0.5 * std::abs(y - ref) + p.distance(q) + penalty + 40.0 * crossings});
        }
    };
    // The order of these calls settles ties, so right of the drawing beats left of it. The places
    // close to the part carry 200 extra, as much as five crossed leaders.
    side(clampX(drawing.max.x + 3), right, right.y, 0);
    side(clampX(drawing.min.x - 3 - w), left, left.y, 0);
    side(clampX(right.x + 3), right, right.y, 200);
    side(clampX(left.x - 3 - w), left, left.y, 200);
    side(clampX(down.x - w / 2), down, down.y - 5.3, 200);
    side(clampX(up.x - w / 2), up, up.y + 5.3, 200);
    const auto acceptable = [&](const C &c) {
        for (const Taken &t : taken) {
            // Boxes 4.6 high overlap when their centres are closer than 4.6. The slightly smaller
            // 4.5999 keeps rounding from rejecting two texts exactly two row steps apart.
            if (c.x < t.maxX && t.minX < c.x + w && std::abs(t.y - c.y) < 4.5999)
                return false;
        }
        for (const auto &line : strokes) {
            for (qsizetype i = 1; i < line.size(); ++i) {
                const Vec3 a = line[i - 1], b = line[i];
                // At least one step per unit of |dx| + |dy|, so samples are at most 1 apart; (0,
                // 0) to (3, 1) gives n = 4. The minimum of 1 keeps a zero-length segment from
                // dividing by zero below.
                const long n = std::max(1L, long(std::ceil(std::abs(b.x - a.x) + std::abs(b.y - a.y))));
                for (long k = 0; k <= n; ++k) {
                    const Vec3 p = a + (b - a) * double(k) / double(n);
                    if (c.x < p.x && p.x < c.x + w && c.y - 2.3 < p.y && p.y < c.y + 2.3)
                        return false;
                }
            }
        }
        return true;
    };
    const C *chosen = nullptr;
    for (const C &c : all) {
        if (acceptable(c) && (!chosen || c.cost < chosen->cost))
            chosen = &c;
    }
    // With nothing free, the cheapest candidate is taken even though it overlaps something, so a
    // crowded canvas still yields a position.
    if (!chosen) {
        for (const C &c : all) {
            if (!chosen || c.cost < chosen->cost)
                chosen = &c;
        }
    }
    Placement result{{chosen->x, chosen->y, 0}, std::nullopt};
    const Vec2 q = end(chosen->x, chosen->y, chosen->anchor);
    // A leader shorter than 2 is dropped; one of exactly 2 is kept.
    if (Vec2{chosen->anchor.x, chosen->anchor.y}.distance(q) >= 2)
        result.leader = Leader{chosen->anchor, {q.x, q.y, 0}};
    return result;
}

} // namespace

TEST(LabelPlacer, NoPartNoPlacement)
{
    EXPECT_FALSE(LabelPlacer::place(u"x"_s, {}, {{0, 0, 0}, {10, 10, 0}}, {}, {}));
    // Width is 2.05 per visible character, not per code unit: an e followed by a combining accent
    // is two QChars but counts once.
    EXPECT_DOUBLE_EQ(LabelPlacer::width(u"ab\u00E9"_s), 3 * 2.05);
    EXPECT_DOUBLE_EQ(LabelPlacer::width(u"e\u0301"_s), 2.05);
}

TEST(LabelPlacer, EqualCostsGoRightOfTheDrawing)
{
    // The part spans the whole drawing: right and left of the drawing both
    // cost a leader of 2 on the anchor row; the first generated side wins.
    const QList<Vec3> part = {{40, 50, 1}, {120, 50, 1}};
    const auto placement = LabelPlacer::place(u"bar"_s, part, {{40, 50, 0}, {120, 50, 1}}, {}, {part});
    ASSERT_TRUE(placement);
    EXPECT_EQ(placement->position, (Vec3{123, 50, 0}));
    ASSERT_TRUE(placement->leader);
    EXPECT_EQ(placement->leader->from, (Vec3{120, 50, 1}));
    EXPECT_EQ(placement->leader->to, (Vec3{122, 50, 0}));
}

TEST(LabelPlacer, SinglePointAndEdgesOfTheCanvas)
{
    const QList<Vec3> point = {{150, 99, 2}};
    const auto p = LabelPlacer::place(u"dot"_s, point, {{150, 99, 0}, {150, 99, 0}}, {}, {});
    ASSERT_TRUE(p);
    EXPECT_EQ(p, referencePlace(u"dot"_s, point, {{150, 99, 0}, {150, 99, 0}}, {}, {}));
    EXPECT_LE(p->position.y, 97.7);
    ASSERT_TRUE(p->leader);
    EXPECT_EQ(p->leader->from, point.first());

    // 78 characters are wider than the canvas: every side starts at 159.5 − w.
    const QString wide(78, u'w');
    const auto far = LabelPlacer::place(wide, point, {{150, 99, 0}, {150, 99, 0}}, {}, {});
    ASSERT_TRUE(far);
    EXPECT_DOUBLE_EQ(far->position.x, 159.5 - 78 * 2.05);
}

TEST(LabelPlacer, StillPlacesWhenEverythingIsBlocked)
{
    // Horizontal lines every unit from top to bottom block every box.
    QList<QList<Vec3>> strokes;
    for (int y = 0; y <= 100; ++y)
        strokes.append({{-300, double(y), 0}, {300, double(y), 0}});
    const QList<Vec3> part = {{80, 50, 0}, {90, 50, 0}};
    const auto placement = LabelPlacer::place(u"crowded"_s, part, boundsOf(strokes), {}, strokes);
    EXPECT_EQ(placement, referencePlace(u"crowded"_s, part, boundsOf(strokes), {}, strokes));
    EXPECT_TRUE(placement);
}

TEST(LabelPlacer, LinesOnTheBoxBorderDoNotBlock)
{
    // The cheapest box is right of the drawing: x 103…103+w, y 47.7…52.3.
    const QList<Vec3> part = {{0, 50, 0}, {100, 50, 0}};
    const LabelPlacer::Bounds drawing{{0, 50, 0}, {100, 50, 0}};
    const double w = LabelPlacer::width(u"edge"_s);
    const QList<QList<Vec3>> touching = {part, {{103, 47.7, 0}, {103 + w, 47.7, 0}}, {{103, 30, 0}, {103, 70, 0}}};
    const auto p = LabelPlacer::place(u"edge"_s, part, drawing, {}, touching);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->position, (Vec3{103, 50, 0}));

    const QList<QList<Vec3>> crossing = {part, {{104, 49, 0}, {105, 51, 0}}};
    const auto moved = LabelPlacer::place(u"edge"_s, part, drawing, {}, crossing);
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->position, (Vec3{103, 50, 0}));
    EXPECT_EQ(moved, referencePlace(u"edge"_s, part, drawing, {}, crossing));
}

TEST(LabelPlacer, TextOverItsAnchorGetsAShortVerticalLeaderOrNone)
{
    // Only the columns around x = 80 are free, so the text goes below or
    // above the point, spanning its x.
    const QList<Vec3> part = {{80, 50, 4}};
    const LabelPlacer::Bounds drawing{{0, 0, 0}, {160, 100, 0}};
    QList<Taken> taken;
    for (double y = 2.3; y <= 97.7; y += 2.3) {
        taken.append({0, 75, y, std::nullopt});
        taken.append({85, 160, y, std::nullopt});
    }
    const double left = 80 - LabelPlacer::width(u"abc"_s) / 2;

    // Closest row: the leader would be 0.7 long, so there is none.
    const auto close = LabelPlacer::place(u"abc"_s, part, drawing, taken, {});
    ASSERT_TRUE(close);
    EXPECT_NEAR(close->position.x, left, 1e-9);
    EXPECT_NEAR(close->position.y, 47.0, 1e-9);
    EXPECT_FALSE(close->leader);
    EXPECT_EQ(close, referencePlace(u"abc"_s, part, drawing, taken, {}));

    // With the rows next to the point taken, a vertical leader runs to the
    // edge of the line that faces the point.
    taken.append({76, 84, 50, std::nullopt});
    const auto away = LabelPlacer::place(u"abc"_s, part, drawing, taken, {});
    ASSERT_TRUE(away);
    EXPECT_NEAR(away->position.y, 44.7, 1e-9);
    ASSERT_TRUE(away->leader);
    EXPECT_EQ(away->leader->from, part.first());
    EXPECT_NEAR(away->leader->to.x, 80, 1e-9);
    EXPECT_NEAR(away->leader->to.y, 47.0, 1e-9);
    EXPECT_EQ(away, referencePlace(u"abc"_s, part, drawing, taken, {}));
}

TEST(LabelPlacer, AgreesWithThePlainRulesOnRandomScenes)
{
    // The fixed seed makes runs repeatable with one standard library; the distributions may
    // produce other scenes with another one.
    std::mt19937 random(20240611);
    // Half-unit steps make equal costs, shared borders and touching ends likely, which is where
    // two implementations easily differ.
    const auto coordinate = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo * 2, hi * 2)(random) / 2.0; };
    const auto count = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    int withLeader = 0;
    for (int scene = 0; scene < 300; ++scene) {
        QList<QList<Vec3>> strokes;
        for (int s = count(1, 6); s > 0; --s) {
            QList<Vec3> line;
            for (int k = count(2, 6); k > 0; --k)
                line.append({coordinate(-10, 170), coordinate(-5, 105), coordinate(-3, 3)});
            strokes.append(line);
        }
        QList<Taken> taken;
        for (int t = count(0, 8); t > 0; --t) {
            const double x = coordinate(0, 150);
            std::optional<Leader> leader;
            if (count(0, 1))
                leader = Leader{{coordinate(0, 160), coordinate(0, 100), 0}, {coordinate(0, 160), coordinate(0, 100), 0}};
            taken.append({x, x + coordinate(2, 40), coordinate(0, 100), leader});
        }
        const QList<Vec3> part = strokes[count(0, int(strokes.size()) - 1)];
        const QString text(count(1, 30), u'a');
        const auto drawing = boundsOf(strokes);
        const auto expected = referencePlace(text, part, drawing, taken, strokes);
        const auto actual = LabelPlacer::place(text, part, drawing, taken, strokes);
        ASSERT_EQ(actual, expected) << "scene " << scene;
        withLeader += actual->leader.has_value();
    }
    // Without this, the comparison could pass without a single scene that has a leader.
    EXPECT_GT(withLeader, 0);
}

TEST(LabelPlacer, HugeAndBrokenSegmentsCostLittle)
{
    // One sample per unit would be 10^12 samples for this segment.
    const QList<Vec3> part = {{80, 50, 0}, {81, 50, 0}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The reference is not used here: it would walk the long segment sample by sample, and an
    // infinite length has no valid step count.
    const QList<QList<Vec3>> strokes = {
        part,
        {{-5e11, 50.5, 0}, {5e11, 51, 0}},
        {{-1e300, 0, 0}, {1e300, 100, 0}},
        {{nan, 50, 0}, {100, 50, 0}},
        {{0, 0, 0}, {inf, 50, 0}},
        {{-inf, 10, 0}, {inf, 10, 0}},
    };
    const kolu::testing::CpuTimer timer;
    const auto p = LabelPlacer::place(u"fast"_s, part, {{0, 0, 0}, {160, 100, 0}}, {}, strokes);
    EXPECT_LT(timer.elapsed(), 500);
    ASSERT_TRUE(p);
    // The long segment blocks the rows it passes through: row 50 is not used.
    EXPECT_GT(std::abs(p->position.y - 50.75), 2.3);
}
