#pragma once

#include "Sketch/Camera3D.h"
#include "Sketch/SketchFrame.h"
#include "VisualBoard/SketchFit.h"
#include "VisualBoard/SketchNode.h"
#include "VisualBoard/SketchStrokeNodes.h"
#include "VisualBoard/SketchStudio.h"

#include <map>
#include <memory>
#include <optional>

namespace kolu {

// Brings a scene to the sketch frames of a drawn answer: a node group per
// sketch element (kept while its stroke stays the same, rebuilt when it
// changes, hidden while the element is missing), a glowing bead per pen, and
// the swaying camera fitted to the view. A host mirrors strokes(), pens()
// and camera() into its 3D layer after every apply(). Main thread only.
class SketchRenderer
{
public:
    static constexpr double penRadius = 0.055; // scene units
    static constexpr double penGlow = 2.2;     // emission intensity of a bead

    SketchRenderer() = default;

    // `aspect` is the view's width over its height; `time` any continuous
    // clock in seconds (only the sway reads it).
    void apply(const SketchFrame &frame, double aspect, double time);

    [[nodiscard]] const SketchFit &fit() const { return m_fit; }
    // None until the first apply().
    [[nodiscard]] const std::optional<Camera3D> &camera() const { return m_camera; }

    // By element index; every element seen stays, hidden when missing.
    [[nodiscard]] const std::map<int, std::unique_ptr<SketchStrokeNodes>> &strokes() const { return m_strokes; }
    // By pen number; every pen seen stays, hidden when missing. Material Pen,
    // coloured by the pen's colour (the host glows it in hot()).
    [[nodiscard]] const std::map<int, SketchNode> &pens() const { return m_pens; }

    // The bead every pen shows.
    [[nodiscard]] static MeshGeometryPtr penMesh();

private:
    SketchFit m_fit;
    std::optional<Camera3D> m_camera;
    std::map<int, std::unique_ptr<SketchStrokeNodes>> m_strokes;
    std::map<int, SketchNode> m_pens;
};

} // namespace kolu
