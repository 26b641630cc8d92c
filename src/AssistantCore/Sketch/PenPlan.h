#pragma once

#include <QHash>
#include <QList>

#include <optional>

namespace kolu {

// The drawing job of one script element.
struct PenJob {
    int element = 0;           // index into StrokeScript::elements
    double length = 0;         // pen length in canvas units
    std::optional<int> beat;   // none for an element outside any beat
    bool closed = false;       // a stroke whose paths are all closed
    double arrival = 0;        // sketch-clock time it became known; never drawn before

    bool operator==(const PenJob &) const = default;
};

// The time window of one narration beat on the sketch clock.
struct BeatWindow {
    std::optional<double> start; // none until the sentence's start is known
    double duration = 0;

    bool operator==(const BeatWindow &) const = default;
};

// Beat index → window.
using BeatWindows = QHash<int, BeatWindow>;

// One pen's stint on one element: the range from…to (fractions of the
// element's pen length) drawn between start and end.
struct PenPiece {
    int element = 0;
    double from = 0;
    double to = 0;
    int pen = 0;
    double start = 0;
    double end = 0;
    bool reversed = false; // the pen runs from `to` back to `from`

    bool operator==(const PenPiece &) const = default;
};

struct PenPlan {
    QList<PenPiece> pieces; // by start, then pen, then from
    int pens = 0;           // peak number of pens drawing at one instant

    // The latest end among the pieces; none for an empty plan.
    [[nodiscard]] std::optional<double> finish() const;

    bool operator==(const PenPlan &) const = default;
};

} // namespace kolu
