#pragma once

#include "Sketch/SketchFrame.h"
#include "Sketch/Stroke.h"
#include "VisualBoard/LatheMesh.h"
#include "VisualBoard/SketchNode.h"
#include "VisualBoard/SketchPaths.h"
#include "VisualBoard/SketchScene.h"
#include "VisualBoard/TubeMesh.h"

#include <QList>

#include <memory>
#include <optional>
#include <vector>

namespace kolu {

// The nodes of one stroke: a glowing tube per polyline inside a dark halo,
// round caps at the open ends and sharp corners of what is drawn, and, as
// the stroke asks, an arrowhead that grows at its end, a flat fill of its
// closed paths, or a lathed or extruded solid. Built once per stroke; apply()
// then shows exactly the drawn part of the stroke on every frame.
//
// Nodes are only ever added (caps, as more are needed), never removed, so a
// host can mirror them by index.
class SketchStrokeNodes
{
public:
    explicit SketchStrokeNodes(const Stroke &stroke);

    void apply(const StrokeState &state);

    [[nodiscard]] const Stroke &stroke() const { return m_stroke; }
    [[nodiscard]] const QList<SketchNode> &nodes() const { return m_nodes; }
    // Distinct for every group built in the process, so a host can tell a
    // rebuilt group under the same element from the one it replaced.
    [[nodiscard]] quint64 serial() const { return m_serial; }

    // The whole group, as the renderer shows or hides it.
    [[nodiscard]] bool visible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }

    // Sizes in scene units, for hosts and tests.
    [[nodiscard]] double tubeRadius() const { return m_radius * SketchScene::unit; }
    [[nodiscard]] double haloRadius() const { return (2 * m_radius + 0.7) * SketchScene::unit; }
    [[nodiscard]] double arrowLength() const { return m_arrowLength; }
    [[nodiscard]] double fillOpacity() const { return m_fillOpacity; }

    // Indices into nodes(); none where the part was not made.
    struct Tube {
        int body, tip, haloBody, haloTip;
    };
    [[nodiscard]] const QList<Tube> &tubes() const { return m_tubeNodes; }
    [[nodiscard]] std::optional<int> arrow() const { return m_arrow; }
    [[nodiscard]] std::optional<int> fill() const { return m_fill; }
    [[nodiscard]] std::optional<int> solid() const { return m_solid; }
    // The caps shown now, by their positions (scene units), in the order placed.
    [[nodiscard]] QList<QVector3D> shownCaps() const;

    // The dash pattern of a stroke of that width, sketch units.
    [[nodiscard]] static double dashOn(double width) { return std::max(width * 5, 4.5); }
    [[nodiscard]] static double dashOff(double width) { return std::max(width * 3.5, 3.5); }
    // The alpha of a fill whose closed paths span `extent` sketch units.
    [[nodiscard]] static double fillAlpha(double extent);

private:
    struct Meshes {
        std::unique_ptr<TubeMesh> mesh;
        std::unique_ptr<TubeMesh> halo;
    };

    int addNode(SketchMaterial material, MeshGeometryPtr geometry = {});
    void placeCap(int index, const QVector3D &position);

    Stroke m_stroke;
    SketchPaths m_paths;
    QList<QList<double>> m_corners;
    quint64 m_serial;
    bool m_visible = true;
    double m_radius = 0; // r, sketch units
    QList<SketchNode> m_nodes;
    std::vector<Meshes> m_meshes; // per polyline
    QList<Tube> m_tubeNodes;       // per polyline
    QList<int> m_caps;             // cap node indices; each cap's halo follows it
    int m_shownCaps = 0;
    MeshGeometryPtr m_cap;
    MeshGeometryPtr m_haloCap;
    std::optional<int> m_arrow;
    double m_arrowLength = 0;
    std::optional<int> m_fill;
    double m_fillOpacity = 0.08;
    std::optional<int> m_solid;
    std::unique_ptr<LatheMesh> m_lathe;
};

} // namespace kolu
