#pragma once

#include "Sketch/SceneColor.h"

#include <QList>
#include <QString>

#include <optional>

namespace kolu {

// The named pen colours of a sketch; Ink, a near-white, is the default.
enum class StrokeColor { Ink, Blue, Red, Green, Amber, Violet, Grey, Yellow, Orange, Pink, Brown };

[[nodiscard]] QString toString(StrokeColor color); // "ink", "blue", …
// Exactly the lower-case names; anything else gives nothing.
[[nodiscard]] std::optional<StrokeColor> strokeColorFromString(const QString &raw);
[[nodiscard]] const QList<StrokeColor> &allStrokeColors(); // in declaration order
[[nodiscard]] SceneColor sceneColor(StrokeColor color);

} // namespace kolu
