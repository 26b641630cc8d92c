#pragma once

#include "VisualBoard/MeshGeometry.h"

#include <QQuick3DGeometry>
#include <QtQml/qqmlregistration.h>

namespace kolu {

// A custom geometry that shows one mesh of the sketch renderer. Vertex
// arrays are interleaved once per set of sources and shared by every
// geometry cut from them; handing in the mesh already shown costs nothing.
class SketchGeometry : public QQuick3DGeometry {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the sketch scene")

public:
    explicit SketchGeometry(QQuick3DObject *parent = nullptr);

    void setMesh(MeshGeometryPtr mesh);
    // How often new arrays went to the scene.
    [[nodiscard]] int uploads() const { return m_uploads; }

private:
    void describe();

    MeshGeometryPtr m_mesh;
    int m_uploads = 0;
    std::shared_ptr<const MeshSources> m_shownSources; // held, so its address cannot be reused
};

} // namespace kolu
