#pragma once

#include <QString>

namespace kolu {

// Puts the science notation of ordinary prose into words: pH values, ratios,
// number ranges, concentrations, chemical formulas, units, scientific
// notation, degree signs, superscript and subscript characters, root signs,
// Greek letters and math symbols, and small equations typed inline. Plain
// English without notation comes back unchanged.
namespace SpeakableScience {

// Pure; runs on every stretch of answer text outside LaTeX math spans.
[[nodiscard]] QString speakScience(const QString &text);

// Every root sign becomes a square-root command over what follows it: a
// parenthesised group (braces dropped) or a run of letters, digits and full
// stops ("√2" gives " \sqrt{2}").
[[nodiscard]] QString speakRoots(const QString &text);

} // namespace SpeakableScience
} // namespace kolu
