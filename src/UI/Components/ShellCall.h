#pragma once

#include <QLoggingCategory>

class QObject;

namespace kolu {

Q_DECLARE_LOGGING_CATEGORY(lcViews)

// The app shell reaches the views as a plain QObject whose invokable methods
// the view models call by name; the views never call into the shell themselves.
namespace ShellCall {

// Calls the shell's argument-less method; a missing shell or method is
// logged and skipped. True when the method ran.
bool invoke(QObject *shell, const char *method);

// The shell's canRelaunch property; false without a shell or property.
[[nodiscard]] bool canRelaunch(const QObject *shell);

} // namespace ShellCall

} // namespace kolu
