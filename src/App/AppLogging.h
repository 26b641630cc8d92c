#pragma once

#include <QLoggingCategory>

namespace kolu {

// The app shell's logs, by area.
Q_DECLARE_LOGGING_CATEGORY(lcHistory)
Q_DECLARE_LOGGING_CATEGORY(lcAppPacks)
Q_DECLARE_LOGGING_CATEGORY(lcPresence)

} // namespace kolu
