#pragma once

#include <QHash>
#include <QSet>
#include <QString>

namespace kolu {

// Reads LaTeX math aloud in plain words: fractions, roots, powers,
// subscripts, commands (Greek letters, relations, arrows, big operators), the
// operator characters, and short letter runs, which are spelled out as
// separate variables unless they are known function names.
namespace SpeakableMath {

// The inside of a math span (without its $ or \( \) delimiters), or an
// equation found in prose, in words. Pure and thread-safe; never fails:
// unknown commands are spoken by their name, unbalanced braces are dropped.
// The result has single spaces, no white space at either end and no space
// before a comma. Example: "\frac{a+b}{c}" gives "a plus b over c".
[[nodiscard]] QString speakMath(const QString &math);

// The four caret rules, in order: ^2 / ^{2} gives " squared", ^3 / ^{3}
// gives " cubed" (neither when a word character or } follows), ^{...} and
// ^word give " to the power of ...". Also applied to whole answers after
// prose has been rewritten.
[[nodiscard]] QString speakPowers(const QString &text);

// Function names spoken as words, never spelled out ("sin", "log", "max"...),
// all lower case; compare the lower-cased token.
[[nodiscard]] const QSet<QString> &mathWords();

// LaTeX command name (without backslash, case counts) to its spoken words;
// some values are empty (sizing and font commands). Besides real LaTeX it
// holds names the prose rules write themselves: "minus", "half", "third",
// "quarter", "threequarters", "of" and "overcomma".
[[nodiscard]] const QHash<QString, QString> &commands();

// The words of a command name: its entry in commands(), or the name itself.
[[nodiscard]] QString commandWords(const QString &name);

} // namespace SpeakableMath
} // namespace kolu
