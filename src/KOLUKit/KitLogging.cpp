/*
 * Defines the log category that the header declares, named "kolu.models".
 */
#include "KOLUKit/KitLogging.h"

namespace kolu {

Q_LOGGING_CATEGORY(lcModels, "kolu.models")

} // namespace kolu
