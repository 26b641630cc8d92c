#include "Sketch/LabelPlacer.h"

#include "Text/Graphemes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kolu::LabelPlacer {
namespace {

constexpr double half = lineHeight / 2; // 2.3
constexpr double rowMin = half;
constexpr double rowMax = 100 - half;

struct Candidate {
    double x = 0;
    double y = 0;
    Vec3 anchor;
    double cost = 0;
};

QList<double> rows(double near)
{
    const double c = std::clamp(near, rowMin, rowMax);
    QList<double> out;
    const auto add = [&](double row) {
        if (!(row < rowMin) && !(row > rowMax))
            out.append(row);
    };
    add(c);
    for (int k = 1; k < 13; ++k) {
        add(c + half * k);
        add(c - half * k);
    }
    return out;
}

Vec2 leaderEnd(double x, double y, double w, const Vec3 &anchor)
{
    if (anchor.x <= x)
        return {x - 1, y};
    if (anchor.x >= x + w)
        return {x + w + 1, y};
    return {anchor.x, anchor.y < y ? y - half : y + half};
}

double cross(const Vec2 &u, const Vec2 &v)
{
    return u.x * v.y - u.y * v.x;
}

bool crosses(const Vec2 &p, const Vec2 &q, const Leader &other)
{
    const Vec2 a{other.from.x, other.from.y};
    const Vec2 b{other.to.x, other.to.y};
    return cross(b - a, p - a) * cross(b - a, q - a) < 0 && cross(q - p, a - p) * cross(q - p, b - p) < 0;
}

// The box a label would fill: x < px < x + w and y − 2.3 < py < y + 2.3.
struct Box {
    double minX, maxX, minY, maxY;

    [[nodiscard]] bool contains(double px, double py) const
    {
        return minX < px && px < maxX && minY < py && py < maxY;
    }
    // False only when nothing in [lo, hi] × [lo, hi] can lie inside; a small
    // margin keeps rounding of sampled points from mattering.
    [[nodiscard]] bool mayMeet(double x0, double x1, double y0, double y1) const
    {
        const double m = 1e-6 * (1 + std::abs(minX) + std::abs(maxX) + std::abs(minY) + std::abs(maxY));
        return x1 > minX - m && x0 < maxX + m && y1 > minY - m && y0 < maxY + m;
    }
};

// The integers k in [0, n] where pred holds, for a pred that flips at most
// once along k (rising: false then true; else true then false), found by
// bisection. Empty when lo > hi.
struct Range {
    double lo, hi;
};

template<typename Pred>
Range monotoneRange(double n, bool rising, Pred pred)
{
    // First k where holds(k) becomes true; n + 1 when it never does.
    const auto firstTrue = [&](auto holds) {
        if (holds(0.0))
            return 0.0;
        if (!holds(n))
            return n + 1;
        double lo = 0, hi = n;
        while (hi - lo > 1) {
            const double mid = std::floor((lo + hi) / 2);
            (holds(mid) ? hi : lo) = mid;
        }
        return hi;
    };
    if (rising)
        return {firstTrue(pred), n};
    return {0, firstTrue([&](double k) { return !pred(k); }) - 1};
}

// Whether any of the samples a + (b − a) · k / n, k = 0…n, with
// n = max(1, ⌈Manhattan length⌉), lies strictly inside the box. The samples
// move monotonically along each axis, so the k inside form one run that
// bisection finds without visiting the samples one by one.
bool segmentMeets(const Vec3 &a, const Vec3 &b, const Box &box)
{
    if (!box.mayMeet(std::min(a.x, b.x), std::max(a.x, b.x), std::min(a.y, b.y), std::max(a.y, b.y)))
        return false;
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double n = std::max(1.0, std::ceil(std::abs(dx) + std::abs(dy)));
    // Sample counts that are not exact whole numbers are not handled: ignore the segment.
    if (!(n <= 9007199254740992.0))
        return false;
    const auto px = [&](double k) { return a.x + dx * k / n; };
    const auto py = [&](double k) { return a.y + dy * k / n; };
    const Range ranges[] = {
        monotoneRange(n, dx >= 0, [&](double k) { return px(k) > box.minX; }),
        monotoneRange(n, dx < 0, [&](double k) { return px(k) < box.maxX; }),
        monotoneRange(n, dy >= 0, [&](double k) { return py(k) > box.minY; }),
        monotoneRange(n, dy < 0, [&](double k) { return py(k) < box.maxY; }),
    };
    double lo = 0, hi = n;
    for (const Range &r : ranges) {
        lo = std::max(lo, r.lo);
        hi = std::min(hi, r.hi);
    }
    return lo <= hi && box.contains(px(lo), py(lo));
}

// The drawn polylines with their extents, worked out once per placement.
struct Polyline {
    const QList<Vec3> *points;
    double minX, maxX, minY, maxY;
};

QList<Polyline> measured(const QList<QList<Vec3>> &strokes)
{
    QList<Polyline> out;
    out.reserve(strokes.size());
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (const QList<Vec3> &points : strokes) {
        Polyline p{&points, inf, -inf, inf, -inf};
        for (const Vec3 &v : points) {
            p.minX = std::min(p.minX, v.x);
            p.maxX = std::max(p.maxX, v.x);
            p.minY = std::min(p.minY, v.y);
            p.maxY = std::max(p.maxY, v.y);
        }
        if (points.size() >= 2)
            out.append(p);
    }
    return out;
}

bool crossesLines(const Box &box, const QList<Polyline> &lines)
{
    for (const Polyline &line : lines) {
        // The extents skip NaN points, whose segments are ignored anyway.
        if (!box.mayMeet(line.minX, line.maxX, line.minY, line.maxY))
            continue;
        const QList<Vec3> &p = *line.points;
        for (qsizetype i = 1; i < p.size(); ++i) {
            if (segmentMeets(p[i - 1], p[i], box))
                return true;
        }
    }
    return false;
}

bool overlapsTaken(double x, double y, double w, const QList<Taken> &taken)
{
    for (const Taken &t : taken) {
        if (x < t.maxX && t.minX < x + w && std::abs(t.y - y) < 4.5999)
            return true;
    }
    return false;
}

} // namespace

double width(const QString &text)
{
    return double(Graphemes::count(text)) * 2.05;
}

std::optional<Placement> place(const QString &text, const QList<Vec3> &part, const Bounds &drawing,
                               const QList<Taken> &taken, const QList<QList<Vec3>> &strokes)
{
    if (part.isEmpty())
        return std::nullopt;
    const double w = width(text);
    const double rightLimit = 159.5 - w;
    const auto clampX = [&](double v) {
        if (v <= 0.5)
            v = 0.5;
        return rightLimit < v ? rightLimit : v;
    };

    double minX = part.first().x, maxX = minX, minY = part.first().y, maxY = minY;
    for (const Vec3 &p : part) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    const double cx = (minX + maxX) / 2;
    const double cy = (minY + maxY) / 2;
    // The part's outermost point along one axis, with a little weight on
    // staying level with the centre; the first point wins ties.
    const auto anchor = [&](auto score) {
        const Vec3 *best = &part.first();
        double bestScore = score(*best);
        for (const Vec3 &p : part) {
            const double s = score(p);
            if (s > bestScore) {
                best = &p;
                bestScore = s;
            }
        }
        return *best;
    };
    const Vec3 right = anchor([&](const Vec3 &p) { return (p.x - cx) - 0.25 * std::abs(p.y - cy); });
    const Vec3 left = anchor([&](const Vec3 &p) { return -(p.x - cx) - 0.25 * std::abs(p.y - cy); });
    const Vec3 down = anchor([&](const Vec3 &p) { return -(p.y - cy) - 0.25 * std::abs(p.x - cx); });
    const Vec3 up = anchor([&](const Vec3 &p) { return (p.y - cy) - 0.25 * std::abs(p.x - cx); });

    struct Side {
        double x;
        Vec3 anchor;
        double reference;
        double penalty;
    };
    const double below = down.y - 3 - half;
    const double above = up.y + 3 + half;
    const Side sides[] = {
        {clampX(drawing.max.x + 3), right, right.y, 0},
        {clampX(drawing.min.x - 3 - w), left, left.y, 0},
        {clampX(right.x + 3), right, right.y, 200},
        {clampX(left.x - 3 - w), left, left.y, 200},
        {clampX(down.x - w / 2), down, below, 200},
        {clampX(up.x - w / 2), up, above, 200},
    };

    QList<Candidate> candidates;
    candidates.reserve(150);
    for (const Side &side : sides) {
        for (const double row : rows(side.reference)) {
            const Vec2 end = leaderEnd(side.x, row, w, side.anchor);
            const Vec2 from{side.anchor.x, side.anchor.y};
            int crossings = 0;
            for (const Taken &t : taken) {
                if (t.leader && crosses(from, end, *t.leader))
                    ++crossings;
            }
            const double cost = 0.5 * std::abs(row - side.reference) + from.distance(end) + side.penalty + 40.0 * crossings;
            candidates.append({side.x, row, side.anchor, cost});
        }
    }

    // Cheapest first, earlier first among equals (NaN last): the first
    // acceptable one is the cheapest acceptable, and only as many candidates
    // are tested against the drawing as it takes to find it.
    QList<qsizetype> order(candidates.size());
    for (qsizetype i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto key = [&](qsizetype i) {
        const double c = candidates[i].cost;
        return std::isnan(c) ? std::numeric_limits<double>::infinity() : c;
    };
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return key(a) < key(b); });

    const QList<Polyline> lines = measured(strokes);
    const Candidate *chosen = &candidates[order.first()];
    for (const qsizetype i : order) {
        const Candidate &c = candidates[i];
        if (overlapsTaken(c.x, c.y, w, taken))
            continue;
        if (crossesLines(Box{c.x, c.x + w, c.y - half, c.y + half}, lines))
            continue;
        chosen = &c;
        break;
    }

    Placement placement{{chosen->x, chosen->y, 0}, std::nullopt};
    const Vec2 end = leaderEnd(chosen->x, chosen->y, w, chosen->anchor);
    if (!(Vec2{chosen->anchor.x, chosen->anchor.y}.distance(end) < 2))
        placement.leader = Leader{chosen->anchor, {end.x, end.y, 0}};
    return placement;
}

} // namespace kolu::LabelPlacer
