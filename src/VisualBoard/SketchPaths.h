#pragma once

#include "Sketch/SketchFrame.h"
#include "Sketch/Stroke.h"
#include "Sketch/Vec3.h"

#include <QList>

namespace kolu {

// A stroke's paths measured for drawing, in sketch units. Only paths of two
// or more points are kept, and a closed path ends on its first point.
//
// A global fraction runs along the whole stroke (0 at the start of the first
// polyline, 1 at the end of the last); a local fraction along one polyline.
struct SketchPaths {
    QList<QList<Vec3>> polylines;
    QList<bool> closed;    // per polyline, from its path
    QList<double> lengths; // per polyline
    double length = 0;     // the whole stroke

    struct Location {
        Vec3 point;
        Vec3 tangent; // unit

        bool operator==(const Location &) const = default;
    };

    SketchPaths() = default;
    explicit SketchPaths(const Stroke &stroke);

    // Global ranges as local ranges: exactly one list per polyline, empty
    // where no range reaches it; ranges that shrink to nothing vanish.
    [[nodiscard]] QList<QList<ClosedRange>> local(const QList<ClosedRange> &ranges) const;
    // The point at a global fraction (clamped to 0…1) and the direction of the
    // segment it lies on.
    [[nodiscard]] Location locate(double fraction) const;
    // Global ranges cut into dashes of `on` sketch units with gaps of `off`,
    // the pattern starting at the stroke's start; dash by dash, and within a
    // dash in the order of the ranges given.
    [[nodiscard]] QList<ClosedRange> dashes(const QList<ClosedRange> &ranges, double on, double off) const;
    // For each polyline, the local fractions of its turns sharper than about
    // 25.8 degrees; a closed polyline may have one at 0, its seam.
    [[nodiscard]] QList<QList<double>> corners() const;

    // More dashes than this along one stroke would only come from a runaway
    // script; the pattern is then stretched to this many.
    static constexpr double maxDashes = 10000;

    bool operator==(const SketchPaths &) const = default;
};

} // namespace kolu
