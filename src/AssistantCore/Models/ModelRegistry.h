#pragma once

#include "Models/ModelCatalog.h"

#include <QProcessEnvironment>
#include <QString>

#include <variant>

namespace kolu {

// The models folder: one sub-folder per installed pack, named by its id.
namespace ModelRegistry {

// $XDG_DATA_HOME/<appSupportName>/Models ($HOME/.local/share when the
// variable is unset, empty or relative). Creates and checks nothing.
[[nodiscard]] QString defaultDirectory(const QString &appSupportName,
                                       const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// The packs of a folder that pass validation, in catalog order, and one
// problem per pack folder that does not, by folder name. Hidden entries and
// plain files are neither. Never throws; a missing folder gives an empty catalog.
[[nodiscard]] ModelCatalog scan(const QString &folder);

// The scan's checks of one pack folder, short of the duplicate check: the
// pack, or the first reason it fails.
[[nodiscard]] std::variant<ModelPack, PackProblem::Reason> inspect(const QString &packFolder);

} // namespace ModelRegistry

} // namespace kolu
