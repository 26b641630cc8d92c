#pragma once

#include "Models/ModelPack.h"

#include <QString>

namespace kolu {

// What the settings show of a pack: its role, a short name, where it runs and
// one line about it.
namespace ModelSummary {

enum class Placement { OnThisMac, Cloud };

// A pack whose engine is one of the cloud language models ("anthropic",
// "openai", "gemini"), compared exactly; its kind plays no part.
[[nodiscard]] bool isCloud(const ModelPack &pack);

// "Thinker", "Listener", "Speaker".
[[nodiscard]] QString role(ModelKind kind);
// The display name without the product prefix; a Listener's "Listening"
// names its language.
[[nodiscard]] QString name(const ModelPack &pack);
[[nodiscard]] Placement placement(const ModelPack &pack);
[[nodiscard]] QString detail(const ModelPack &pack);

} // namespace ModelSummary

} // namespace kolu
