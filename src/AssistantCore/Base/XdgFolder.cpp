/*
 * Looks the variable up in the environment passed in, not the process's own; an empty value counts
 * as unset, and cleanPath removes doubled and trailing slashes.
 */
#include "Base/XdgFolder.h"

#include <QDir>

namespace kolu {

QString xdgFolder(const QProcessEnvironment &environment, const char *variable, const QString &underHome)
{
    QString base = environment.value(QString::fromLatin1(variable));
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        QString home = environment.value(QStringLiteral("HOME"));
        if (home.isEmpty())
            home = QDir::homePath();
        base = home + underHome;
    }
    return QDir::cleanPath(base);
}

} // namespace kolu
