#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kolu {

// The soft shadow of a capsule: the capsule filled with `color` and blurred
// with a Gaussian of `radius` (its blur radius, twice the deviation). The
// capsule is the item's box less `radius` on every side, so the blur fades
// out inside the item; place the item that much beyond the capsule it
// shadows. The blurred picture is made again only when the size, the colour
// or the radius change.
class CapsuleShadow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit CapsuleShadow(QQuickItem *parent = nullptr);

    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);
    [[nodiscard]] qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    void paint(QPainter *painter) override;

    // `capsule` of `size` pixels, `margin` in from each edge, filled with
    // `color` and blurred by a Gaussian of deviation `deviation`.
    [[nodiscard]] static QImage blurredCapsule(QSize size, qreal margin, const QColor &color, qreal deviation);

signals:
    void colorChanged();
    void radiusChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    QColor m_color = Qt::black;
    qreal m_radius = 12;
    QImage m_picture;
};

} // namespace kolu
