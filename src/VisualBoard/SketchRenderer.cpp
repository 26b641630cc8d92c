#include "VisualBoard/SketchRenderer.h"

#include "VisualBoard/SketchScene.h"
#include "VisualBoard/ShapeMeshes.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace kolu {

MeshGeometryPtr SketchRenderer::penMesh()
{
    static const MeshGeometryPtr mesh = ShapeMeshes::sphere(penRadius, 24);
    return mesh;
}

void SketchRenderer::apply(const SketchFrame &frame, double aspect, double time)
{
    // Refitting costs thousands of projections: only for a real change. The
    // fit holds its aspect clamped, so an aspect below the least one (a view
    // before its layout) is no change either.
    if (std::abs(std::max(aspect, SketchFit::minimumAspect) - m_fit.aspect) > 1e-6)
        m_fit = SketchFit(aspect);

    QSet<int> seen;
    for (const StrokeState &s : frame.strokes) {
        seen.insert(s.element);
        std::unique_ptr<SketchStrokeNodes> &group = m_strokes[s.element];
        if (!group || !(group->stroke() == s.stroke))
            group = std::make_unique<SketchStrokeNodes>(s.stroke);
        group->setVisible(true);
        group->apply(s);
    }
    for (auto &[element, group] : m_strokes) {
        if (!seen.contains(element))
            group->setVisible(false);
    }

    QSet<int> pens;
    for (const PenTip &p : frame.pens) {
        pens.insert(p.pen);
        auto found = m_pens.find(p.pen);
        if (found == m_pens.end()) {
            SketchNode bead;
            bead.material = SketchMaterial::Pen;
            bead.geometry = penMesh();
            found = m_pens.emplace(p.pen, bead).first;
        }
        found->second.visible = true;
        found->second.position = SketchScene::vector(p.position);
        found->second.color = p.color;
    }
    for (auto &[pen, node] : m_pens) {
        if (!pens.contains(pen))
            node.visible = false;
    }

    m_camera = SketchStudio::camera(m_fit, time);
}

} // namespace kolu
