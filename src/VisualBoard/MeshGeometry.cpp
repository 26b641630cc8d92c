/*
 * Vector helpers for meshes that cope with lengths overflowing a double, by dividing by the
 * largest component before measuring.
 */
#include "VisualBoard/MeshGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kolu::MeshMath {
namespace {

float pinned(double v)
{
    constexpr double largest = std::numeric_limits<float>::max();
    // Tested first because std::clamp would return a NaN unchanged.
    if (std::isnan(v))
        return 0.0f;
    return float(std::clamp(v, -largest, largest));
}

} // namespace

Vec3 unit(const Vec3 &v)
{
    if (std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z))
        return {0, 0, 1};
    const double l = v.length();
    if (std::isfinite(l))
        return l > 1e-12 ? v / l : Vec3{0, 0, 1};
    const double m = std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
    if (std::isinf(m)) {
        // Infinite components outweigh finite ones: (inf, 5, -inf) becomes (1, 0, -1), then about
        // (0.707, 0, -0.707).
        const auto sign = [](double c) { return std::isinf(c) ? std::copysign(1.0, c) : 0.0; };
        const Vec3 s{sign(v.x), sign(v.y), sign(v.z)};
        return s / s.length();
    }
    // The largest component is now 1 in size, so the length lies between 1 and the root of 3.
    const Vec3 s = v / m;
    return s / s.length();
}

double distance(const Vec3 &a, const Vec3 &b)
{
    const double d = a.distance(b);
    if (std::isfinite(d))
        return d;
    const Vec3 v = a - b;
    const double m = std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
    if (!std::isfinite(m))
        return m; // beyond a double: the caller treats the length as unusable
    return m * (v / m).length();
}

QVector3D toFloat(const Vec3 &v)
{
    return {pinned(v.x), pinned(v.y), pinned(v.z)};
}

} // namespace kolu::MeshMath
