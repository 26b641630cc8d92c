#pragma once

#include <QString>

namespace kolu {

// A byte count as file sizes are shown to users: decimal units, one
// decimal place ("1.2 GB").
[[nodiscard]] QString fileSizeText(qint64 bytes);

} // namespace kolu
