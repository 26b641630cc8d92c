/*
 * Supplies a null backend, so the update state is built from info alone.
 */
#include "App/AppUpdater.h"

namespace kolu::AppUpdater {

std::shared_ptr<SoftwareUpdater> make()
{
    return nullptr;
}

std::unique_ptr<AppUpdates> makeUpdates(const QVariantMap &info)
{
    return std::make_unique<AppUpdates>(make(), info);
}

} // namespace kolu::AppUpdater
