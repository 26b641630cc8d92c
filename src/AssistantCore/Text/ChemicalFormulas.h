#pragma once

#include <QChar>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace kolu {

// Reads chemical formulas in prose symbol by symbol and number by number
// (H2O, CO₂, NaCl, SO₄²⁻), while capitalised words and abbreviations that
// merely look like formulas (He, In, CO, US, DNA) are left alone.
namespace ChemicalFormulas {

// Prose in, prose out; pure and thread-safe. A match is read only when it
// has a count, a charge or parentheses, or two or more element symbols of
// which one has two letters: "2H2O" gives "2 H 2 O", "Ca²⁺" gives
// "C A 2 plus", "NaCl" gives "N A C L"; "CO", "He", "2B" stay as they are.
[[nodiscard]] QString speakFormulas(const QString &text);

// The parts of a formula body in order: element symbols ("Na") and counts
// (plain digits as written, subscript digits made plain); parentheses are
// skipped. Absent when a symbol is no element or a character is neither a
// letter of a symbol nor a digit. The empty body gives the empty list.
[[nodiscard]] std::optional<QStringList> formulaParts(const QString &body);

// The 118 element symbols, "H" to "Og".
[[nodiscard]] const QSet<QString> &elements();

// Superscript characters to plain ones: ⁰¹²³⁴⁵⁶⁷⁸⁹ to digits, ⁺ to "+",
// ⁻ to "-", ⁿ ⁱ ˣ to n i x (15 entries).
[[nodiscard]] const QHash<QChar, QChar> &superscripts();

// Subscript characters to plain ones: ₀ to ₉ to digits, ₙ ᵢ ₓ to n i x
// (13 entries).
[[nodiscard]] const QHash<QChar, QChar> &subscripts();

} // namespace ChemicalFormulas
} // namespace kolu
