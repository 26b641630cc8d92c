#pragma once

#include "Sketch/Vec3.h"
#include "VisualBoard/MeshGeometry.h"

#include <QList>

#include <map>

namespace kolu {

// A profile turned about a vertical axis, in scene units, shown swept over
// part of a turn so that a lathed solid grows around its axis. The surface
// sweeps in whole steps of 1/64 turn from angle 0, where the vertices lie on
// the profile itself; each step's geometry is built once and kept.
class LatheMesh
{
public:
    // `axis` is the x of the vertical axis; it passes through the profile's mean z.
    LatheMesh(const QList<Vec3> &profile, double axis);

    // The axis a profile is meant to turn about: the extreme x on the side of
    // its two ends, as a profile is drawn as one side of the object with its
    // bulge away from the axis.
    [[nodiscard]] static double axis(const QList<Vec3> &profile);

    // The surface over `sweep` (0…1) of a full turn; none below half a step or
    // for a profile of fewer than two points. The same step gives the same object.
    [[nodiscard]] MeshGeometryPtr geometry(double sweep);

    static constexpr int columns = 64;

    [[nodiscard]] int rows() const { return m_rows; }
    [[nodiscard]] const std::shared_ptr<const MeshSources> &sources() const { return m_sources; }

private:
    int m_rows = 0;
    // columns + 1 rings of m_rows vertices, ring i at i/columns of a turn; the
    // last ring repeats the first so the seam closes with vertices of its own.
    // Vertex index = ring × rows + profile point.
    std::shared_ptr<const MeshSources> m_sources;
    QList<bool> m_mirrored; // per quad row: the profile runs left of the axis there
    std::map<int, MeshGeometryPtr> m_cache; // by swept columns
};

} // namespace kolu
