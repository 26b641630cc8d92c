#pragma once

#include "Sketch/StrokeColor.h"
#include "Sketch/Vec3.h"

#include <QString>

namespace kolu {

// A text label written on the sketch. Characters are user-perceived ones.
struct StrokeLabel {
    static constexpr double height = 4.0;                // canvas units of one line of text
    static constexpr double penLengthPerCharacter = 4.0; // pen travel charged per visible character

    QString id; // unique within a script: text1, text2, …
    Vec3 position;
    QString text;
    StrokeColor color = StrokeColor::Ink;

    // Characters × 0.6 × height.
    [[nodiscard]] double width() const;
    // Characters that are not white space × penLengthPerCharacter.
    [[nodiscard]] double penLength() const;

    bool operator==(const StrokeLabel &) const = default;
};

} // namespace kolu
