#pragma once

#include "KOLUKit/Presence.h"
#include "Pipeline/PipelineState.h"

#include <QString>

namespace kolu {

// The short texts beside KOLU's presence: the tray menu's tagline, the About
// text and the tray icon's tooltip.
namespace BrandingCopy {

[[nodiscard]] QString tagline();
// Two paragraphs separated by one empty line; the second names the
// publishing organisation, KOLU_ORGANIZATION_NAME at build time.
[[nodiscard]] QString aboutCredits();
[[nodiscard]] QString tooltip(AppPhase phase, PipelineState state);

} // namespace BrandingCopy

} // namespace kolu
