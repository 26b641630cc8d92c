#pragma once

#include "Sketch/Vec3.h"

#include <QVector3D>

namespace kolu {

// Sketch space (x 0…160 to the right, y 0…100 downwards, z towards the viewer,
// sketch units) as scene space: the board centred on the origin, y up, one
// scene unit per ten sketch units.
namespace SketchScene {

inline constexpr double unit = 0.1; // scene units per sketch unit

[[nodiscard]] constexpr Vec3 point(const Vec3 &p)
{
    return {(p.x - 80) * unit, (50 - p.y) * unit, p.z * unit};
}
// Single precision for the nodes.
[[nodiscard]] QVector3D vector(const Vec3 &p);

} // namespace SketchScene
} // namespace kolu
