#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace kolu {

// An XDG base folder: the value of `variable` ("XDG_STATE_HOME") when it is
// an absolute path, else $HOME (the user's home when unset) followed by
// `underHome` ("/.local/state"). No trailing slash.
[[nodiscard]] QString xdgFolder(const QProcessEnvironment &environment, const char *variable,
                                const QString &underHome);

} // namespace kolu
