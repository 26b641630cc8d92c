#pragma once

#include "Sketch/Vec3.h"

namespace kolu {

// An orbit camera looking at a sketch.
struct Camera3D {
    Vec3 target;
    double distance = 0; // from the target to the eye
    double yaw = 0;      // radians about the vertical axis; 0 puts the eye on the +z side
    double pitch = 0;    // radians of elevation above the target's horizontal plane
    double fov = 0;      // vertical field of view in degrees

    // The eye: target + distance · (sin yaw · cos pitch, sin pitch, cos yaw · cos pitch).
    [[nodiscard]] Vec3 position() const;

    bool operator==(const Camera3D &) const = default;
};

} // namespace kolu
