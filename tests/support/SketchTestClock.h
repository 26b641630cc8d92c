#pragma once

#include "ManualClock.h"

#include <QDateTime>

namespace kolu::testing {

// The wall clock of a drawn answer in tests: a ManualClock read as dates.
// It fast-forwards by default, so the wait for the drawing after the
// narration passes at once; a test that steps through time turns that off.
struct SketchTestClock : ManualClock {
    QDateTime base = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

    SketchTestClock() { fastForward = true; }
    [[nodiscard]] QDateTime date() const { return base.addMSecs(now.count()); }
    [[nodiscard]] QDateTime at(double seconds) const { return base.addMSecs(qRound64(seconds * 1000.0)); }
};

} // namespace kolu::testing
