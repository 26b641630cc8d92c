#pragma once

#include "Models/ModelPack.h"
#include "Models/PackProblem.h"

#include <QList>

#include <optional>

namespace kolu {

// The installed packs in catalog order (kind, then priority high to low, then
// id) and the folders that failed the scan, by folder name.
struct ModelCatalog {
    QList<ModelPack> packs;
    QList<PackProblem> problems;

    // The packs of one kind, in catalog order.
    [[nodiscard]] QList<ModelPack> packsOf(ModelKind kind) const;
    // The first pack whose id equals `id` exactly (case-sensitive).
    [[nodiscard]] std::optional<ModelPack> pack(const QString &id) const;

    bool operator==(const ModelCatalog &) const = default;
};

} // namespace kolu
