#pragma once

#include "Sketch/PenPlan.h"
#include "Sketch/SketchFrame.h"
#include "Sketch/StrokeScript.h"

#include <QList>

namespace kolu {

// Computes what a drawn answer shows at any instant of the sketch clock from
// its script and pen plan. Nothing is remembered between calls, so frames can
// be asked for in any order (pause, resume, replay).
namespace SketchAnimator {

inline constexpr double solidGrowth = 0.6; // seconds for a solid to grow once its stroke is drawn
inline constexpr double labelSettle = 0.4; // seconds for a written label to settle

[[nodiscard]] SketchFrame frame(const StrokeScript &script, const PenPlan &plan, double time);
// Sorted, clipped to 0…1, touching intervals (within 1e-9) joined, empty ones
// dropped; a single interval covering 0…1 within 1e-9 becomes exactly 0…1.
[[nodiscard]] QList<ClosedRange> merge(const QList<ClosedRange> &ranges);

} // namespace SketchAnimator
} // namespace kolu
