#pragma once

#include "KOLUKit/AppModel.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace kolu {

// "Reopen KOLU": starts a new KOLU process, so that keyboard access granted
// since this one started (a new group membership) takes effect, and quits
// this one only once the new one runs.
namespace AppRelauncher {

// Given to the new process with this process's id: it replaces that process,
// so it waits for it to end instead of handing over to it as a second instance.
inline constexpr char replacesOption[] = "--replaces";

struct Command {
    QString program;
    QStringList arguments;

    bool operator==(const Command &) const = default;
};

// This program, with replacesOption and this process's id.
[[nodiscard]] Command ownCommand();

// The notice shown when the new process cannot be started.
[[nodiscard]] QString failureNotice();

// Starts `command` detached. When it has started, calls `quit` (by default
// QCoreApplication::quit) and returns true; when it could not start, shows
// failureNotice() through the model, keeps running and returns false.
bool relaunch(AppModel &model, const Command &command = ownCommand(), const std::function<void()> &quit = {});

} // namespace AppRelauncher

} // namespace kolu
