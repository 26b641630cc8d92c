/*
 * Splits and trims script text and reads its numbers strictly. Trimming removes only blanks,
 * whereas word splitting breaks at any white space, line breaks included. All splitting goes
 * through wordSpans, and both number readers end in the same conversion, the wide one after
 * reducing its text to ASCII.
 */
#include "Sketch/SketchText.h"

#include "Text/Trim.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

#include <locale.h>

namespace kolu::SketchText {

bool isBlank(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

QString trimBlanks(QStringView text)
{
    return trimmedWhere(text, isBlank);
}

QList<WordSpan> wordSpans(QStringView text)
{
    QList<WordSpan> out;
    qsizetype start = -1;
    // One step past the end counts as a space, which closes a word reaching the end: "ab c" gives
    // ab at 0 and c at 3.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        // Every White_Space character is in the BMP, so one unit decides.
        const bool space = i == text.size() || text[i].isSpace();
        if (space && start >= 0) {
            out.append({start, text.mid(start, i - start).toString()});
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return out;
}

QStringList words(QStringView text)
{
    QStringList out;
    for (WordSpan &span : wordSpans(text))
        out.append(std::move(span.text));
    return out;
}

std::optional<double> finiteNumber(std::string_view text)
{
    // strtod skips leading white space, which is not part of a number here;
    // an empty text or one with a NUL inside cannot be consumed whole.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return std::nullopt;
    // A fixed locale keeps the decimal sign a point whatever the process locale is. It is created
    // once and kept.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // The conversion needs a terminating NUL, which a view does not guarantee.
    const std::string copy(text);
    char *end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    // Stopping early rejects "12px"; the finite test rejects "inf", "nan" and an overflow such as
    // "1e999".
    if (end != copy.c_str() + copy.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> finiteNumber(QStringView text)
{
    std::string ascii;
    ascii.reserve(size_t(text.size()));
    for (const QChar c : text) {
        // Checked before the narrowing below, which could turn another character into an ASCII
        // digit.
        if (c.unicode() == 0 || c.unicode() > 0x7F)
            return std::nullopt;
        ascii.push_back(char(c.unicode()));
    }
    return finiteNumber(std::string_view(ascii));
}

} // namespace kolu::SketchText
