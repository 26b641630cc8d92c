#pragma once

#include "Engines/ModelManifest.h"

#include <QString>

#include <optional>

namespace kolu {

// An installed model pack: its manifest and the folder it was read from.
// Every engine is constructed from one.
struct ModelPack {
    ModelManifest manifest;
    std::optional<QString> directory; // absolute folder path; absent for packs built in code

    ModelPack() = default;
    explicit ModelPack(ModelManifest manifest, std::optional<QString> directory = std::nullopt);

    [[nodiscard]] const QString &id() const { return manifest.id; }
    [[nodiscard]] ModelKind kind() const { return manifest.kind; }

    bool operator==(const ModelPack &) const = default;
};

} // namespace kolu
