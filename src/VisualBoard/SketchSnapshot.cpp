/*
 * Layers a backdrop, the host's scene image and the flat overlay into one picture, and encodes
 * pictures as PNG. The first two layers are drawn in pixels, the overlay in points after the
 * painter is scaled. The overlay matches the scene only if the host rendered it with the same
 * aspect ratio and sway time.
 */
#include "VisualBoard/SketchSnapshot.h"

#include "VisualBoard/SketchFit.h"
#include "VisualBoard/SketchOverlay.h"
#include "VisualBoard/SketchStudio.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kolu::SketchSnapshot {
namespace {

// The glow adds light where the scene drew nothing, so a rendered pixel may
// carry more colour than its alpha allows; blending such a pixel wraps
// around. Light is kept by making the pixel as opaque as its brightest channel.
QImage asLight(const QImage &scene)
{
    QImage out = scene.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            // Over a backdrop of 200, a red of 120 with alpha 0 would sum to 320, past the 255 a
            // channel holds. With alpha 120 the backdrop is dimmed to about 106 and the sum is
            // 226.
            const int a = std::max({qAlpha(p), qRed(p), qGreen(p), qBlue(p)});
            line[x] = qRgba(qRed(p), qGreen(p), qBlue(p), a);
        }
    }
    return out;
}

} // namespace

QImage compose(const QImage &scene, const SketchFrame &frame, QSizeF size, SnapshotBackdrop backdrop)
{
    if (!(size.width() > 0) || !(size.height() > 0))
        return {};
    const QSize pixels(int(std::lround(size.width() * scale)), int(std::lround(size.height() * scale)));
    QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
    // A size that rounds to zero pixels, such as 0.2 points, or one too large to allocate ends
    // here.
    if (picture.isNull())
        return {};
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF whole(QPointF(0, 0), QSizeF(pixels));
    switch (backdrop) {
    case SnapshotBackdrop::Board:
        painter.drawImage(whole, SketchStudio::backgroundImage());
        break;
    case SnapshotBackdrop::Wallpaper: {
        QLinearGradient gradient(whole.topLeft(), whole.bottomRight());
        gradient.setColorAt(0, QColor::fromRgbF(0.93f, 0.9f, 0.84f));
        gradient.setColorAt(0.5, QColor::fromRgbF(0.55f, 0.66f, 0.78f));
        gradient.setColorAt(1, QColor::fromRgbF(0.12f, 0.14f, 0.22f));
        painter.fillRect(whole, gradient);
        break;
    }
    case SnapshotBackdrop::Transparent:
        break;
    }
    if (!scene.isNull())
        painter.drawImage(whole, asLight(scene));
    painter.scale(scale, scale);
    SketchOverlay::draw(painter, frame, SketchFit(size.width() / size.height()), time, size);
    // The painter has to let go of the picture before it is returned.
    painter.end();
    return picture;
}

QByteArray png(const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (picture.isNull() || !picture.save(&buffer, "PNG"))
        return {};
    return bytes;
}

} // namespace kolu::SketchSnapshot
