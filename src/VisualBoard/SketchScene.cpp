/*
 * Converts sketch points to scene space in double precision, then to float.
 */
#include "VisualBoard/SketchScene.h"

#include "VisualBoard/MeshGeometry.h"

namespace kolu::SketchScene {

QVector3D vector(const Vec3 &p)
{
    return MeshMath::toFloat(point(p));
}

} // namespace kolu::SketchScene
