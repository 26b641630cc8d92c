#pragma once

#include <QString>
#include <QStringList>

#include <exception>

namespace kolu {

// One plain sentence for any error, for the user: never a path, and never
// the names of the libraries and model formats underneath.
namespace UserFacingError {

// Lower-case markers; a word containing one is left out of a scrubbed text.
// Entries of two words hide a pair of neighbouring words that ends with the
// first and starts with the second ("Core ML", "Hugging Face").
[[nodiscard]] const QStringList &hiddenWords();

// The user sentence for an error; never empty, never throws. A null pointer
// and a thrown value that is no std::exception get the general sentence.
[[nodiscard]] QString describe(const std::exception_ptr &error) noexcept;
[[nodiscard]] QString describe(const std::exception &error) noexcept;

// The text on one line, without paths or hidden words, at most 240
// user-perceived characters; may be empty.
[[nodiscard]] QString sanitize(const QString &text);

} // namespace UserFacingError

} // namespace kolu
