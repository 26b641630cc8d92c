#include "UI/MenuBar/MenuGlyphImage.h"

#include "KOLUKit/Orb.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <QThread>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace kolu {

namespace {

const QColor kInk(0xF5, 0xF5, 0xF7);
const QColor kHalo(0x1C, 0x1C, 0x1E, 235);

constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// The glyph's own drawing, in points of the 18-point box with y growing
// upward, all in one colour.
void drawGlyph(QPainter &p, const MenuGlyph &g)
{
    const QPointF centre(MenuGlyph::size / 2, MenuGlyph::size / 2);

    QPen ringPen(kInk, g.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    if (g.dashed && g.lineWidth > 0) {
        // Qt measures dashes in pen widths; the glyph gives them in points.
        ringPen.setDashPattern({MenuGlyph::dash[0] / g.lineWidth, MenuGlyph::dash[1] / g.lineWidth});
        ringPen.setDashOffset(0);
    }
    p.setPen(ringPen);
    p.setBrush(Qt::NoBrush);
    for (const MenuGlyph::Ring &ring : g.rings) {
        p.save();
        p.translate(centre);
        // With y flipped a positive angle turns counter-clockwise on screen.
        p.rotate(ring.tilt * kDegreesPerRadian);
        p.drawEllipse(QPointF(0, 0), ring.radius, ring.radius * ring.squash);
        p.restore();
    }

    if (g.gap > 0) {
        // Erases only what the rings drew: the image holds nothing else yet.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawEllipse(centre, g.gap, g.gap);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    const QPen thin(kInk, 1.0);
    p.setPen(thin);
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < g.waves; ++i) {
        const double r = g.coreRadius + 2 + 2.6 * i;
        p.drawEllipse(centre, r, r);
    }

    if (g.coreFilled) {
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
    } else {
        p.setPen(thin);
        p.setBrush(Qt::NoBrush);
    }
    p.drawEllipse(centre, g.coreRadius, g.coreRadius);
}

// A dark rim of `radius` pixels around everything `ink` covers, fading out
// over one more pixel, so the light strokes keep their shape on a light panel.
QImage haloOf(const QImage &ink, double radius)
{
    const int w = ink.width();
    const int h = ink.height();
    const int reach = int(std::ceil(radius + 1));
    struct Tap {
        int dx;
        int dy;
        double weight;
    };
    std::vector<Tap> taps;
    for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
            const double weight = std::clamp(radius + 1 - std::hypot(dx, dy), 0.0, 1.0);
            if (weight > 0)
                taps.push_back({dx, dy, weight});
        }
    }

    QImage halo(w, h, QImage::Format_ARGB32_Premultiplied);
    halo.fill(Qt::transparent);
    for (int y = 0; y < h; ++y) {
        auto *out = reinterpret_cast<QRgb *>(halo.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double cover = 0;
            for (const Tap &t : taps) {
                const int sx = x + t.dx;
                const int sy = y + t.dy;
                if (sx < 0 || sy < 0 || sx >= w || sy >= h)
                    continue;
                const double a = qAlpha(reinterpret_cast<const QRgb *>(ink.constScanLine(sy))[sx]) / 255.0;
                cover = std::max(cover, a * t.weight);
            }
            const int alpha = int(std::lround(cover * kHalo.alpha()));
            out[x] = qPremultiply(qRgba(kHalo.red(), kHalo.green(), kHalo.blue(), alpha));
        }
    }
    return halo;
}

} // namespace

QImage MenuGlyphImage::render(PresenceMode mode, int pixels)
{
    if (pixels <= 0)
        return {};
    const MenuGlyph glyph(mode);

    // The glyph goes into an image of its own so that its clear step cannot
    // erase the halo, which is built from the finished glyph.
    QImage ink(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    ink.fill(Qt::transparent);
    {
        QPainter p(&ink);
        p.setRenderHint(QPainter::Antialiasing);
        const double scale = pixels / MenuGlyph::size;
        p.translate(0, pixels);
        p.scale(scale, -scale);
        drawGlyph(p, glyph);
    }

    // One pixel on the small sizes, a little more on the large ones.
    QImage out = haloOf(ink, std::clamp(pixels / 32.0, 1.0, 2.0));
    QPainter p(&out);
    p.drawImage(0, 0, ink);
    p.end();
    return out;
}

QIcon MenuGlyphImage::icon(PresenceMode mode)
{
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
    // Filled once per mode and never replaced, so a mode switch costs nothing.
    static std::array<std::optional<QIcon>, allPresenceModes.size()> cache;
    std::optional<QIcon> &slot = cache.at(size_t(mode));
    if (!slot) {
        QIcon made;
        for (int pixels : sizes)
            made.addPixmap(QPixmap::fromImage(render(mode, pixels)));
        slot = made;
    }
    return *slot;
}

} // namespace kolu
