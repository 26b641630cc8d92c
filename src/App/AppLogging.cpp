#include "App/AppLogging.h"

namespace kolu {

Q_LOGGING_CATEGORY(lcHistory, "kolu.history")
Q_LOGGING_CATEGORY(lcAppPacks, "kolu.packs")

} // namespace kolu
