#pragma once

#include "VisualBoard/MeshGeometry.h"

#include <QList>
#include <QPointF>

namespace kolu {

// The simple solids of a sketch, in scene units, with counter-clockwise
// front faces and one normal per vertex.
namespace ShapeMeshes {

// A UV sphere about the origin: `segments` around, half as many from pole to pole.
[[nodiscard]] MeshGeometryPtr sphere(double radius, int segments);
// A cone along +y, centred on the origin: the base of `radius` at -height/2,
// the apex at +height/2, closed by its base.
[[nodiscard]] MeshGeometryPtr cone(double radius, double height, int segments);

// Outlines in the xy plane; each closes back on its first point. Overlaps
// follow the even-odd rule: a region inside two outlines is a hole.
using Outlines = QList<QList<QPointF>>;

// The filled region as a flat sheet at z = 0 facing +z; none when it has no area.
[[nodiscard]] MeshGeometryPtr sheet(const Outlines &outlines);
// The filled region pushed into a slab from z = -depth/2 to +depth/2, with
// walls along every outline; none when it has no area.
[[nodiscard]] MeshGeometryPtr slab(const Outlines &outlines, double depth);

// Whether a point lies in the filled region (even-odd).
[[nodiscard]] bool inside(const Outlines &outlines, QPointF point);
// The region's triangles as corner triples, counter-clockwise seen from +z.
[[nodiscard]] QList<QPointF> triangulate(const Outlines &outlines);

} // namespace ShapeMeshes
} // namespace kolu
