#pragma once

#include <QString>
#include <QStringList>

namespace kolu {

// The packs that ship with the application, copied into the models folder
// whenever the installed copy is missing, broken or older.
namespace BundledPacks {

// <folder of the executable>/../share/kolu/Models, where the build installs them.
[[nodiscard]] QString defaultDirectory();

// Copies every built-in pack of `from` that passes the scan into `into`
// (created with its parents) unless a valid installed copy of at least the
// same version is there. Returns the ids copied, in catalog order. Throws the
// first file-system error; packs copied before it stay installed.
QStringList install(const QString &from, const QString &into);

} // namespace BundledPacks

} // namespace kolu
