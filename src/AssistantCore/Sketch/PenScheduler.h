#pragma once

#include "Sketch/PenPlan.h"
#include "Sketch/StrokeScript.h"

#include <QList>
#include <QString>

namespace kolu {

// Decides which of the pens draws which part of every element and when, so
// that each beat's drawing happens while its sentence is spoken. Planning is a
// pure function of the jobs, the beat windows and the seed: the same inputs
// always give the same plan.
namespace PenScheduler {

inline constexpr double beatBudget = 5.0;    // longest drawing window of one beat, seconds
inline constexpr int maxPens = 8;
inline constexpr double baseSpeed = 160.0;   // canvas units per second
inline constexpr double minimumStroke = 0.25; // seconds; also the time of every late piece

// One job per element, in element order; an element beyond `arrivals` arrives at 0.
[[nodiscard]] QList<PenJob> jobs(const StrokeScript &script, const QList<double> &arrivals);
// 64-bit FNV-1a over the text's UTF-8 bytes.
[[nodiscard]] quint64 seed(const QString &text);
// Jobs of a beat without a window or without a start are left out until they have one.
[[nodiscard]] PenPlan plan(const QList<PenJob> &jobs, const BeatWindows &beats, quint64 seed);
// The eased share (0…1) of the piece drawn at `time`.
[[nodiscard]] double progress(const PenPiece &piece, double time);
// The beats whose drawing runs past their window, ascending, each once;
// -1 stands for the jobs without a beat.
[[nodiscard]] QList<int> beatsOverBudget(const PenPlan &plan, const QList<PenJob> &jobs, const BeatWindows &beats);

} // namespace PenScheduler
} // namespace kolu
