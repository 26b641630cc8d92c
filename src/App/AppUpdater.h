#pragma once

#include "KOLUKit/AppUpdates.h"

#include <QVariantMap>

#include <memory>

namespace kolu {

// The update backend of this build. KOLU on Linux is updated by the system's
// package manager, so there is none, and the update state says so.
namespace AppUpdater {

// The backend for AppUpdates: null in this build.
[[nodiscard]] std::shared_ptr<SoftwareUpdater> make();

// The update state the service container keeps, over make() and `info`.
[[nodiscard]] std::unique_ptr<AppUpdates> makeUpdates(const QVariantMap &info);

} // namespace AppUpdater

} // namespace kolu
