#pragma once

#include "Engines/ModelManifest.h"

#include <QString>

#include <variant>

namespace kolu {

// One pack folder that failed validation during a scan. The reasons carry no
// wording of their own; only invalidJSON holds the decoder's text, for diagnosis.
struct PackProblem {
    struct MissingManifest {
        bool operator==(const MissingManifest &) const = default;
    };
    struct InvalidJSON {
        QString description;
        bool operator==(const InvalidJSON &) const = default;
    };
    struct IdDoesNotMatchFolder {
        QString id; // as the manifest states it
        bool operator==(const IdDoesNotMatchFolder &) const = default;
    };
    struct InvalidMemoryEstimate {
        bool operator==(const InvalidMemoryEstimate &) const = default;
    };
    struct MissingSettings {
        ModelKind kind;
        bool operator==(const MissingSettings &) const = default;
    };
    struct DuplicateID {
        bool operator==(const DuplicateID &) const = default;
    };
    using Reason = std::variant<MissingManifest, InvalidJSON, IdDoesNotMatchFolder, InvalidMemoryEstimate,
                                MissingSettings, DuplicateID>;

    QString folder; // the folder's name, not its path
    Reason reason;

    bool operator==(const PackProblem &) const = default;
};

} // namespace kolu
