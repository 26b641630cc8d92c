#pragma once

#include "Sketch/Stroke.h"
#include "Sketch/StrokeLabel.h"
#include "Sketch/Vec3.h"

#include <QList>

#include <optional>

namespace kolu {

// A closed interval of fractions of an element's length.
struct ClosedRange {
    double lower = 0;
    double upper = 0;

    bool operator==(const ClosedRange &) const = default;
};

// One visible stroke at one instant.
struct StrokeState {
    int element = 0;  // index into StrokeScript::elements; the renderer keys its nodes by it
    Stroke stroke;    // copied whole: the renderer rebuilds geometry only when it changes
    // Inked stretches of the stroke's total length: ascending, disjoint,
    // inside 0…1, exactly 0…1 once the whole stroke is inked.
    QList<ClosedRange> drawn;
    double solid = 0; // growth of the 3D solid, 0 until the last piece ends

    bool operator==(const StrokeState &) const = default;
};

// One visible label at one instant.
struct SketchLabelState {
    int element = 0;
    StrokeLabel label;
    double written = 0; // fraction of the label's width written
    double settled = 0; // 0 until written, then rises to 1

    bool operator==(const SketchLabelState &) const = default;
};

// One pen at work.
struct PenTip {
    int pen = 0;
    Vec3 position;
    StrokeColor color = StrokeColor::Ink;

    bool operator==(const PenTip &) const = default;
};

// Everything drawn at one instant.
struct SketchFrame {
    QList<StrokeState> strokes;     // ascending element index
    QList<SketchLabelState> labels; // ascending element index
    QList<PenTip> pens;             // ascending pen number

    bool operator==(const SketchFrame &) const = default;
};

// The timing of one narration sentence on the sketch clock.
struct StepTiming {
    std::optional<double> start; // when its audio really began; none until known
    double duration = 0;         // the sentence with the pause after it

    bool operator==(const StepTiming &) const = default;
};

} // namespace kolu
