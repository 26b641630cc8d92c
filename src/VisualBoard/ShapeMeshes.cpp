/*
 * Builds triangle meshes for spheres, cones and filled outlines, flat or with depth. The shapes go
 * through Builder, which stores vertices with unit normals, turns triangles to face an outward
 * hint and returns shared geometry, or null when no triangle was kept. Outlines are first cut into
 * horizontal slabs by triangulate(), whose even-odd trapezoids become the face of a sheet or the
 * two faces of a slab. Slab walls come straight from the outline edges, with the same even-odd
 * rule deciding which way they face.
 */
#include "VisualBoard/ShapeMeshes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kolu::ShapeMeshes {
namespace {

struct Builder {
    MeshSources sources;
    QList<quint32> indices;

    quint32 vertex(const QVector3D &position, const QVector3D &normal)
    {
        sources.vertices.append(position);
        // Normalizing here lets callers pass a direction of any usable length, such as the cone's
        // slant.
        sources.normals.append(normal.normalized());
        return quint32(sources.vertices.size() - 1);
    }

    // Keeps the triangle's front towards `outward`; drops slivers without area.
    void triangle(quint32 a, quint32 b, quint32 c, const QVector3D &outward)
    {
        const QList<QVector3D> &v = sources.vertices;
        const QVector3D face = QVector3D::crossProduct(v[b] - v[a], v[c] - v[a]);
        // The cross product is twice the triangle's area long, so this drops areas below about
        // 5e-10. The vertices stay in the arrays, merely without an index.
        if (face.lengthSquared() < 1e-18f)
            return;
        if (QVector3D::dotProduct(face, outward) < 0)
            std::swap(b, c);
        indices << a << b << c;
    }

    // Moves both arrays out, so a builder serves for one mesh.
    MeshGeometryPtr finish()
    {
        if (indices.isEmpty())
            return nullptr;
        auto shared = std::make_shared<const MeshSources>(std::move(sources));
        return std::make_shared<const MeshGeometry>(MeshGeometry{std::move(shared), std::move(indices)});
    }
};

struct Edge {
    QPointF a;
    QPointF b;

    [[nodiscard]] double low() const { return std::min(a.y(), b.y()); }
    [[nodiscard]] double high() const { return std::max(a.y(), b.y()); }
    // Needs an edge that is not horizontal, as it divides by the height difference. From (0, 0) to
    // (4, 2), y = 1 gives x = 2.
    [[nodiscard]] double xAt(double y) const { return a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()); }
};

QList<Edge> edgesOf(const Outlines &outlines)
{
    QList<Edge> edges;
    for (const QList<QPointF> &outline : outlines) {
        for (qsizetype i = 0; i < outline.size(); ++i) {
            const QPointF a = outline[i];
            // The modulo joins the last point to the first. Coincident neighbours give no edge,
            // which keeps zero lengths out of the wall normals in slab().
            const QPointF b = outline[(i + 1) % outline.size()];
            if (a != b)
                edges.append({a, b});
        }
    }
    return edges;
}

// The crossing of two segments, if they cross at one point.
std::optional<double> crossingY(const Edge &p, const Edge &q)
{
    const QPointF r = p.b - p.a;
    const QPointF s = q.b - q.a;
    const double denom = r.x() * s.y() - r.y() * s.x();
    if (std::abs(denom) < 1e-15)
        return std::nullopt;
    // Solves p.a + t * r = q.a + u * s. For (0, 0)-(2, 2) and (0, 2)-(2, 0), denom is -8, t and u
    // are both 0.5 and the crossing lies at y = 1.
    const QPointF d = q.a - p.a;
    const double t = (d.x() * s.y() - d.y() * s.x()) / denom;
    const double u = (d.x() * r.y() - d.y() * r.x()) / denom;
    // Meetings at an end point are left out: that height is already a cut, being a vertex of one
    // of the edges.
    if (t <= 0 || t >= 1 || u <= 0 || u >= 1)
        return std::nullopt;
    return p.a.y() + t * r.y();
}

// Beyond this many edges the pairwise search for crossings is skipped: only a
// runaway script draws so much, and such outlines rarely cross themselves.
constexpr qsizetype crossingSearchLimit = 1500;

// Even-odd: a ray to the right crosses the edges an odd number of times.
bool inside(const QList<Edge> &edges, QPointF point)
{
    bool in = false;
    for (const Edge &e : edges) {
        // One end must be strictly above the point and the other not, so a vertex shared by two
        // edges is not counted twice as a ray passes through it. Horizontal edges fail this test,
        // so xAt() never divides by zero here.
        if ((e.a.y() > point.y()) != (e.b.y() > point.y()) && point.x() < e.xAt(point.y()))
            in = !in;
    }
    return in;
}

} // namespace

MeshGeometryPtr sphere(double radius, int segments)
{
    const int around = std::max(segments, 3);
    const int down = std::max(around / 2, 2);
    Builder b;
    QList<quint32> grid;
    for (int i = 0; i <= down; ++i) {
        const double theta = std::numbers::pi * i / down;
        // Runs to `around` inclusive, so the seam has two columns of vertices: 16 segments give 9
        // rows of 17.
        for (int j = 0; j <= around; ++j) {
            const double phi = 2 * std::numbers::pi * j / around;
            const QVector3D n(float(std::sin(theta) * std::cos(phi)), float(std::cos(theta)),
                              float(std::sin(theta) * std::sin(phi)));
            grid.append(b.vertex(n * float(radius), n));
        }
    }
    const auto at = [&](int i, int j) { return grid[i * (around + 1) + j]; };
    for (int i = 0; i < down; ++i) {
        for (int j = 0; j < around; ++j) {
            // The sum of two opposite corners points away from the origin, which is all the
            // outward hint needs.
            const QVector3D mid = b.sources.vertices[at(i, j)] + b.sources.vertices[at(i + 1, j + 1)];
            // At a pole two corners of one of these triangles coincide, and Builder drops it as a
            // sliver.
            b.triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1), mid);
            b.triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1), mid);
        }
    }
    return b.finish();
}

MeshGeometryPtr cone(double radius, double height, int segments)
{
    const int around = std::max(segments, 3);
    const float r = float(radius);
    const float h = float(height);
    Builder b;
    const quint32 centre = b.vertex({0, -h / 2, 0}, {0, -1, 0});
    for (int j = 0; j < around; ++j) {
        const double p0 = 2 * std::numbers::pi * j / around;
        const double p1 = 2 * std::numbers::pi * (j + 1) / around;
        const double pm = (p0 + p1) / 2;
        const auto rim = [&](double phi) {
            return QVector3D(float(std::cos(phi)) * r, -h / 2, float(std::sin(phi)) * r);
        };
        // The slant normal: the side leans in by radius over height.
        const auto slant = [&](double phi) { return QVector3D(float(std::cos(phi)) * h, r, float(std::sin(phi)) * h); };
        const quint32 a = b.vertex(rim(p0), slant(p0));
        const quint32 c = b.vertex(rim(p1), slant(p1));
        // The apex has no single normal, so each side triangle gets its own apex vertex with the
        // normal halfway between its rim corners.
        const quint32 apex = b.vertex({0, h / 2, 0}, slant(pm));
        b.triangle(a, c, apex, slant(pm));
        // The rim points are repeated for the base because a vertex holds one normal, and the base
        // faces straight down.
        const quint32 baseA = b.vertex(rim(p0), {0, -1, 0});
        const quint32 baseC = b.vertex(rim(p1), {0, -1, 0});
        b.triangle(centre, baseA, baseC, {0, -1, 0});
    }
    return b.finish();
}

bool inside(const Outlines &outlines, QPointF point)
{
    // Builds the edge list anew on each call; slab() tests many points, so it uses the overload
    // that takes edges.
    return inside(edgesOf(outlines), point);
}

QList<QPointF> triangulate(const Outlines &outlines)
{
    // Horizontal slabs between every vertex height and every crossing: inside
    // a slab no two edges cross, so the edges met left to right pair up into
    // trapezoids of the even-odd region.
    QList<Edge> edges = edgesOf(outlines);
    // Horizontal edges bound no trapezoid from the side and would make xAt() divide by zero.
    edges.removeIf([](const Edge &e) { return e.a.y() == e.b.y(); });
    QList<double> ys;
    for (const Edge &e : std::as_const(edges))
        ys << e.a.y() << e.b.y();
    if (edges.size() <= crossingSearchLimit) {
        for (qsizetype i = 0; i < edges.size(); ++i) {
            for (qsizetype j = i + 1; j < edges.size(); ++j) {
                if (const std::optional<double> y = crossingY(edges[i], edges[j]))
                    ys << *y;
            }
        }
    }
    std::sort(ys.begin(), ys.end());
    // Heights closer than 1e-12 merge into one cut, which avoids slabs of almost no thickness.
    ys.erase(std::unique(ys.begin(), ys.end(), [](double p, double q) { return q - p < 1e-12; }), ys.end());

    QList<QPointF> triangles;
    struct Crossing {
        double low, mid, high; // x at the slab's bottom, middle and top
    };
    QList<Crossing> active;
    for (qsizetype k = 0; k + 1 < ys.size(); ++k) {
        const double y0 = ys[k];
        const double y1 = ys[k + 1];
        const double ym = (y0 + y1) / 2;
        active.clear();
        for (const Edge &e : std::as_const(edges)) {
            // Edge ends are cuts themselves, so an edge met at the middle height spans the slab,
            // while one that merely touches its top or bottom is left out.
            if (e.low() <= ym && e.high() >= ym)
                active.append({e.xAt(y0), e.xAt(ym), e.xAt(y1)});
        }
        // Edges may share a point at the slab's top or bottom, so the order is taken at the
        // middle, where they are apart.
        std::sort(active.begin(), active.end(), [](const Crossing &p, const Crossing &q) { return p.mid < q.mid; });
        // Filled spans lie between crossings 0 and 1, 2 and 3, and so on. For a square from 0 to 4
        // with a hole from 1 to 3, the middle slab has x = 0, 1, 3, 4 and fills 0 to 1 and 3 to 4.
        for (qsizetype i = 0; i + 1 < active.size(); i += 2) {
            const Crossing &l = active[i];
            const Crossing &r = active[i + 1];
            // Where the two edges meet in a point, one of the two triangles has no area; it is
            // still returned, and Builder drops it later.
            triangles << QPointF(l.low, y0) << QPointF(r.low, y0) << QPointF(r.high, y1);
            triangles << QPointF(l.low, y0) << QPointF(r.high, y1) << QPointF(l.high, y1);
        }
    }
    return triangles;
}

MeshGeometryPtr sheet(const Outlines &outlines)
{
    const QList<QPointF> corners = triangulate(outlines);
    Builder b;
    const QVector3D up(0, 0, 1);
    for (qsizetype i = 0; i + 2 < corners.size(); i += 3) {
        const quint32 p = b.vertex(QVector3D(corners[i]), up);
        const quint32 q = b.vertex(QVector3D(corners[i + 1]), up);
        const quint32 r = b.vertex(QVector3D(corners[i + 2]), up);
        b.triangle(p, q, r, up);
    }
    return b.finish();
}

MeshGeometryPtr slab(const Outlines &outlines, double depth)
{
    const QList<QPointF> corners = triangulate(outlines);
    // Outlines without area still have edges, so without this return they would produce walls with
    // no faces.
    if (corners.isEmpty())
        return nullptr;
    const float half = float(depth / 2);
    Builder b;
    for (const float side : {1.0f, -1.0f}) {
        const QVector3D normal(0, 0, side);
        for (qsizetype i = 0; i + 2 < corners.size(); i += 3) {
            const auto at = [&](qsizetype k) { return QVector3D(float(corners[k].x()), float(corners[k].y()), side * half); };
            const quint32 p = b.vertex(at(i), normal);
            const quint32 q = b.vertex(at(i + 1), normal);
            const quint32 r = b.vertex(at(i + 2), normal);
            b.triangle(p, q, r, normal);
        }
    }
    const QList<Edge> edges = edgesOf(outlines);
    for (const Edge &e : edges) {
        const QPointF along = e.b - e.a;
        const double length = std::hypot(along.x(), along.y());
        // The edge direction turned clockwise by a right angle: an edge from (0, 0) to (4, 0)
        // gives (0, -1), which already points out of a counter-clockwise square.
        QPointF out(along.y() / length, -along.x() / length);
        // A wall faces away from the filled side, whichever way its outline runs.
        const QPointF mid = (e.a + e.b) / 2;
        if (inside(edges, mid + out * 1e-5))
            out = -out;
        const QVector3D normal(float(out.x()), float(out.y()), 0);
        // Each wall has four vertices of its own, so its flat normal is not shared with the
        // neighbouring walls or the faces.
        const quint32 a0 = b.vertex({float(e.a.x()), float(e.a.y()), -half}, normal);
        const quint32 b0 = b.vertex({float(e.b.x()), float(e.b.y()), -half}, normal);
        const quint32 b1 = b.vertex({float(e.b.x()), float(e.b.y()), half}, normal);
        const quint32 a1 = b.vertex({float(e.a.x()), float(e.a.y()), half}, normal);
        b.triangle(a0, b0, b1, normal);
        b.triangle(a0, b1, a1, normal);
    }
    return b.finish();
}

} // namespace kolu::ShapeMeshes
