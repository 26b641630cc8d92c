#pragma once

#include <QQuick3DTextureData>
#include <QtQml/qqmlregistration.h>

namespace kolu {

// The studio's lighting environment as texture data for a scene's light
// probe: the sky-over-floor gradient in linear light.
class SketchEnvironment : public QQuick3DTextureData {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit SketchEnvironment(QQuick3DObject *parent = nullptr);
};

} // namespace kolu
