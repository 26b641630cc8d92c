/*
 * Turns a point in space into view coordinates by splitting its offset from the eye along the
 * camera's axes and dividing by depth.
 */
#include "Sketch/StageProjection.h"

#include <cmath>
#include <numbers>

namespace kolu {

StageProjection::Basis StageProjection::basis() const
{
    const Vec3 forward = (camera.target - camera.position()).normalized();
    Vec3 right = forward.cross(Vec3::up);
    if (right.length() < 1e-6)
        right = {1, 0, 0};
    right = right.normalized();
    return {right, right.cross(forward), forward};
}

std::optional<Vec2> StageProjection::project(const Vec3 &point) const
{
    const Basis b = basis();
    const Vec3 rel = point - camera.position();
    const double depth = rel.dot(b.forward);
    // Written as a negated test so that a NaN depth is refused too.
    if (!(depth > 1e-4))
        return std::nullopt;
    // The fov is in degrees and this is the tangent of its half: 90 gives t = 1.
    const double t = std::tan(camera.fov * std::numbers::pi / 360);
    const double x = aspect * ((rel.dot(b.right)) / (depth * t * aspect) + 1) / 2;
    const double y = (1 - rel.dot(b.up) / (depth * t)) / 2;
    return Vec2{x, y};
}

} // namespace kolu
