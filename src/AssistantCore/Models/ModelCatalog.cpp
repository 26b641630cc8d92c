/*
 * Searches the packs from front to back and returns copies, so a result does not depend on the
 * catalog's lifetime.
 */
#include "Models/ModelCatalog.h"

namespace kolu {

QList<ModelPack> ModelCatalog::packsOf(ModelKind kind) const
{
    QList<ModelPack> out;
    for (const ModelPack &p : packs)
        if (p.kind() == kind)
            out.append(p);
    return out;
}

std::optional<ModelPack> ModelCatalog::pack(const QString &id) const
{
    for (const ModelPack &p : packs)
        if (p.id() == id)
            return p;
    return std::nullopt;
}

} // namespace kolu
