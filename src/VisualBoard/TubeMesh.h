#pragma once

#include "Sketch/SketchFrame.h"
#include "Sketch/Vec3.h"
#include "VisualBoard/MeshGeometry.h"

#include <QHash>
#include <QList>

#include <utility>

namespace kolu {

// The glowing tube of one polyline, in scene units. Its rings are swept once,
// with rotation-minimising frames; afterwards it hands out the geometry of any
// drawn stretches of the polyline. Whole segments inside a stretch form the
// body, which shares the mesh's sources and is cached by its segment list, so
// a body that did not change between frames is the same object. The partial
// segments at the stretch ends form the tip, rebuilt on every call.
class TubeMesh
{
public:
    struct Drawn {
        MeshGeometryPtr body; // none without a whole segment
        MeshGeometryPtr tip;  // none without a partial one
    };

    // `closesLoop`: the last point repeats the first, so the rings are made
    // to meet at the seam (only with more than three points). Fewer than two
    // points make a 0.001 long tube along +x.
    TubeMesh(const QList<Vec3> &points, double radius, bool closesLoop);

    // `ranges` are fractions of this polyline's length; outside 0…1 they are
    // clamped, and stretches shorter than a millionth of the length vanish.
    [[nodiscard]] Drawn geometry(const QList<ClosedRange> &ranges);
    // The point at a fraction (clamped to 0…1) of the length.
    [[nodiscard]] Vec3 point(double fraction) const;

    static constexpr int ring = 12;          // vertices per ring
    static constexpr qsizetype cacheLimit = 256; // bodies kept before the cache starts over

    [[nodiscard]] int count() const { return int(m_points.size()); }
    [[nodiscard]] const QList<Vec3> &points() const { return m_points; }
    // Ring vertices point after point: vertex k of point j at ring × j + k.
    [[nodiscard]] const std::shared_ptr<const MeshSources> &sources() const { return m_sources; }
    [[nodiscard]] qsizetype cachedBodies() const { return m_cache.size(); }

private:
    using Piece = std::pair<double, double>; // arc lengths

    [[nodiscard]] MeshGeometryPtr body(const QList<int> &segments);
    [[nodiscard]] MeshGeometryPtr tip(const QList<Piece> &pieces) const;
    // Appends the ring at arc length s, blended between its segment's ends.
    void interpolatedRing(double s, QList<QVector3D> &vertices, QList<QVector3D> &normals) const;
    // The segment holding arc length s and the weight of its far end.
    [[nodiscard]] std::pair<int, double> segmentAt(double s) const;

    QList<Vec3> m_points;
    QList<double> m_arc;
    std::shared_ptr<const MeshSources> m_sources;
    QHash<QList<int>, MeshGeometryPtr> m_cache; // bodies by segment list (first, last, ...)
};

} // namespace kolu
