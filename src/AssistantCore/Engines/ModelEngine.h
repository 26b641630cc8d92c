#pragma once

#include "Engines/ModelManifest.h"

#include <QCoroTask>

namespace kolu {

// Common base of the three engine roles. Engines are shared by reference
// (std::shared_ptr) between the application model and the pipeline.
class ModelEngine {
public:
    virtual ~ModelEngine() = default;

    // The manifest of the pack the engine was built from.
    [[nodiscard]] virtual const ModelManifest &manifest() const = 0;
    // Does all heavy work and ends with a warm-up; may throw.
    virtual QCoro::Task<> load() = 0;
    // Gives the model memory back; never throws.
    virtual QCoro::Task<> unload() = 0;
};

} // namespace kolu
