#pragma once

#include "Engines/ModelManifest.h"

#include <QString>

#include <optional>

namespace kolu {

struct ModelCatalog;
struct StackRecommendation;

// The chosen pack of each engine role, by manifest id. Ids are not checked
// here: resolve() reconciles them with the installed packs.
struct Selection {
    std::optional<QString> llm;
    std::optional<QString> stt;
    std::optional<QString> tts;

    [[nodiscard]] std::optional<QString> &operator[](ModelKind kind);
    [[nodiscard]] const std::optional<QString> &operator[](ModelKind kind) const;

    // Keeps each stored id that names an installed pack of its own kind and
    // takes the recommended pack's id for every other role (absent when the
    // recommendation has none). Each role is decided on its own.
    [[nodiscard]] static Selection resolve(const std::optional<Selection> &stored, const ModelCatalog &catalog,
                                           const StackRecommendation &recommendation);

    bool operator==(const Selection &) const = default;
};

} // namespace kolu
