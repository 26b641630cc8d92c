#pragma once

namespace kolu {

// The fixed space every drawn answer lives in, in canvas units: x to the
// right, y downwards as in SVG path data, z towards the viewer. Nothing clamps
// a script's coordinates to it.
namespace SketchCanvas {
inline constexpr double width = 160;
inline constexpr double height = 100;
inline constexpr double depth = 50;
} // namespace SketchCanvas

} // namespace kolu
