#pragma once

#include "SketchSceneModel.h"

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace kolu {



// The flat layer over the 3D sketch: pen flares and labels, redrawn with
// every frame the scene shows. Takes no input.
class SketchOverlayItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kolu::SketchSceneModel *scene READ scene WRITE setScene NOTIFY sceneChanged)

public:
    explicit SketchOverlayItem(QQuickItem *parent = nullptr);

    [[nodiscard]] SketchSceneModel *scene() const { return m_scene; }
    void setScene(SketchSceneModel *scene);

    void paint(QPainter *painter) override;

signals:
    void sceneChanged();

private:
    QPointer<SketchSceneModel> m_scene;
    QMetaObject::Connection m_connection;
};

} // namespace kolu
