#pragma once

namespace kolu {

// How far the sketch camera stands from the board so that the whole board,
// including its front and back depth, stays inside a view of the given
// aspect ratio (width over height) at every angle of the camera's sway.
struct SketchFit {
    static constexpr double minimumAspect = 0.2;
    static constexpr double farthest = 400; // scene units; nothing nearer fits below the minimum aspect

    double aspect = 1.6; // clamped to at least minimumAspect
    double distance = 0; // scene units from the camera to its target

    SketchFit() : SketchFit(1.6) {}
    explicit SketchFit(double aspect);

    // Whether the board fits at that distance.
    [[nodiscard]] static bool fits(double aspect, double distance);

    bool operator==(const SketchFit &) const = default;
};

} // namespace kolu
