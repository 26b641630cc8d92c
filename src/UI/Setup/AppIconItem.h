#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kolu {

// The application's icon: the one the application carries, or, when it has
// none, the tray glyph on the deep blue tile that stands for KOLU.
class AppIconItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit AppIconItem(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;
};

} // namespace kolu
