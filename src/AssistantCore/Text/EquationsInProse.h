#pragma once

#include <QString>
#include <QStringView>

namespace kolu {

// Small equations typed in running text without LaTeX delimiters (x = 5,
// f(x) = 2x + 1, a/b, 3 \times 4 = 12): the runs of math-like tokens between
// ordinary words are read aloud when they hold both an operator and an
// operand; everything else comes back exactly as it was.
namespace EquationsInProse {

enum class TokenKind {
    Operand, // a number, a variable, a function name or a non-operator command
    Strong,  // an operator: makes a run an equation together with an operand
    Symbol,  // a math mark that stays inside a run but proves nothing alone
    Space,   // white space
    Text,    // ordinary prose: ends a run
};

// Classifies one token by its first user-perceived character.
[[nodiscard]] TokenKind tokenKind(QStringView token);

// Pure. Text without any operator character ("=<>+/^" or a backslash) comes
// back unchanged without being cut into tokens.
[[nodiscard]] QString speakEquations(const QString &text);

} // namespace EquationsInProse
} // namespace kolu
