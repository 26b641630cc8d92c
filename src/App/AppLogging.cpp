/*
 * Defines the logging categories once for all files that log to them.
 */
#include "App/AppLogging.h"

namespace kolu {

Q_LOGGING_CATEGORY(lcHistory, "kolu.history")
Q_LOGGING_CATEGORY(lcAppPacks, "kolu.packs")
Q_LOGGING_CATEGORY(lcPresence, "kolu.presence")

} // namespace kolu
