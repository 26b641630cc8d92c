#pragma once

#include "Base/JsonReader.h"

#include <QString>

namespace kolu {

// The small JSON file in a speech pack's folder that names the system model
// or voice the pack stands for.
namespace PackSettingsFile {

// Reads <folder>/<fileName>, which must be a regular file holding a JSON
// object. Throws kolu::Error naming the file when it is missing, too large
// or not JSON; the fields are read by the caller.
[[nodiscard]] JsonReader read(const QString &folder, const QString &fileName);

// A path from a settings file: absolute as written, else inside `folder`.
[[nodiscard]] QString resolve(const QString &folder, const QString &path);

} // namespace PackSettingsFile

} // namespace kolu
