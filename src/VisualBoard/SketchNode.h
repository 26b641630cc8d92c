#pragma once

#include "Sketch/StrokeColor.h"
#include "VisualBoard/MeshGeometry.h"

#include <QQuaternion>
#include <QVector3D>

namespace kolu {

// How a node of the sketch scene is shaded.
enum class SketchMaterial {
    Tube,  // lit, glowing in its colour: tubes and arrowheads
    Cap,   // the tube's look, a little rougher: round ends and corners
    Halo,  // the dark translucent sheath round tubes and caps
    Fill,  // flat, unlit, translucent colour of a closed shape
    Solid, // faint lit ghost of a lathed or extruded solid
    Pen,   // black bead glowing in the pen's hot colour
};

// One drawable of the scene: what a host hands to its 3D layer. A node
// without geometry draws nothing.
struct SketchNode {
    SketchMaterial material = SketchMaterial::Tube;
    StrokeColor color = StrokeColor::Ink;
    bool visible = true;
    QVector3D position;
    QQuaternion rotation;
    QVector3D scale{1, 1, 1};
    float opacity = 1; // for a fill, the alpha of its colour
    MeshGeometryPtr geometry;

    bool operator==(const SketchNode &) const = default;
};

} // namespace kolu
