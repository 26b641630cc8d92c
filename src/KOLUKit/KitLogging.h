#pragma once

#include <QLoggingCategory>

namespace kolu {

// The application model's log, shared by its parts.
Q_DECLARE_LOGGING_CATEGORY(lcModels)

} // namespace kolu
