/*
 * Projects pen positions and labels through the scene's own fitted, swaying camera and paints them
 * flat on a canvas. layout and flares turn frame state into placed items in canvas points and drop
 * whatever the camera cannot project. draw calls both, paints the flares first and the labels over
 * them, and takes label text from a cache of pre-rendered images, so the blurs are not repeated
 * for every frame.
 */
#include "VisualBoard/SketchOverlay.h"

#include "Sketch/StageProjection.h"
#include "VisualBoard/SketchScene.h"
#include "VisualBoard/SketchStudio.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kolu::SketchOverlay {
namespace {

// A point and its neighbour one sketch unit to the right, on the canvas;
// none when either is not in front of the camera.
std::optional<std::pair<QPointF, double>> place(const StageProjection &projection, const Vec3 &at, double height)
{
    const std::optional<Vec2> p = projection.project(SketchScene::point(at));
    const std::optional<Vec2> q = projection.project(SketchScene::point(at + Vec3{1, 0, 0}));
    if (!p || !q)
        return std::nullopt;
    // The projection measures in view heights, x from 0 to the aspect ratio and y from 0 to 1, so
    // both scale by the canvas height.
    const QPointF anchor(p->x * height, p->y * height);
    const QPointF next(q->x * height, q->y * height);
    return std::pair{anchor, std::hypot(next.x() - anchor.x(), next.y() - anchor.y())};
}

StageProjection projectionAt(const SketchFit &fit, double time)
{
    return StageProjection{SketchStudio::camera(fit, time), fit.aspect};
}

// Three box passes approximate a Gaussian of the given deviation.
void blur(QImage &mask, double sigma)
{
    if (sigma < 0.3)
        return;
    // A box n wide has variance (n² − 1) / 12 and three passes add up, so n is √(4σ² + 1). For a
    // deviation of 2.2 that is about 4.5, halved and rounded to a radius of 2, a box of 5 pixels.
    const int radius = std::max(1, int(std::lround(std::sqrt(12 * sigma * sigma / 3 + 1) / 2)));
    const int w = mask.width();
    const int h = mask.height();
    QList<int> line(std::max(w, h));
    const auto pass = [&](uchar *data, int count, int step) {
        for (int k = 0; k < 3; ++k) {
            // Results are written in place, so the window has to read from a copy of the old
            // values.
            for (int i = 0; i < count; ++i)
                line[i] = data[i * step];
            // A running sum keeps the cost independent of the radius; pixels beyond the ends count
            // as zero.
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < count) ? line[i] : 0;
            for (int i = 0; i < count; ++i) {
                data[i * step] = uchar(sum / (2 * radius + 1));
                const int out = i - radius;
                const int in = i + radius + 1;
                sum += (in < count ? line[in] : 0) - (out >= 0 ? line[out] : 0);
            }
        }
    };
    for (int y = 0; y < h; ++y)
        pass(mask.scanLine(y), w, 1);
    // Rows may be padded, so stepping down a column takes the bytes per line, not the width.
    const int stride = int(mask.bytesPerLine());
    for (int x = 0; x < w; ++x)
        pass(mask.bits() + x, h, stride);
}

QImage tinted(const QImage &mask, const QColor &color, double alpha)
{
    QImage out(mask.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    QColor c = color;
    c.setAlphaF(float(alpha));
    p.fillRect(out.rect(), c);
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.drawImage(0, 0, mask);
    return out;
}

// A label's text drawn once at a size and kept: the text, its two shadows
// and its glow as images, placed relative to the anchor.
struct TextImages {
    QImage text;
    QImage shadow;
    QImage glow;
    QPointF origin;  // top-left of the images from the anchor, points
    double width = 0; // advance of the text, points
    double height = 0;
};

// The result refers into the cache and holds only until the next call, which may insert or clear;
// draw finishes with it before asking for another.
const TextImages &textImages(const QString &text, bool handwritten, double size, const QColor &color, double scale)
{
    static QHash<QString, TextImages> cache; // main thread only
    const int pixels = std::max(1, int(std::lround(size * scale)));
    // The text is filled in last because a later arg would replace a marker such as %1 inside it.
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(int(handwritten)).arg(pixels).arg(color.rgba()).arg(text);
    if (const auto found = cache.constFind(key); found != cache.cend())
        return *found;
    if (cache.size() > 512)
        cache.clear();

    const QFont font = handwritten ? handwrittenFont(pixels) : plainFont(pixels);
    const QFontMetricsF metrics(font);
    const double advance = metrics.horizontalAdvance(text);
    const double lineHeight = metrics.height();
    // Room for the widest blur: at 20 pixels the pad is 7 + 2 = 9, while three passes of radius 2
    // spread the text by 6.
    const int pad = int(std::ceil(0.22 * pixels * 1.5)) + 2;
    const QSize imageSize(int(std::ceil(advance)) + 2 * pad, int(std::ceil(lineHeight)) + 2 * pad);

    QImage mask(imageSize, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QPointF(pad, pad + metrics.ascent()), text);
    }
    // The copies share the mask's pixels until blur writes to them, so each blur starts from the
    // sharp mask.
    QImage wide = mask;
    blur(wide, 0.22 * pixels / 2);
    QImage narrow = mask;
    blur(narrow, 0.07 * pixels / 2);
    QImage soft = mask;
    blur(soft, 0.18 * pixels / 2);

    TextImages images;
    images.text = tinted(mask, color, 1);
    images.shadow = tinted(wide, Qt::black, 0.85);
    {
        QPainter p(&images.shadow);
        p.drawImage(0, 0, tinted(narrow, Qt::black, 0.6));
    }
    images.glow = tinted(soft, color, 1);
    for (QImage *image : {&images.text, &images.shadow, &images.glow})
        image->setDevicePixelRatio(scale);
    // The pad is taken back so that the text, not its border, starts at the anchor. With scale 2,
    // pad 16 and a line height of 48 the origin is (-8, -20).
    images.origin = QPointF(-pad / scale, -(pad + lineHeight / 2) / scale);
    images.width = advance / scale;
    images.height = lineHeight / scale;
    return *cache.insert(key, images);
}

} // namespace

QFont handwrittenFont(double size)
{
    QFont font(QStringLiteral("Comic Neue"));
    font.setBold(true);
    font.setPixelSize(std::max(1, int(std::lround(size * 1.05))));
    return font;
}

QFont plainFont(double size)
{
    QFont font = QGuiApplication::font();
    font.setWeight(QFont::DemiBold);
    font.setPixelSize(std::max(1, int(std::lround(size))));
    return font;
}

QList<PlacedLabel> layout(const QList<SketchLabelState> &labels, const SketchFit &fit, double time, QSizeF canvas)
{
    QList<PlacedLabel> out;
    if (labels.isEmpty())
        return out;
    const StageProjection projection = projectionAt(fit, time);
    for (const SketchLabelState &state : labels) {
        // Put this way round, the test also skips a fraction that is not a number.
        if (!(state.written > visibleFrom))
            continue;
        const auto placed = place(projection, state.label.position, canvas.height());
        if (!placed)
            continue;
        PlacedLabel label;
        label.text = state.label.text;
        label.color = SketchStudio::rgb(state.label.color);
        label.anchor = placed->first;
        // A sketch unit 8 points wide gives 28.8-point text; units under about 3.3 or over about
        // 11.1 points meet the limits.
        label.size = std::min(std::max(placed->second * sizePerUnit, smallestText), largestText);
        label.written = std::min(state.written, 1.0);
        label.settled = std::clamp(state.settled, 0.0, 1.0);
        // The faces cross-fade: settled at 0.25 gives opacities 0.75 and 0.25, with glows of 0.75
        // × 0.75 × 0.7 ≈ 0.39 and 0.75 × 0.25 × 0.7 ≈ 0.13.
        const double c = label.settled;
        label.handwritten = 1 - c;
        label.plain = c;
        // The glow fades as the label settles; a fully settled face has none.
        const auto glow = [c](double a) { return (a < 1 || c < 1) ? (1 - c) * a * 0.7 : 0.0; };
        label.handwrittenGlow = glow(label.handwritten);
        label.plainGlow = glow(label.plain);
        out.append(label);
    }
    return out;
}

QList<PlacedFlare> flares(const QList<PenTip> &pens, const SketchFit &fit, double time, QSizeF canvas)
{
    QList<PlacedFlare> out;
    if (pens.isEmpty())
        return out;
    const StageProjection projection = projectionAt(fit, time);
    for (const PenTip &pen : pens) {
        if (const auto placed = place(projection, pen.position, canvas.height()))
            out.append({placed->first, placed->second * flareUnits, pen.color});
    }
    return out;
}

void draw(QPainter &painter, const SketchFrame &frame, const SketchFit &fit, double time, QSizeF canvas)
{
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Text is rasterised for the device: a painter scaled by 2 on a picture of ratio 1 gives 2, so
    // a 20-point label is drawn from 40-pixel images. A shrinking painter still gets 1.
    const double scale = std::max(1.0, painter.deviceTransform().m22() * painter.device()->devicePixelRatioF());

    for (const PlacedFlare &flare : flares(frame.pens, fit, time, canvas)) {
        const QRectF box(flare.centre.x() - flare.diameter / 2, flare.centre.y() - flare.diameter / 2,
                         flare.diameter, flare.diameter);
        painter.drawImage(box, SketchStudio::flare(flare.color));
    }

    for (const PlacedLabel &label : layout(frame.labels, fit, time, canvas)) {
        const struct {
            bool handwritten;
            double opacity;
            double glow;
        } faces[] = {{true, label.handwritten, label.handwrittenGlow}, {false, label.plain, label.plainGlow}};
        for (const auto &face : faces) {
            if (!(face.opacity > 0.01))
                continue;
            const TextImages &images = textImages(label.text, face.handwritten, label.size, label.color, scale);
            painter.save();
            if (label.written < 1) {
                // The clip's right edge is the anchor plus the written share of the advance, 30
                // points for 0.3 of 100; the other sides leave room for shadow and glow. A
                // finished label is not clipped, so its glow can spill past the last letter.
                const double s = label.size;
                painter.setClipRect(QRectF(label.anchor.x() - 2 * s, label.anchor.y() - 2 * images.height,
                                           2 * s + label.written * images.width, 4 * images.height));
            }
            const QPointF at = label.anchor + images.origin;
            painter.setOpacity(face.opacity);
            painter.drawImage(at, images.shadow);
            painter.drawImage(at, images.text);
            if (face.glow > 0) {
                painter.setOpacity(face.glow);
                painter.drawImage(at, images.glow);
            }
            painter.restore();
        }
    }
    painter.restore();
}

} // namespace kolu::SketchOverlay
