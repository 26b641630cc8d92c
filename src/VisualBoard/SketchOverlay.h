#pragma once

#include "Sketch/SketchFrame.h"
#include "VisualBoard/SketchFit.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace kolu {

// What is drawn flat over the 3D scene, with the scene's own camera: the
// soft flare round every pen and the labels, written from left to right in
// a handwritten face that settles into a plain one.
namespace SketchOverlay {

inline constexpr double visibleFrom = 0.001; // written fraction below which a label is not drawn
inline constexpr double sizePerUnit = 3.6;    // text size per on-screen sketch unit
inline constexpr double smallestText = 12;
inline constexpr double largestText = 40;
inline constexpr double flareUnits = 4.4; // flare diameter, sketch units

// A label where and how it is drawn; lengths in points of the canvas.
struct PlacedLabel {
    QString text;
    QColor color;
    QPointF anchor;     // where the text starts, vertically centred on it
    double size = 0;    // text size
    double written = 0; // at most 1; below 1 the text is cut off part way
    double settled = 0; // 0…1
    // Opacity of each face, and of the glow drawn with it (0: none).
    double handwritten = 0;
    double plain = 0;
    double handwrittenGlow = 0;
    double plainGlow = 0;
};

struct PlacedFlare {
    QPointF centre;
    double diameter = 0;
    StrokeColor color = StrokeColor::Ink;
};

[[nodiscard]] QList<PlacedLabel> layout(const QList<SketchLabelState> &labels, const SketchFit &fit, double time,
                                        QSizeF canvas);
[[nodiscard]] QList<PlacedFlare> flares(const QList<PenTip> &pens, const SketchFit &fit, double time, QSizeF canvas);

// The faces at a text size (points).
[[nodiscard]] QFont handwrittenFont(double size);
[[nodiscard]] QFont plainFont(double size);

// Draws the frame's flares, then its labels, into a canvas of `canvas`
// points; the painter may already be scaled for a denser picture.
void draw(QPainter &painter, const SketchFrame &frame, const SketchFit &fit, double time, QSizeF canvas);

} // namespace SketchOverlay
} // namespace kolu
