/*
 * Reaches the app shell's methods and property by name at run time, so callers need no more than a
 * QObject pointer.
 */
#include "UI/Components/ShellCall.h"

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QVariant>

namespace kolu {

Q_LOGGING_CATEGORY(lcViews, "kolu.views")

bool ShellCall::invoke(QObject *shell, const char *method)
{
    if (!shell) {
        qCWarning(lcViews, "No app shell to call %s on", method);
        return false;
    }
    // indexOfMethod wants the full signature, such as "relaunch()", while invokeMethod below takes
    // the bare name.
    const QByteArray signature = QByteArray(method) + "()";
    if (shell->metaObject()->indexOfMethod(signature.constData()) < 0) {
        qCWarning(lcViews, "The app shell has no %s", method);
        return false;
    }
    return QMetaObject::invokeMethod(shell, method);
}

bool ShellCall::canRelaunch(const QObject *shell)
{
    return shell && shell->property("canRelaunch").toBool();
}

} // namespace kolu
