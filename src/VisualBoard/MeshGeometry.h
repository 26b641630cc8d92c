#pragma once

#include "Sketch/Vec3.h"

#include <QList>
#include <QVector3D>

#include <memory>

namespace kolu {

// Vertex and normal arrays, one normal per vertex, shared by every geometry
// cut from the same mesh so the scene uploads them once.
struct MeshSources {
    QList<QVector3D> vertices;
    QList<QVector3D> normals;
};

// A triangle list over a set of sources: what one custom geometry shows.
// Geometries are handed out as shared constant objects; a caller tells an
// unchanged geometry by the pointer, not by comparing arrays.
struct MeshGeometry {
    std::shared_ptr<const MeshSources> sources;
    QList<quint32> indices; // three per triangle
};

using MeshGeometryPtr = std::shared_ptr<const MeshGeometry>;

namespace MeshMath {

// Like Vec3::normalized, but a vector whose length overflows a double still
// gets its direction instead of a zero or NaN vector.
[[nodiscard]] Vec3 unit(const Vec3 &v);
// Euclidean distance that does not overflow for coordinates beyond 1e154.
[[nodiscard]] double distance(const Vec3 &a, const Vec3 &b);
// Single precision for the GPU; coordinates beyond its range are pinned to the
// largest float so that they never become infinities (and NaNs once blended).
[[nodiscard]] QVector3D toFloat(const Vec3 &v);

} // namespace MeshMath
} // namespace kolu
