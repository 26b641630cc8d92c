/*
 * Sweeps a ring of vertices along a polyline once, then serves any drawn stretch of it. The
 * constructor fills the points, their arc lengths and the rings in that order, each step needing
 * the one before. geometry() turns fractions into arc lengths and splits them into whole segments
 * for body(), which only indexes the shared rings, and partial ones for tip(), which makes new
 * rings. point() and the tip's rings both locate themselves through segmentAt(). All of it relies
 * on arc lengths that never decrease and on rings stored point after point.
 */
#include "VisualBoard/TubeMesh.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kolu {
namespace {

// Both are unit vectors at right angles; the ring's third axis is their cross product, worked out
// where needed.
struct Frame {
    Vec3 tangent;
    Vec3 normal;
};

// Rodrigues' rotation of v about the unit axis k by angle theta.
Vec3 rotated(const Vec3 &v, const Vec3 &k, double theta)
{
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    return v * c + k.cross(v) * s + k * (k.dot(v) * (1 - c));
}

// Keeps the normal exactly across the tangent: the rotations drift slowly over
// long polylines, and a leaning normal would give rings of unequal radius.
Vec3 squared(const Vec3 &normal, const Vec3 &tangent)
{
    const Vec3 n = MeshMath::unit(normal - tangent * tangent.dot(normal));
    // A normal lying along the tangent leaves nothing after the projection. A result that still
    // leans on the tangent is replaced by a fresh perpendicular.
    if (std::abs(n.dot(tangent)) < 0.5)
        return n;
    // Up serves as the reference unless the tangent is within about 26° of vertical, where the
    // cross product would shrink towards zero.
    const Vec3 r = std::abs(tangent.y) < 0.9 ? Vec3::up : Vec3{1, 0, 0};
    return MeshMath::unit(tangent.cross(r));
}

// Carries one normal along the line, turning it only as much as the tangent turns, so the tube
// does not twist. Needs at least two points. A tangent runs from the previous point to the next; a
// loop wraps past its repeated point, so with five points, point 0 uses points 3 and 1.
QList<Frame> parallelTransport(const QList<Vec3> &p, bool loop)
{
    const qsizetype count = p.size();
    Vec3 t = loop ? MeshMath::unit(p[1] - p[count - 2]) : MeshMath::unit(p[1] - p[0]);
    const Vec3 r = std::abs(t.y) < 0.9 ? Vec3::up : Vec3{1, 0, 0};
    Vec3 n = MeshMath::unit(t.cross(r));

    QList<Frame> frames;
    frames.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const Vec3 &behind = i == 0 ? (loop ? p[count - 2] : p[0]) : p[i - 1];
        const Vec3 &ahead = i == count - 1 ? (loop ? p[1] : p[count - 1]) : p[i + 1];
        // When both neighbours coincide there is no direction to take, and the ring keeps the
        // previous frame.
        if (MeshMath::distance(ahead, behind) > 1e-12) {
            const Vec3 w = MeshMath::unit(ahead - behind);
            const Vec3 a = t.cross(w);
            // Parallel tangents give no rotation axis, so the normal is carried over unturned. The
            // clamp keeps rounding from pushing the cosine past 1, where acos gives NaN.
            if (a.length() > 1e-6)
                n = rotated(n, MeshMath::unit(a), std::acos(std::clamp(t.dot(w), -1.0, 1.0)));
            t = w;
            n = squared(n, t);
        }
        frames.append({t, n});
    }
    return frames;
}

// Spreads the twist between the two ends of a loop evenly along it, so that
// the rings meet at the seam without a jump.
void closeSeam(QList<Frame> &frames, const QList<double> &arc)
{
    const double total = arc.last();
    if (!(total > 0) || !std::isfinite(total))
        return;
    const Frame &last = frames.last();
    const Vec3 across = MeshMath::unit(last.tangent.cross(last.normal));
    const Vec3 &start = frames.first().normal;
    // The signed angle from the last normal to the first, within half a turn either way. It is
    // taken before the loop below changes the normals it is read from.
    const double theta = std::atan2(start.dot(across), start.dot(last.normal));
    for (qsizetype j = 0; j < frames.size(); ++j) {
        Frame &f = frames[j];
        // The first ring stays put and the last takes the whole angle: for a gap of 90°, the ring
        // halfway along turns 45°.
        const double phi = theta * arc[j] / total;
        f.normal = f.normal * std::cos(phi) + MeshMath::unit(f.tangent.cross(f.normal)) * std::sin(phi);
    }
}

// Blends two single-precision points in double, so values pinned at the edge
// of the float range cannot overflow into infinities.
QVector3D blend(const QVector3D &a, const QVector3D &b, double t)
{
    const auto mix = [t](float x, float y) { return double(x) * (1 - t) + double(y) * t; };
    return MeshMath::toFloat({mix(a.x(), b.x()), mix(a.y(), b.y()), mix(a.z(), b.z())});
}

} // namespace

TubeMesh::TubeMesh(const QList<Vec3> &points, double radius, bool closesLoop)
{
    // At least two points are stored in every case, so there is always a segment to look up.
    if (points.size() >= 2)
        m_points = points;
    else if (points.size() == 1)
        m_points = {points.first(), points.first() + Vec3{0.001, 0, 0}};
    else
        m_points = {Vec3::zero, {0.001, 0, 0}};
    const qsizetype count = m_points.size();

    m_arc.reserve(count);
    // Entry j is the length from the start to point j: steps of 3 and 4 give {0, 3, 7}.
    m_arc.append(0);
    for (qsizetype i = 1; i < count; ++i)
        m_arc.append(m_arc.last() + MeshMath::distance(m_points[i - 1], m_points[i]));

    const bool loop = closesLoop && count > 3;
    QList<Frame> frames = parallelTransport(m_points, loop);
    if (loop)
        closeSeam(frames, m_arc);

    auto sources = std::make_shared<MeshSources>();
    sources->vertices.reserve(count * ring);
    sources->normals.reserve(count * ring);
    for (qsizetype j = 0; j < count; ++j) {
        const Frame &f = frames[j];
        const Vec3 b = MeshMath::unit(f.tangent.cross(f.normal));
        for (int k = 0; k < ring; ++k) {
            // Vertex 0 lies on the normal and vertex 3, a quarter turn on, lies on b.
            const double phi = 2 * std::numbers::pi * k / ring;
            const Vec3 d = f.normal * std::cos(phi) + b * std::sin(phi);
            sources->vertices.append(MeshMath::toFloat(m_points[j] + d * radius));
            sources->normals.append(MeshMath::toFloat(d));
        }
    }
    m_sources = std::move(sources);
}

// With points at arc lengths 0, 1, 2, 3, 4, the range 0.125 to 0.875 runs from 0.5 to 3.5. Points
// 1 to 3 lie inside, giving the body {1, 3} and the pieces 0.5–1 and 3–3.5.
TubeMesh::Drawn TubeMesh::geometry(const QList<ClosedRange> &ranges)
{
    const double total = m_arc.last();
    if (!(total > 0) || !std::isfinite(total))
        return {};
    const double eps = total * 1e-6;
    QList<int> segments;
    QList<Piece> pieces;
    for (const ClosedRange &range : ranges) {
        const double lo = range.lower <= 0 ? 0 : range.lower > 1 ? total : total * range.lower;
        const double hi = range.upper <= 0 ? 0 : total * std::min(range.upper, 1.0);
        // Written as a negation so that a NaN bound also skips the range.
        if (!(hi - lo > eps))
            continue;
        // The tolerance counts a point just outside the range as inside, which avoids sliver
        // pieces.
        const auto from = std::lower_bound(m_arc.cbegin(), m_arc.cend(), lo - eps);
        const int f = from == m_arc.cend() ? count() - 1 : int(from - m_arc.cbegin());
        const int l = int(std::upper_bound(m_arc.cbegin(), m_arc.cend(), hi + eps) - m_arc.cbegin()) - 1;
        // No point lies inside, so the range sits within one segment: 1.2 to 1.8 in the example
        // above gives f = 2 and l = 1, and a single piece.
        if (l < f) {
            pieces.append({lo, hi});
            continue;
        }
        // With f equal to l the range holds one point and no whole segment; the pieces on either
        // side meet there.
        if (f < l)
            segments.append({f, l});
        if (m_arc[f] - lo > eps)
            pieces.append({lo, m_arc[f]});
        if (hi - m_arc[l] > eps)
            pieces.append({m_arc[l], hi});
    }
    return {segments.isEmpty() ? nullptr : body(segments), pieces.isEmpty() ? nullptr : tip(pieces)};
}

Vec3 TubeMesh::point(double fraction) const
{
    const double x = (std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0)) * m_arc.last();
    const auto [i, t] = segmentAt(x);
    // Ends are returned as stored, without rounding from the blend.
    if (t <= 0)
        return m_points[i];
    if (t >= 1)
        return m_points[i + 1];
    return m_points[i] * (1 - t) + m_points[i + 1] * t;
}

MeshGeometryPtr TubeMesh::body(const QList<int> &segments)
{
    if (const auto hit = m_cache.constFind(segments); hit != m_cache.cend())
        return *hit;

    // Counter-clockwise seen from outside, so the front faces are the ones
    // whose normals point outwards and back-face culling keeps the near side.
    auto made = std::make_shared<MeshGeometry>();
    made->sources = m_sources;
    // Each pair names a first and last point, so {1, 3} draws segments 1 and 2.
    for (qsizetype p = 0; p + 1 < segments.size(); p += 2) {
        for (quint32 s = quint32(segments[p]); s < quint32(segments[p + 1]); ++s) {
            const quint32 near = s * ring;
            const quint32 far = (s + 1) * ring;
            for (quint32 k = 0; k < quint32(ring); ++k) {
                // Wraps vertex 11 back to 0, which closes the tube around.
                const quint32 k2 = (k + 1) % ring;
                made->indices.append({near + k, near + k2, far + k, near + k2, far + k2, far + k});
            }
        }
    }
    MeshGeometryPtr geometry = std::move(made);
    // The check comes before the insert, so up to 257 bodies are held. Bodies still in use outlive
    // the clearing through their shared pointers.
    if (m_cache.size() > cacheLimit)
        m_cache.clear();
    m_cache.insert(segments, geometry);
    return geometry;
}

MeshGeometryPtr TubeMesh::tip(const QList<Piece> &pieces) const
{
    auto sources = std::make_shared<MeshSources>();
    auto made = std::make_shared<MeshGeometry>();
    sources->vertices.reserve(pieces.size() * 2 * ring);
    sources->normals.reserve(pieces.size() * 2 * ring);
    made->indices.reserve(pieces.size() * 6 * ring);
    for (const auto &[from, to] : pieces) {
        // Indices start at the piece's own first vertex: 0, then 24, as each piece adds two rings
        // of 12.
        const auto n = quint32(sources->vertices.size());
        interpolatedRing(from, sources->vertices, sources->normals);
        interpolatedRing(to, sources->vertices, sources->normals);
        for (quint32 k = 0; k < quint32(ring); ++k) {
            const quint32 k2 = (k + 1) % ring;
            made->indices.append({n + k, n + k2, n + k + ring, n + k2, n + k2 + ring, n + k + ring});
        }
    }
    made->sources = std::move(sources);
    return made;
}

void TubeMesh::interpolatedRing(double s, QList<QVector3D> &vertices, QList<QVector3D> &normals) const
{
    // At a whole point the weight is exactly 0 or 1, so the tip's ring falls on the body's and no
    // gap opens between them.
    const auto [i, t] = segmentAt(s);
    const QList<QVector3D> &v = m_sources->vertices;
    const QList<QVector3D> &n = m_sources->normals;
    for (int k = 0; k < ring; ++k) {
        const QVector3D &v0 = v[i * ring + k];
        const QVector3D &v1 = v[(i + 1) * ring + k];
        vertices.append(blend(v0, v1, t));
        // Blended normals are renormalised, so that lighting sees unit vectors
        // at a bend as well.
        const QVector3D &n0 = n[i * ring + k];
        const QVector3D &n1 = n[(i + 1) * ring + k];
        const QVector3D mixed = n0 * float(1 - t) + n1 * float(t);
        const float length = mixed.length();
        // Opposed normals can cancel out; the nearer end's normal is then used instead of dividing
        // by almost zero.
        normals.append(length > 1e-6f ? mixed / length : (t < 0.5 ? n0 : n1));
    }
}

// For arc lengths {0, 3, 7}, s = 5 gives segment 1 with weight 0.5, and s = 3 gives segment 0 with
// weight 1. Lengths past the end fall to the last segment and are clamped.
std::pair<int, double> TubeMesh::segmentAt(double s) const
{
    const int last = count() - 2; // the last segment
    // First segment i (of the first `last` ones) whose far end reaches s.
    const auto reach = std::lower_bound(m_arc.cbegin() + 1, m_arc.cbegin() + 1 + last, s);
    const int i = reach == m_arc.cbegin() + 1 + last ? std::max(last, 0) : int(reach - m_arc.cbegin()) - 1;
    const double span = m_arc[i + 1] - m_arc[i];
    // Repeated points make a segment of no length, which would divide by zero.
    if (!(span > 0))
        return {i, 0.0};
    const double t = (s - m_arc[i]) / span;
    return {i, std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0)};
}

} // namespace kolu
