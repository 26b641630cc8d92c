/*
 * Paints the application's icon scaled to the item, falling back to a drawn tile with a glyph when
 * the application has no window icon.
 */
#include "AppIconItem.h"

#include "UI/MenuBar/MenuGlyphImage.h"

#include <QGuiApplication>
#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace kolu {

AppIconItem::AppIconItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void AppIconItem::paint(QPainter *painter)
{
    const QRectF box(0, 0, width(), height());
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);

    const QIcon own = QGuiApplication::windowIcon();
    if (!own.isNull()) {
        own.paint(painter, box.toRect());
        return;
    }
    QPainterPath tile;
    tile.addRoundedRect(box, box.width() * 0.24, box.height() * 0.24);
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, QColor(0x2a, 0x33, 0x8c));
    fill.setColorAt(1, QColor(0x10, 0x14, 0x3f));
    painter->fillPath(tile, fill);
    // The glyph is rendered in device pixels to stay sharp: a 100 by 100 item at ratio 2 asks for
    // 100 * 0.72 * 2 = 144 pixels.
    const int pixels = int(std::ceil(std::min(box.width(), box.height()) * 0.72 * dpr));
    QImage glyph = MenuGlyphImage::render(PresenceMode::Idle, pixels);
    glyph.setDevicePixelRatio(dpr);
    // Back in item units, a 144 pixel square at ratio 2 measures 72, so it is centred from 14 to
    // 86.
    const QSizeF glyphSize = QSizeF(glyph.size()) / dpr;
    painter->drawImage(QRectF(box.center() - QPointF(glyphSize.width(), glyphSize.height()) / 2, glyphSize), glyph);
}

} // namespace kolu
