#include "VisualBoard/SketchFit.h"

#include "Sketch/StageProjection.h"
#include "VisualBoard/SketchStudio.h"

#include <array>

namespace kolu {

SketchFit::SketchFit(double requested)
    : aspect(requested > minimumAspect ? requested : minimumAspect)
{
    // Fitting is monotonic in the distance, so halving the bracket finds the
    // nearest distance that fits; a fixed count keeps the cost fixed.
    double hi = farthest;
    double lo = 1;
    for (int i = 0; i < 50; ++i) {
        const double mid = (hi + lo) * 0.5;
        if (fits(aspect, mid))
            hi = mid;
        else
            lo = mid;
    }
    distance = hi;
}

bool SketchFit::fits(double aspect, double distance)
{
    // The sway's extremes and midpoints, and the board's corners at the
    // front, middle and back of its depth.
    constexpr std::array<double, 5> yaws{-0.07, -0.035, 0, 0.035, 0.07};
    constexpr std::array<double, 2> edges{-8, 8};
    constexpr std::array<double, 2> heights{5, -5};
    constexpr std::array<double, 3> depths{-1.5, 0, 1.5};
    constexpr double margin = 0.062;
    for (const double yaw : yaws) {
        const StageProjection projection{
            Camera3D{Vec3::zero, distance, yaw, SketchStudio::pitch, SketchStudio::fieldOfView}, aspect};
        for (const double x : edges) {
            for (const double y : heights) {
                for (const double z : depths) {
                    const std::optional<Vec2> p = projection.project({x, y, z});
                    if (!p || p->x < margin || p->x > aspect - margin || p->y < margin || p->y > 1 - margin)
                        return false;
                }
            }
        }
    }
    return true;
}

} // namespace kolu
