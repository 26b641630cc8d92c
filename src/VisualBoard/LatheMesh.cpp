#include "VisualBoard/LatheMesh.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kolu {

LatheMesh::LatheMesh(const QList<Vec3> &profile, double axis)
    : m_rows(int(profile.size()))
{
    double zc = 0;
    for (const Vec3 &p : profile)
        zc += p.z;
    zc /= double(std::max<qsizetype>(profile.size(), 1));

    // The profile's tangent in the xy plane, central where it can be. A
    // tangent without extent there (repeated points, a profile along z) takes
    // the vertical, so the normal still points away from the axis.
    QList<Vec3> tangents;
    tangents.reserve(m_rows);
    for (int j = 0; j < m_rows; ++j) {
        const Vec3 d = profile[std::min(j + 1, m_rows - 1)] - profile[std::max(j - 1, 0)];
        const Vec3 t = MeshMath::unit({d.x, d.y, 0});
        tangents.append(t.z == 0 ? t : Vec3::up); // z only from the no-direction fallback
    }

    // Turning the profile winds its quads one way on the right of the axis and
    // the other way on its left; the left ones are reversed so that every
    // front face lies on the side its normals point to.
    m_mirrored.reserve(std::max(m_rows - 1, 0));
    for (int j = 0; j + 1 < m_rows; ++j)
        m_mirrored.append(profile[j].x + profile[j + 1].x < 2 * axis);

    auto sources = std::make_shared<MeshSources>();
    const qsizetype total = qsizetype(columns + 1) * m_rows;
    sources->vertices.reserve(total);
    sources->normals.reserve(total);
    for (int i = 0; i <= columns; ++i) {
        const double theta = i * 2 * std::numbers::pi / columns;
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        for (int j = 0; j < m_rows; ++j) {
            const Vec3 &p = profile[j];
            const double d = p.x - axis;
            sources->vertices.append(MeshMath::toFloat({axis + c * d, p.y, zc + s * d}));
            const Vec3 &t = tangents[j];
            sources->normals.append(MeshMath::toFloat({c * t.y, -t.x, s * t.y}));
        }
    }
    m_sources = std::move(sources);
}

double LatheMesh::axis(const QList<Vec3> &profile)
{
    if (profile.isEmpty())
        return 0;
    double lo = profile.first().x;
    double hi = lo;
    for (const Vec3 &p : profile) {
        lo = std::min(lo, p.x);
        hi = std::max(hi, p.x);
    }
    const double mid = (profile.first().x + profile.last().x) / 2;
    return std::abs(hi - mid) >= std::abs(mid - lo) ? lo : hi;
}

MeshGeometryPtr LatheMesh::geometry(double sweep)
{
    const double clamped = std::isnan(sweep) ? 0 : std::clamp(sweep, 0.0, 1.0);
    const int n = int(std::round(clamped * columns));
    if (n < 1 || m_rows < 2)
        return {};
    if (const auto hit = m_cache.find(n); hit != m_cache.end())
        return hit->second;

    auto made = std::make_shared<MeshGeometry>();
    made->sources = m_sources;
    made->indices.reserve(qsizetype(n) * (m_rows - 1) * 6);
    const auto rows = quint32(m_rows);
    for (quint32 i = 0; i < quint32(n); ++i) {
        for (quint32 j = 0; j + 1 < rows; ++j) {
            const quint32 a = i * rows + j;
            const quint32 b = (i + 1) * rows + j;
            if (m_mirrored[j])
                made->indices.append({a, b, a + 1, b, b + 1, a + 1});
            else
                made->indices.append({a, a + 1, b, b, a + 1, b + 1});
        }
    }
    MeshGeometryPtr geometry = std::move(made);
    m_cache.emplace(n, geometry);
    return geometry;
}

} // namespace kolu
