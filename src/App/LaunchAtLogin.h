#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

namespace kolu {

// KOLU as a login item: a desktop entry in the user's XDG autostart folder,
// which the desktop session starts at login.
namespace LaunchAtLogin {

// $XDG_CONFIG_HOME/autostart/app.kolu.KOLU.desktop ($HOME/.config when the
// variable is unset, empty or relative). Creates nothing.
[[nodiscard]] QString autostartFile(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// The entry that starts `executable` (an absolute path) with no arguments.
[[nodiscard]] QByteArray desktopEntry(const QString &executable);

// Whether the session would start KOLU at login: the file exists and is not
// switched off (Hidden=true, X-GNOME-Autostart-enabled=false).
[[nodiscard]] bool isEnabled(const QString &file = autostartFile());

// Writes the entry for `executable` atomically (creating the folder), or
// removes the file; removing a missing file succeeds. Throws kolu::Error
// with the file system's reason; on failure the old file stays as it was.
void set(bool enabled, const QString &file = autostartFile(), const QString &executable = {});

} // namespace LaunchAtLogin

} // namespace kolu
