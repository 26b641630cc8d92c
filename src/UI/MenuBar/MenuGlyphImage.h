#pragma once

#include "KOLUKit/Presence.h"

#include <QIcon>
#include <QImage>

namespace kolu {

// The tray icon's pictures, one per presence mode. Trays on Linux neither
// tint icons nor tell us their background, so the glyph is drawn light with
// a thin dark halo that reads on dark and light panels alike.
namespace MenuGlyphImage {

// The pixel sizes the icon carries, so every panel gets a crisp one.
inline constexpr int sizes[] = {16, 22, 24, 32, 48, 64};

// The icon for the mode, drawn on the first call for that mode and reused for
// the rest of the run (same cacheKey). Main thread only.
[[nodiscard]] QIcon icon(PresenceMode mode);

// The glyph drawn afresh into a transparent square of `pixels` × `pixels`.
[[nodiscard]] QImage render(PresenceMode mode, int pixels);

} // namespace MenuGlyphImage

} // namespace kolu
