#pragma once

#include <QString>

namespace kolu::testing {

// A drawn answer of two narrated sentences, each with one line.
inline const QString kTwoBeatDrawing = QStringLiteral("SAY One two three.\n"
                                                      "DRAW a ink : line 10 10 100 10\n"
                                                      "SAY Four five six.\n"
                                                      "DRAW b ink : line 10 40 100 40\n");

} // namespace kolu::testing
