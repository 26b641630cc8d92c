#pragma once

#include "Sketch/StrokeColor.h"
#include "Sketch/Vec3.h"

#include <QList>
#include <QString>

namespace kolu {

// The 3D treatment of a stroke: flat, pushed back by a depth, or turned into a
// solid of revolution.
struct StrokeSolid {
    enum class Kind { Extrude, None, Lathe };

    Kind kind = Kind::None;
    double depth = 0; // canvas units, only for Extrude

    [[nodiscard]] static constexpr StrokeSolid extrude(double depth) { return {Kind::Extrude, depth}; }
    [[nodiscard]] static constexpr StrokeSolid none() { return {Kind::None, 0}; }
    [[nodiscard]] static constexpr StrokeSolid lathe() { return {Kind::Lathe, 0}; }

    bool operator==(const StrokeSolid &) const = default;
};

// One polyline of a stroke. A closed outline repeats its first point at the
// end, so the closing segment is part of `points`.
struct StrokePath {
    QList<Vec3> points;
    bool closed = false;

    // Sum of the distances between consecutive points.
    [[nodiscard]] double length() const;

    bool operator==(const StrokePath &) const = default;
};

// One drawn element made of lines.
struct Stroke {
    QString id; // unique within a script
    StrokeColor color = StrokeColor::Ink;
    double width = 1.5;
    StrokeSolid solid;
    bool arrow = false;
    bool dashed = false;
    bool fill = false;
    QList<StrokePath> paths; // drawn one after the other

    // Sum of the paths' lengths; the jumps between paths do not count.
    [[nodiscard]] double length() const;
    // The point at a fraction of the length; fractions outside 0…1 give the
    // start or the end, a stroke without points gives the origin.
    [[nodiscard]] Vec3 point(double fraction) const;
    // The pieces of the paths between two fractions of the length (in either
    // order, clamped to 0…1), one point list per path touched.
    [[nodiscard]] QList<QList<Vec3>> polylines(double from, double to) const;

    bool operator==(const Stroke &) const = default;
};

} // namespace kolu
