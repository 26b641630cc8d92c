/*
 * Measures strokes and cuts them by fraction of pen travel. Both cutting methods turn a fraction
 * into a distance along all paths laid end to end, then walk the segments with a running sum until
 * they reach it. The gap between two paths adds nothing to that sum, so no cut falls inside a gap.
 */
#include "Sketch/Stroke.h"

namespace kolu {

double StrokePath::length() const
{
    double total = 0;
    for (qsizetype i = 1; i < points.size(); ++i)
        total += points[i - 1].distance(points[i]);
    return total;
}

double Stroke::length() const
{
    double total = 0;
    for (const StrokePath &path : paths)
        total += path.length();
    return total;
}

Vec3 Stroke::point(double fraction) const
{
    const StrokePath *first = nullptr;
    for (const StrokePath &path : paths) {
        if (!path.points.isEmpty()) {
            first = &path;
            break;
        }
    }
    if (!first)
        return Vec3::zero;
    Vec3 result = first->points.first();
    const double total = length();
    if (!(total > 0))
        return result;
    const double target = fraction <= 0 ? 0 : fraction > 1 ? total : fraction * total;
    double covered = 0;
    for (const StrokePath &path : paths) {
        for (qsizetype i = 1; i < path.points.size(); ++i) {
            const Vec3 &a = path.points[i - 1];
            const Vec3 &b = path.points[i];
            const double h = a.distance(b);
            result = b;
            // A target on the joint of two paths gives the end of the earlier one; h > 0 keeps
            // repeated points out of the division.
            if (h > 0 && target <= covered + h)
                return a + (b - a) * ((target - covered) / h);
            covered += h;
        }
    }
    // Reached when rounding leaves the target just past the sum; result is then the end of the
    // last segment.
    return result;
}

QList<QList<Vec3>> Stroke::polylines(double from, double to) const
{
    QList<QList<Vec3>> result;
    double lo = from < to ? from : to;
    double hi = from < to ? to : from;
    if (lo < 0)
        lo = 0;
    if (hi > 1)
        hi = 1;
    const double total = length();
    if (!(lo < hi) || !(total > 0))
        return result;
    const double s = lo * total;
    const double e = hi * total;
    double c = 0;
    for (const StrokePath &path : paths) {
        QList<Vec3> piece;
        for (qsizetype i = 1; i < path.points.size(); ++i) {
            const Vec3 &p = path.points[i - 1];
            const Vec3 &q = path.points[i];
            const double v = p.distance(q);
            // Takes the segments that overlap s to e. With points at 0, 4 and 10 on a line,
            // fractions 0.2 and 0.7 give s = 2 and e = 7, and the piece 2, 4, 7.
            if (v > 0 && c < e && s < c + v) {
                const Vec3 start = s > c ? p + (q - p) * ((s - c) / v) : p;
                if (piece.isEmpty() || piece.last() != start)
                    piece.append(start);
                piece.append(e < c + v ? p + (q - p) * ((e - c) / v) : q);
            }
            c += v;
        }
        if (piece.size() >= 2)
            result.append(piece);
        if (c >= e)
            break;
    }
    return result;
}

} // namespace kolu
