/*
 * Draws a capsule, blurs it in memory and keeps the result in m_picture for later paints. A setter
 * or a resize only clears that picture and asks for an update; the next paint builds it anew
 * through blurredCapsule. There the filled shape goes through three rounds of boxPass, each along
 * the rows and then the columns.
 */
#include "UI/Components/CapsuleShadow.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kolu {

namespace {

// One pass of a box blur of width 2 * half + 1 along rows (or columns) of
// premultiplied pixels; edges count as transparent.
void boxPass(QImage &image, int half, bool alongRows)
{
    const int lines = alongRows ? image.height() : image.width();
    const int length = alongRows ? image.width() : image.height();
    const int span = 2 * half + 1;
    // The pass writes back into the image, so the sums must read from this copy or blurred pixels
    // would feed into their neighbours.
    std::vector<QRgb> line(static_cast<size_t>(length));
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> QRgb & {
            return alongRows ? reinterpret_cast<QRgb *>(image.scanLine(l))[i]
                             : reinterpret_cast<QRgb *>(image.scanLine(i))[l];
        };
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = at(i);
        int sum[4] = {};
        const auto add = [&](int i, int sign) {
            if (i < 0 || i >= length)
                return;
            const QRgb p = line[size_t(i)];
            sum[0] += sign * qAlpha(p);
            sum[1] += sign * qRed(p);
            sum[2] += sign * qGreen(p);
            sum[3] += sign * qBlue(p);
        };
        // Fills the window around pixel 0; each later step drops one pixel and adds one. With half
        // 1, alphas 0, 255, 0 become 85, 85, 85.
        for (int i = -half; i <= half; ++i)
            add(i, 1);
        for (int i = 0; i < length; ++i) {
            at(i) = qRgba(sum[1] / span, sum[2] / span, sum[3] / span, sum[0] / span);
            add(i - half, -1);
            add(i + half + 1, 1);
        }
    }
}

} // namespace

CapsuleShadow::CapsuleShadow(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
}

void CapsuleShadow::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    m_picture = {};
    update();
    emit colorChanged();
}

void CapsuleShadow::setRadius(qreal radius)
{
    // A negative margin would push the capsule outside the image.
    radius = std::max<qreal>(0, radius);
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    m_picture = {};
    update();
    emit radiusChanged();
}

void CapsuleShadow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        m_picture = {};
        update();
    }
}

void CapsuleShadow::paint(QPainter *painter)
{
    const QSize size(int(std::ceil(width())), int(std::ceil(height())));
    if (size.isEmpty())
        return;
    // A cleared picture has size 0 by 0, which never equals the non-empty size, so this one test
    // also catches a changed colour or radius.
    if (m_picture.size() != size)
        m_picture = blurredCapsule(size, m_radius, m_color, m_radius / 2);
    painter->drawImage(QPointF(0, 0), m_picture);
}

QImage CapsuleShadow::blurredCapsule(QSize size, qreal margin, const QColor &color, qreal deviation)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QRectF capsule = QRectF(QPointF(0, 0), size).adjusted(margin, margin, -margin, -margin);
    if (capsule.isEmpty())
        return image;
    {
        // The block ends the painter before boxPass touches the pixels.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const qreal round = std::min(capsule.width(), capsule.height()) / 2;
        p.drawRoundedRect(capsule, round, round);
    }
    // Three box blurs of this width come close to a Gaussian of that deviation.
    const int half = int(std::lround(std::sqrt(4 * deviation * deviation + 1) / 2 - 0.5));
    // The default radius 12 gives deviation 6 and half 6, a box 13 wide; deviation 0.5 rounds to
    // half 0 and stays sharp.
    if (half < 1)
        return image;
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(image, half, true);
        boxPass(image, half, false);
    }
    return image;
}

} // namespace kolu
