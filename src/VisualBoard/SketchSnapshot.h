#pragma once

#include "Sketch/SketchFrame.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>

namespace kolu {

// What lies behind an exported picture of a sketch.
enum class SnapshotBackdrop {
    Board,       // the dark navy board of the live stage
    Transparent, // nothing
    Wallpaper,   // a light-to-dark diagonal gradient
};

// A sketch frame as a picture: the 3D scene, rendered by the host at a fixed
// moment of the camera sway, over a backdrop, with the overlay on top.
namespace SketchSnapshot {

inline constexpr double time = 4; // seconds on the sway clock: the camera at +0.07 rad
inline constexpr double scale = 2; // pixels per point

// The picture of `size` points (scale × size pixels) from the scene image of
// the frame (any size; it is stretched over the whole picture). Null for an
// empty size.
[[nodiscard]] QImage compose(const QImage &scene, const SketchFrame &frame, QSizeF size, SnapshotBackdrop backdrop);
// PNG bytes of a picture; empty when encoding fails.
[[nodiscard]] QByteArray png(const QImage &picture);

} // namespace SketchSnapshot
} // namespace kolu
