/*
 * Supplies the look of the sketch: camera motion, pen colours and gradient images. A time goes
 * through yaw() into camera(), whose result pose() turns into a scene node's position and
 * rotation. Pen colours come from sceneColor() by way of rgb() and hot(), and flare() paints with
 * both. The images are built on first request and kept for the life of the process.
 */
#include "VisualBoard/SketchStudio.h"

#include "VisualBoard/SketchFit.h"

#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace kolu::SketchStudio {
namespace {

QImage verticalGradient(QSize size, const QColor &top, const QColor &bottom)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 0, size.height());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(image.rect(), gradient);
    return image;
}

float toLinear(float c)
{
    // The sRGB curve: a straight line near black and a power above it, so 0.5 becomes about 0.214.
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

} // namespace

double yaw(double time)
{
    // Starts centred at time 0, reaches +0.07 at 4 s, passes the centre at 8 s and reaches -0.07
    // at 12 s.
    return swayAmplitude * std::sin(2 * std::numbers::pi * time / swayPeriod);
}

Camera3D camera(const SketchFit &fit, double time)
{
    return Camera3D{Vec3::zero, fit.distance, yaw(time), pitch, fieldOfView};
}

CameraPose pose(const Camera3D &camera)
{
    const Vec3 eye = camera.position();
    const Vec3 back = eye - camera.target; // the camera looks down its own -z
    const QVector3D position(float(eye.x), float(eye.y), float(eye.z));
    const QVector3D direction(float(back.x), float(back.y), float(back.z));
    // fromDirection() turns +z onto the given direction, so passing target-to-eye leaves -z facing
    // the target.
    return {position, QQuaternion::fromDirection(direction.normalized(), QVector3D(0, 1, 0))};
}

QColor rgb(StrokeColor color)
{
    const SceneColor c = sceneColor(color);
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue));
}

QVector3D linear(const QColor &color)
{
    return {toLinear(color.redF()), toLinear(color.greenF()), toLinear(color.blueF())};
}

QColor hot(StrokeColor color)
{
    const SceneColor c = sceneColor(color);
    // Moves a component 55 % of its remaining way to 1: 0.2 becomes 0.64, and 1 stays 1.
    const auto blend = [](double v) { return float(v + (1 - v) * 0.55); };
    return QColor::fromRgbF(blend(c.red), blend(c.green), blend(c.blue));
}

QImage flare(StrokeColor color)
{
    static QHash<int, QImage> cache; // main thread only
    if (const auto found = cache.constFind(int(color)); found != cache.cend())
        return *found;
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const auto withAlpha = [](QColor c, double alpha) {
        c.setAlphaF(float(alpha));
        return c;
    };
    const QColor base = rgb(color);
    // The radius reaches the middle of each edge; the corners beyond it take the last stop, which
    // is fully transparent, so no square outline shows.
    QRadialGradient gradient(64, 64, 64);
    gradient.setColorAt(0, withAlpha(hot(color), 0.9));
    gradient.setColorAt(0.12, withAlpha(base, 0.5));
    gradient.setColorAt(0.4, withAlpha(base, 0.14));
    gradient.setColorAt(1, withAlpha(base, 0));
    QPainter painter(&image);
    painter.fillRect(image.rect(), gradient);
    // Painting has to end before the image is copied into the cache, as QImage makes a deep copy
    // while a painter is active on it.
    painter.end();
    cache.insert(int(color), image);
    return image;
}

const QImage &backgroundImage()
{
    static const QImage image = verticalGradient({8, 256}, QColor::fromRgbF(0.035f, 0.05f, 0.1f),
                                                 QColor::fromRgbF(0.07f, 0.09f, 0.17f));
    return image;
}

const QImage &environmentImage()
{
    static const QImage image = [] {
        // Blended in sRGB, as gradients are drawn, then taken to linear light.
        const QImage srgb = verticalGradient({64, 32}, QColor::fromRgbF(0.75f, 0.8f, 0.95f),
                                             QColor::fromRgbF(0.05f, 0.06f, 0.1f));
        // Float channels keep the small differences between dark linear values that 8 bits would
        // merge.
        QImage out(srgb.size(), QImage::Format_RGBA32FPx4);
        for (int y = 0; y < out.height(); ++y) {
            // The gradient's format stores one QRgb per pixel, and as both colours are opaque,
            // premultiplying has not changed them.
            const auto *from = reinterpret_cast<const QRgb *>(srgb.constScanLine(y));
            auto *to = reinterpret_cast<float *>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x) {
                const QVector3D c = linear(QColor::fromRgb(from[x]));
                to[4 * x] = c.x();
                to[4 * x + 1] = c.y();
                to[4 * x + 2] = c.z();
                to[4 * x + 3] = 1;
            }
        }
        return out;
    }();
    return image;
}

} // namespace kolu::SketchStudio
