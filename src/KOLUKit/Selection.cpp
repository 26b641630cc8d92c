/*
 * Maps model kinds to the fields of a selection and turns a stored selection into a usable one.
 * resolve() goes through the kinds with operator[], checking each stored id against the catalog
 * and falling back to the recommendation.
 */
#include "KOLUKit/Selection.h"

#include "Models/ModelCatalog.h"
#include "Models/StackRecommendation.h"

namespace kolu {

std::optional<QString> &Selection::operator[](ModelKind kind)
{
    switch (kind) {
    case ModelKind::Llm:
        return llm;
    case ModelKind::Stt:
        return stt;
    case ModelKind::Tts:
        break;
    }
    return tts;
}

const std::optional<QString> &Selection::operator[](ModelKind kind) const
{
    // Reuses the switch above so that the mapping exists once; nothing is written through the
    // cast.
    return const_cast<Selection &>(*this)[kind];
}

Selection Selection::resolve(const std::optional<Selection> &stored, const ModelCatalog &catalog,
                             const StackRecommendation &recommendation)
{
    const auto recommendedId = [&](ModelKind kind) -> std::optional<QString> {
        const std::optional<ModelPack> &pack = kind == ModelKind::Llm ? recommendation.llm
                                             : kind == ModelKind::Stt ? recommendation.stt
                                                                      : recommendation.tts;
        if (!pack)
            return std::nullopt;
        return pack->id();
    };

    Selection resolved;
    for (ModelKind kind : allModelKinds()) {
        const std::optional<QString> storedId = stored ? (*stored)[kind] : std::nullopt;
        const std::optional<ModelPack> installed = storedId ? catalog.pack(*storedId) : std::nullopt;
        // The kind is compared as well: an id stored under stt that names an installed Tts pack is
        // replaced by the recommended stt id.
        resolved[kind] = installed && installed->kind() == kind ? storedId : recommendedId(kind);
    }
    return resolved;
}

} // namespace kolu
