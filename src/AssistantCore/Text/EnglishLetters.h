#pragma once

#include <QString>

namespace kolu {

// Rewrites the words of a transcript that are written in a non-Latin script
// into Latin letters without diacritics, so the rest of a turn only ever sees
// Latin text.
namespace EnglishLetters {

// Pure and thread-safe. Only words holding a non-Latin letter change; every
// other word (accents included), all white space and line breaks come back
// exactly. Text without any non-Latin letter is returned unchanged after one
// property test per character.
//
// A non-Latin letter is an alphabetic code point at U+02B0 or above, outside
// Latin Extended Additional (U+1E00 to U+1EFF).
[[nodiscard]] QString romanize(const QString &text);

} // namespace EnglishLetters
} // namespace kolu
