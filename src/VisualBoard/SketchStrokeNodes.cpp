/*
 * Turns one stroke into a list of drawable nodes and brings them to each state of its drawing. The
 * constructor builds what depends on the stroke alone: tube meshes, arrowhead, solid or fill.
 * apply then takes the drawn ranges through dashing, shortening for the arrowhead and conversion
 * to each polyline, and sets geometry, caps, visibility and scale from the result. Nodes are
 * referred to by their index in m_nodes, which only grows, so an index stays valid for the life of
 * the group.
 */
#include "VisualBoard/SketchStrokeNodes.h"

#include "VisualBoard/SketchScene.h"
#include "VisualBoard/ShapeMeshes.h"

#include <QPointF>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace kolu {
namespace {

// Atomic, so groups built on different threads still get different serials.
std::atomic<quint64> nextSerial{1};

QList<Vec3> toScene(const QList<Vec3> &points)
{
    QList<Vec3> out;
    out.reserve(points.size());
    for (const Vec3 &p : points)
        out.append(SketchScene::point(p));
    return out;
}

// Outlines are flat and lose their z; the constructor gives it back as the node's position, using
// meanZ.
ShapeMeshes::Outlines outlines(const QList<StrokePath> &paths)
{
    ShapeMeshes::Outlines out;
    for (const StrokePath &path : paths) {
        QList<QPointF> outline;
        for (const Vec3 &p : path.points) {
            const Vec3 s = SketchScene::point(p);
            outline.append({s.x, s.y});
        }
        out.append(outline);
    }
    return out;
}

double meanZ(const QList<StrokePath> &paths)
{
    double sum = 0;
    qsizetype count = 0;
    for (const StrokePath &path : paths) {
        for (const Vec3 &p : path.points) {
            sum += p.z;
            ++count;
        }
    }
    return count == 0 ? 0 : sum / double(count);
}

QVector3D toFloat(const Vec3 &v)
{
    return MeshMath::toFloat(v);
}

// Fractions come out of divisions and may miss 0 or 1 slightly; beyond these bounds they count as
// the stroke's ends.
constexpr double lowEnd = 1e-6;
constexpr double highEnd = 0.999999;

} // namespace

double SketchStrokeNodes::fillAlpha(double extent)
{
    // Small shapes read as solid patches; large ones only tint the board.
    const double l = (extent - 6) / 24;
    // An extent of 6 or less gives 0.85, 18 gives 0.465, and 30 or more gives 0.08.
    return l <= 0 ? 0.85 : 0.85 - 0.77 * std::min(l, 1.0);
}

SketchStrokeNodes::SketchStrokeNodes(const Stroke &stroke)
    : m_stroke(stroke)
    , m_paths(stroke)
    , m_corners(m_paths.corners())
    , m_serial(nextSerial++)
{
    const double w = std::max(stroke.width, 0.6);
    m_radius = w * 0.5;
    const double tube = tubeRadius();
    const double halo = haloRadius();
    m_cap = ShapeMeshes::sphere(tube, 16);
    m_haloCap = ShapeMeshes::sphere(halo, 16);

    for (qsizetype i = 0; i < m_paths.polylines.size(); ++i) {
        const QList<Vec3> points = toScene(m_paths.polylines[i]);
        const bool closed = m_paths.closed.value(i);
        m_meshes.push_back({std::make_unique<TubeMesh>(points, tube, closed),
                            std::make_unique<TubeMesh>(points, halo, closed)});
        // One entry per polyline, in step with m_meshes and m_corners; apply uses the same index
        // for all of them. The nodes have no geometry until then.
        Tube nodes{};
        nodes.haloBody = addNode(SketchMaterial::Halo);
        nodes.haloTip = addNode(SketchMaterial::Halo);
        nodes.body = addNode(SketchMaterial::Tube);
        nodes.tip = addNode(SketchMaterial::Tube);
        m_tubeNodes.append(nodes);
    }

    if (stroke.arrow && !m_paths.polylines.isEmpty() && m_paths.polylines.last().size() >= 2) {
        const double h = m_radius;
        // A width of 2 gives h = 1 and c = 2.4, so the cone is 0.528 scene units long. The outer
        // limit keeps the head of a thin stroke in proportion: a width of 0.6 gives 0.96, not 2.4.
        const double c = std::min(3.2 * h, std::max(2.4, 1.8 * h));
        m_arrowLength = c * 2.2 * SketchScene::unit;
        const int index = addNode(SketchMaterial::Tube, ShapeMeshes::cone(c * SketchScene::unit, m_arrowLength, 24));
        const SketchPaths::Location end = m_paths.locate(1);
        // Sketch y runs down and scene y up, so the direction is mirrored as the points are.
        const Vec3 direction{end.tangent.x, -end.tangent.y, end.tangent.z};
        SketchNode &node = m_nodes[index];
        node.rotation = QQuaternion::rotationTo(QVector3D(0, 1, 0), toFloat(direction).normalized());
        // The cone is centred on its middle: pull it back so the apex sits on the end.
        node.position = toFloat(SketchScene::point(end.point) - direction * (m_arrowLength / 2));
        m_arrow = index;
    }

    QList<StrokePath> closedPaths;
    for (const StrokePath &path : stroke.paths) {
        // Fewer than three points enclose no area to fill or extrude.
        if (path.closed && path.points.size() >= 3)
            closedPaths.append(path);
    }

    switch (stroke.solid.kind) {
    case StrokeSolid::Kind::Lathe:
        if (!m_paths.polylines.isEmpty()) {
            const QList<Vec3> profile = toScene(m_paths.polylines.first());
            m_lathe = std::make_unique<LatheMesh>(profile, LatheMesh::axis(profile));
            m_solid = addNode(SketchMaterial::Solid);
        }
        break;
    case StrokeSolid::Kind::Extrude:
        if (!closedPaths.isEmpty()) {
            const double depth = std::max(stroke.solid.depth, 0.5) * SketchScene::unit;
            m_solid = addNode(SketchMaterial::Solid, ShapeMeshes::slab(outlines(closedPaths), depth));
            m_nodes[*m_solid].position = QVector3D(0, 0, float(meanZ(closedPaths) * SketchScene::unit));
        }
        break;
    case StrokeSolid::Kind::None:
        break;
    }

    if (stroke.fill && !m_solid && !closedPaths.isEmpty()) {
        m_fill = addNode(SketchMaterial::Fill, ShapeMeshes::sheet(outlines(closedPaths)));
        // Slightly behind the outline, as z points towards the viewer, so the sheet does not cut
        // through the tube.
        m_nodes[*m_fill].position = QVector3D(0, 0, float(meanZ(closedPaths) * SketchScene::unit - 0.02));
        double minX = std::numeric_limits<double>::infinity(), maxX = -minX, minY = minX, maxY = -minX;
        for (const StrokePath &path : std::as_const(closedPaths)) {
            for (const Vec3 &p : path.points) {
                minX = std::min(minX, p.x);
                maxX = std::max(maxX, p.x);
                minY = std::min(minY, p.y);
                maxY = std::max(maxY, p.y);
            }
        }
        m_fillOpacity = fillAlpha(std::max(maxX - minX, maxY - minY));
        m_nodes[*m_fill].opacity = float(m_fillOpacity);
        m_nodes[*m_fill].visible = false;
    }
}

// Returns an index because a reference into m_nodes may dangle once another node is appended.
int SketchStrokeNodes::addNode(SketchMaterial material, MeshGeometryPtr geometry)
{
    SketchNode node;
    node.material = material;
    node.color = m_stroke.color;
    node.geometry = std::move(geometry);
    m_nodes.append(std::move(node));
    return int(m_nodes.size() - 1);
}

// Caps form a pool that grows on demand and is reused from frame to frame. The index may be at
// most the pool's size, so callers count up from 0. The halo is added right after its cap, which
// is why its node is found at the cap's index plus 1.
void SketchStrokeNodes::placeCap(int index, const QVector3D &position)
{
    if (index == m_caps.size()) {
        m_caps.append(addNode(SketchMaterial::Cap, m_cap));
        addNode(SketchMaterial::Halo, m_haloCap);
    }
    for (const int node : {m_caps[index], m_caps[index] + 1}) {
        m_nodes[node].visible = true;
        m_nodes[node].position = position;
    }
}

QList<QVector3D> SketchStrokeNodes::shownCaps() const
{
    QList<QVector3D> out;
    for (int i = 0; i < m_shownCaps; ++i)
        out.append(m_nodes[m_caps[i]].position);
    return out;
}

void SketchStrokeNodes::apply(const StrokeState &state)
{
    QList<ClosedRange> ranges = state.drawn;
    if (m_stroke.dashed)
        ranges = m_paths.dashes(ranges, dashOn(m_stroke.width), dashOff(m_stroke.width));

    // Judged by the drawn state before dashing, so a dashed shape can be complete and show its
    // fill.
    const bool complete = state.drawn.size() == 1 && state.drawn.first().lower <= lowEnd
                          && state.drawn.first().upper >= highEnd;
    const double progress = state.drawn.isEmpty() ? 0 : state.drawn.last().upper;

    // The tube stops short of the end where the arrowhead takes over.
    if (m_arrow && m_paths.length > 0) {
        // With an arrowhead of 5.28 sketch units on a stroke of 100, the tube ends at 1 − 0.6 ×
        // 0.0528 ≈ 0.968. On a stroke shorter than about 3.2 the limit is negative and only the
        // arrowhead is left.
        const double limit = 1 - 0.6 * (m_arrowLength / SketchScene::unit) / m_paths.length;
        QList<ClosedRange> kept;
        for (ClosedRange r : std::as_const(ranges)) {
            if (r.lower >= limit)
                continue;
            r.upper = std::min(r.upper, limit);
            kept.append(r);
        }
        ranges = kept;
    }

    const QList<QList<ClosedRange>> local = m_paths.local(ranges);
    int cap = 0;
    for (qsizetype i = 0; i < local.size() && i < qsizetype(m_meshes.size()); ++i) {
        const QList<ClosedRange> &r = local[i];
        Meshes &meshes = m_meshes[size_t(i)];
        const bool closed = m_paths.closed.value(i);
        // Where a closed polyline is drawn at both its start and its end, the two ends meet and
        // need no round caps; gaps in between still get theirs.
        const bool loop = closed && !r.isEmpty() && r.first().lower <= lowEnd && r.last().upper >= highEnd;

        QList<double> capsAt;
        for (const ClosedRange &range : r) {
            for (const double end : {range.lower, range.upper}) {
                if (!(loop && (end <= lowEnd || end >= highEnd)))
                    capsAt.append(end);
            }
        }
        for (const double c : m_corners.value(i)) {
            // A corner gets a cap only when drawn on both sides. The seam at 0 cannot lie strictly
            // inside a range, so it depends on loop instead.
            const bool within = std::any_of(r.cbegin(), r.cend(),
                                            [c](const ClosedRange &range) { return range.lower < c && c < range.upper; });
            if ((loop && c == 0) || within)
                capsAt.append(c);
        }
        for (const double f : std::as_const(capsAt))
            placeCap(cap++, toFloat(meshes.mesh->point(f)));

        // Assigned even when r is empty, so no piece of an earlier frame stays behind.
        const TubeMesh::Drawn body = meshes.mesh->geometry(r);
        const TubeMesh::Drawn halo = meshes.halo->geometry(r);
        const Tube &t = m_tubeNodes[i];
        m_nodes[t.body].geometry = body.body;
        m_nodes[t.tip].geometry = body.tip;
        m_nodes[t.haloBody].geometry = halo.body;
        m_nodes[t.haloTip].geometry = halo.tip;
    }
    // Caps left over from a frame that needed more are hidden and kept for reuse.
    for (int i = cap; i < m_caps.size(); ++i) {
        m_nodes[m_caps[i]].visible = false;
        m_nodes[m_caps[i] + 1].visible = false;
    }
    m_shownCaps = cap;

    if (m_arrow && m_paths.length > 0) {
        // For the same arrowhead and stroke the window is 0.0792, so the head grows from progress
        // 0.9208 to 1 and is half size at 0.9604. The cap of 0.12 keeps a short stroke's head from
        // appearing too early.
        const double window = std::min(1.5 * (m_arrowLength / SketchScene::unit) / m_paths.length, 0.12);
        const double growth = std::clamp((progress - (1 - window)) / window, 0.0, 1.0);
        SketchNode &arrow = m_nodes[*m_arrow];
        arrow.visible = growth > 0.01;
        // A scale of zero would make the node's transform singular.
        const float s = float(std::max(growth, 0.001));
        arrow.scale = QVector3D(s, s, s);
    }

    const double o = std::clamp(state.solid, 0.0, 1.0);
    if (m_fill)
        m_nodes[*m_fill].visible = complete;
    if (m_solid) {
        SketchNode &solid = m_nodes[*m_solid];
        solid.visible = o > 0.005;
        // Growth starts fast and eases out: o = 0.5 already gives 0.875. A lathe is rebuilt at
        // that growth, while a slab is only stretched in depth. Opacity is full from o = 0.4.
        const double g = 1 - std::pow(1 - o, 3);
        if (m_lathe)
            solid.geometry = m_lathe->geometry(g);
        else
            solid.scale = QVector3D(1, 1, float(std::max(g, 0.001)));
        solid.opacity = float(std::min(o * 2.5, 1.0));
    }
}

} // namespace kolu
