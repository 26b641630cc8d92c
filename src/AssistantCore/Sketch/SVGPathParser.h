#pragma once

#include "Sketch/Stroke.h"

#include <QList>
#include <QString>

#include <optional>

namespace kolu {

// Turns the geometry of a DRAW line (a shape word with its numbers, or SVG
// path data) into the polylines of a stroke, curves flattened to straight
// segments. The result is complete or nothing: any malformed piece fails the
// whole geometry.
namespace SVGPathParser {

// The largest distance allowed between a curve and the segments replacing it.
inline constexpr double tolerance = 0.15;

// Bounds on what one geometry may produce, so that a hostile line costs little:
// a circle, ellipse or arc never gets more points than maxShapePoints, a
// geometry producing more than maxPoints fails, and so does one with a point
// (or a value on the way to one) that is not finite or lies further than
// coordinateLimit from the canvas origin on any axis.
inline constexpr int maxShapePoints = 1024;
inline constexpr qsizetype maxPoints = 16384;
inline constexpr double coordinateLimit = 10000;

// True for the lower-case words that begin a shape.
[[nodiscard]] bool isShapeWord(const QString &word);

// A shape word (circle, ellipse, rect, line, poly, polyline, star, heart,
// path3d) with its numbers, or else SVG path data. Every point lies at
// z = zOffset; path3d points add their own z to it.
[[nodiscard]] std::optional<QList<StrokePath>> geometry(const QString &text, double zOffset,
                                                        double tolerance = SVGPathParser::tolerance);
// SVG path data: the commands M L H V C S Q T A Z in either case.
[[nodiscard]] std::optional<QList<StrokePath>> parse(const QString &pathData, double zOffset,
                                                     double tolerance = SVGPathParser::tolerance);

} // namespace SVGPathParser
} // namespace kolu
