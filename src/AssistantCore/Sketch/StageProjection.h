#pragma once

#include "Sketch/Camera3D.h"
#include "Sketch/Vec3.h"

#include <optional>

namespace kolu {

// Projects sketch points onto a view. View coordinates are in view heights:
// x from 0 at the left edge to `aspect` at the right, y from 0 at the top to 1
// at the bottom; multiply both by the view's height for points.
struct StageProjection {
    struct Basis {
        Vec3 right;
        Vec3 up;
        Vec3 forward;
    };

    Camera3D camera;
    double aspect = 1; // view width / view height

    // The camera's orthonormal frame; looking straight up or down, right is +x.
    [[nodiscard]] Basis basis() const;
    // Nothing for a point at, behind or too close in front of the eye.
    [[nodiscard]] std::optional<Vec2> project(const Vec3 &point) const;
};

} // namespace kolu
