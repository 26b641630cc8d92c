#pragma once

#include "Sketch/Vec3.h"

#include <QList>
#include <QString>

#include <optional>

namespace kolu {

// Finds where the words of a LABEL go: beside the part they name, clear of
// earlier labels and drawn lines, joined to the part by a leader line when the
// text sits away from it. Only x and y take part; the same inputs always give
// the same placement.
namespace LabelPlacer {

// Height of one line of label text; half of it is the step between candidate
// rows, the half-height of a label box and the rows' margin from the canvas edges.
inline constexpr double lineHeight = 4.6;

struct Leader {
    Vec3 from;
    Vec3 to;
    bool operator==(const Leader &) const = default;
};

struct Placement {
    Vec3 position; // left edge of the text, centre of its line, z = 0
    std::optional<Leader> leader; // none when the text is close to the part
    bool operator==(const Placement &) const = default;
};

// A label already on the sketch.
struct Taken {
    double minX = 0; // horizontal span of its text
    double maxX = 0;
    double y = 0;    // centre of its line
    std::optional<Leader> leader;
    bool operator==(const Taken &) const = default;
};

struct Bounds {
    Vec3 min;
    Vec3 max;
};

// User-perceived characters × 2.05.
[[nodiscard]] double width(const QString &text);

// Nothing only when `part` is empty; otherwise the cheapest place clear of
// `taken` and `strokes`, or the cheapest of all when none is clear. `part` is
// every point of the named stroke, `drawing` the box of everything drawn
// (only its x extent is used), `strokes` the polylines drawn so far. Segments
// with non-finite coordinates are ignored.
[[nodiscard]] std::optional<Placement> place(const QString &text, const QList<Vec3> &part, const Bounds &drawing,
                                             const QList<Taken> &taken, const QList<QList<Vec3>> &strokes);

} // namespace LabelPlacer
} // namespace kolu
