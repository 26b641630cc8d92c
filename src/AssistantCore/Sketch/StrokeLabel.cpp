/*
 * Estimates a label's size and drawing effort by counting graphemes: "ab c" is 4 × 0.6 × 4 = 9.6
 * wide and costs 3 × 4 = 12 of pen travel.
 */
#include "Sketch/StrokeLabel.h"

#include "Text/Graphemes.h"

namespace kolu {

double StrokeLabel::width() const
{
    return double(Graphemes::count(text)) * 0.6 * height;
}

double StrokeLabel::penLength() const
{
    qsizetype visible = 0;
    Graphemes::forEach(text, [&](qsizetype start, qsizetype length) {
        if (!Graphemes::isWhitespace(QStringView(text).mid(start, length)))
            ++visible;
    });
    return double(visible) * penLengthPerCharacter;
}

} // namespace kolu
