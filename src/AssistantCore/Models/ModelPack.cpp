/*
 * Moves both by-value arguments into the members of the same names.
 */
#include "Models/ModelPack.h"

namespace kolu {

ModelPack::ModelPack(ModelManifest manifest, std::optional<QString> directory)
    : manifest(std::move(manifest)), directory(std::move(directory))
{
}

} // namespace kolu
