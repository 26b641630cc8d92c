#pragma once

#include <QChar>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <string_view>

namespace kolu {

// The small text rules the stroke-script language is read with.
namespace SketchText {

// A tab or a Unicode space separator (general category Zs).
[[nodiscard]] bool isBlank(QChar c);
// A character that ends a script line: LF, VT, FF, CR, NEL, LS or PS.
[[nodiscard]] bool isLineBreak(QChar c);
// The text without blanks at either end.
[[nodiscard]] QString trimBlanks(QStringView text);

// One word of a text and where it starts.
struct WordSpan {
    qsizetype start;
    QString text;
};
// The pieces between runs of Unicode white space, empty ones omitted.
[[nodiscard]] QList<WordSpan> wordSpans(QStringView text);
[[nodiscard]] QStringList words(QStringView text);

// The whole text read as a floating-point number in the C locale's syntax
// (sign, digits, point, exponent, or a hexadecimal float); nothing when any
// of it is not part of the number or the value is not finite.
[[nodiscard]] std::optional<double> finiteNumber(std::string_view text);
[[nodiscard]] std::optional<double> finiteNumber(QStringView text);

} // namespace SketchText
} // namespace kolu
