/*
 * Measures a stroke's paths once and then answers questions about them by arc length. The
 * constructor fills the per-polyline lists in step and sums their lengths; the const methods
 * convert between global fractions of that sum and places on one polyline. Ranges to be dashed go
 * through dashes first, while they are still global, and then through local.
 */
#include "VisualBoard/SketchPaths.h"

#include "VisualBoard/MeshGeometry.h"

#include <algorithm>
#include <cmath>

namespace kolu {

SketchPaths::SketchPaths(const Stroke &stroke)
{
    for (const StrokePath &path : stroke.paths) {
        QList<Vec3> points = path.points;
        // The closing segment is made explicit so that it is measured like the others; a closed
        // path of two distinct points becomes a line there and back with three points.
        if (path.closed && !points.isEmpty() && MeshMath::distance(points.last(), points.first()) > 1e-9)
            points.append(points.first());
        if (points.size() < 2)
            continue;
        double total = 0;
        for (qsizetype i = 1; i < points.size(); ++i)
            total += MeshMath::distance(points[i - 1], points[i]);
        // A path too long for a double cannot be measured, so it cannot be drawn.
        if (!std::isfinite(total) || !std::isfinite(length + total))
            continue;
        polylines.append(std::move(points));
        closed.append(path.closed);
        lengths.append(total);
        length += total;
    }
}

QList<QList<ClosedRange>> SketchPaths::local(const QList<ClosedRange> &ranges) const
{
    QList<QList<ClosedRange>> result;
    result.reserve(polylines.size());
    double a = 0;
    for (const double l : lengths) {
        const double b = a + l;
        QList<ClosedRange> own;
        // A polyline of zero length still gets a list, an empty one, so indexes keep matching.
        // With lengths 30 and 10, the range 0.5…1 covers 20…40 and becomes 0.667…1 on the first
        // and 0…1 on the second.
        if (l > 0 && length > 0) {
            for (const ClosedRange &range : ranges) {
                const double lo = std::max(range.lower * length, a);
                const double hi = std::min(range.upper * length, b);
                if (lo < hi)
                    own.append({(lo - a) / l, (hi - a) / l});
            }
        }
        result.append(std::move(own));
        a = b;
    }
    return result;
}

SketchPaths::Location SketchPaths::locate(double fraction) const
{
    if (polylines.isEmpty())
        return {Vec3::zero, {1, 0, 0}};
    const double f = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    double c = f * length;
    qsizetype i = 0;
    // The strict comparison puts a fraction that falls on a joint at the end of the earlier
    // polyline. The last polyline takes whatever rounding leaves over.
    while (i + 1 < polylines.size() && lengths[i] < c) {
        c -= lengths[i];
        ++i;
    }
    const QList<Vec3> &points = polylines[i];
    for (qsizetype k = 1; k < points.size(); ++k) {
        const Vec3 &p0 = points[k - 1];
        const Vec3 &p1 = points[k];
        const double m = MeshMath::distance(p0, p1);
        if (c <= m || k + 1 == points.size()) {
            const double o = m > 0 ? std::min(c / m, 1.0) : 0.0;
            return {p0 + (p1 - p0) * o, MeshMath::unit(p1 - p0)};
        }
        c -= m;
    }
    return {points.first(), {1, 0, 0}}; // unreachable: every polyline has a segment
}

QList<ClosedRange> SketchPaths::dashes(const QList<ClosedRange> &ranges, double on, double off) const
{
    QList<ClosedRange> result;
    if (!(length > 0) || !(on > 0))
        return result;
    if (!(off > 0))
        off = 0;
    // A period too short for the stroke would make the loop below run for ever.
    const double stretch = length / ((on + off) * maxDashes);
    // A period of 0.001 on a length of 100 would give 100000 dashes; stretch is then 10 and the
    // period 0.01, which gives 10000.
    if (stretch > 1) {
        on *= stretch;
        off *= stretch;
    }
    double s = 0;
    do {
        const double dashStart = s / length;
        const double dashEnd = std::min(length, s + on) / length;
        // With length 10, dashes of 3 and gaps of 2, the range 0.2…0.6 yields 0.2…0.3 and 0.5…0.6.
        // The pattern does not depend on the ranges, so dashes stay put while a range grows.
        for (const ClosedRange &range : ranges) {
            const double lo = std::max(range.lower, dashStart);
            const double hi = std::min(range.upper, dashEnd);
            if (lo < hi)
                result.append({lo, hi});
        }
        s = s + on + off;
    } while (s < length);
    return result;
}

QList<QList<double>> SketchPaths::corners() const
{
    constexpr double sharp = 0.9; // cosine of the smallest turn that counts
    QList<QList<double>> result;
    result.reserve(polylines.size());
    for (qsizetype i = 0; i < polylines.size(); ++i) {
        const QList<Vec3> &p = polylines[i];
        const qsizetype n = p.size();
        const double total = lengths[i];
        QList<double> own;
        if (total > 0 && n >= 3) {
            // Three points on a closed polyline are a line there and back, whose seam is not
            // counted. A seam is reported at 0 and not again at 1: a closed square gives 0, 0.25,
            // 0.5 and 0.75.
            if (closed[i] && n != 3) {
                const Vec3 last = MeshMath::unit(p[n - 1] - p[n - 2]);
                const Vec3 first = MeshMath::unit(p[1] - p[0]);
                if (last.dot(first) < sharp)
                    own.append(0);
            }
            double s = 0;
            for (qsizetype k = 1; k + 1 < n; ++k) {
                s += MeshMath::distance(p[k], p[k - 1]);
                const Vec3 in = MeshMath::unit(p[k] - p[k - 1]);
                const Vec3 out = MeshMath::unit(p[k + 1] - p[k]);
                if (in.dot(out) < sharp)
                    own.append(s / total);
            }
        }
        result.append(std::move(own));
    }
    return result;
}

} // namespace kolu
