/*
 * Converts orbit angles to an eye point; zero angles give target + (0, 0, distance).
 */
#include "Sketch/Camera3D.h"

#include <cmath>

namespace kolu {

Vec3 Camera3D::position() const
{
    const Vec3 offset{std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
    return target + offset * distance;
}

} // namespace kolu
