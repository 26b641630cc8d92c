#pragma once

#include "Models/Persona.h"
#include "Engines/ResponseFormat.h"

#include <QString>

namespace kolu {

// The one way every Thinker assembles its system prompt.
namespace SystemPrompt {

// The persona text, the pack's prompt and the format's instructions, each
// trimmed and separated by a blank line; empty parts leave no trace.
[[nodiscard]] QString compose(const Persona &persona, const QString &packPrompt, const ResponseFormat &format);

} // namespace SystemPrompt
} // namespace kolu
