#pragma once

#include "Sketch/Camera3D.h"
#include "Sketch/StrokeColor.h"

#include <QColor>
#include <QImage>
#include <QQuaternion>
#include <QVector3D>

namespace kolu {

struct SketchFit;

// The studio the sketch is shown in: the swaying camera every host shares
// (scene, labels, snapshot), the colours of the glow and the gradient images.
namespace SketchStudio {

inline constexpr double pitch = 0.1;          // radians above the board's plane
inline constexpr double fieldOfView = 28;     // degrees, vertical
inline constexpr double swayAmplitude = 0.07; // radians either side
inline constexpr double swayPeriod = 16;      // seconds for one full sway
inline constexpr double nearPlane = 0.05;
inline constexpr double farPlane = 400;

// The camera's yaw at a time on any continuous clock, seconds.
[[nodiscard]] double yaw(double time);
// The camera looking at the board's centre from the fit's distance.
[[nodiscard]] Camera3D camera(const SketchFit &fit, double time);

// A camera as a scene node: where it stands and the turn that points its
// -z axis at the target with +y up.
struct CameraPose {
    QVector3D position;
    QQuaternion rotation;
};
[[nodiscard]] CameraPose pose(const Camera3D &camera);

// A stroke colour as an opaque sRGB colour.
[[nodiscard]] QColor rgb(StrokeColor color);
// A colour's components converted to linear light, for emission.
[[nodiscard]] QVector3D linear(const QColor &color);
// A pen's glow: its colour 55 % of the way to white.
[[nodiscard]] QColor hot(StrokeColor color);
// The soft round flare around a pen, 128 × 128 pixels, made once per colour.
[[nodiscard]] QImage flare(StrokeColor color);

// The dark navy board gradient (8 × 256), behind a snapshot.
[[nodiscard]] const QImage &backgroundImage();

// The lighting environment: a bright sky over a dark floor, 64 × 32, as an
// equirectangular image in linear light (RGBA, 32-bit float), the sky on
// the top row. The tubes' sheen comes from it.
[[nodiscard]] const QImage &environmentImage();
// Its strength against the lights.
inline constexpr double environmentIntensity = 1.1;

} // namespace SketchStudio
} // namespace kolu
