/*
 * Creates, copies, swaps and deletes folders, and tells whether a path stays within one. Creating,
 * copying and moving throw an Error with the path and the system's reason, while remove() reports
 * failure through its result so that callers can choose to carry on. moveIntoPlace() relies on
 * rename, so staging and target must lie on the same file system.
 */
#include "Models/PackFolder.h"

#include "Base/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace kolu::PackFolder {
namespace {

Q_LOGGING_CATEGORY(lcPacks, "kolu.packs")

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void fail(const QString &what, const QString &path, const QString &reason)
{
    throw Error(QStringLiteral("Could not %1 \"%2\": %3").arg(what, path, reason));
}

void renameOrThrow(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        fail(QStringLiteral("move the folder into place at"), to, systemError(errno));
}

} // namespace

void makePath(const QString &path)
{
    // Cleared first, so that an old errno is not reported as the reason when mkpath fails without
    // setting one.
    errno = 0;
    if (!QDir().mkpath(path))
        fail(QStringLiteral("create the folder"), path, errno ? systemError(errno) : QStringLiteral("unknown error"));
}

void copy(const QString &source, const QString &destination)
{
    // mkdir also fails when the destination exists, so a copy never merges into an older folder.
    // What was copied before a later failure stays there.
    if (::mkdir(QFile::encodeName(destination).constData(), 0777) != 0)
        fail(QStringLiteral("create the folder"), destination, systemError(errno));
    const QFileInfoList entries = QDir(source).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString to = destination + u'/' + entry.fileName();
        // isDir() follows links, so a link to a folder lands here and is skipped. That keeps the
        // recursion inside the source tree.
        if (entry.isDir()) {
            if (!entry.isSymLink())
                copy(entry.absoluteFilePath(), to);
            continue;
        }
        // Leaves out dangling links and special files such as FIFOs. A link to a regular file
        // passes and is copied as its contents.
        if (!entry.isFile())
            continue;
        QFile file(entry.absoluteFilePath());
        if (!file.copy(to))
            fail(QStringLiteral("copy"), entry.absoluteFilePath(), file.errorString());
    }
}

void moveIntoPlace(const QString &staging, const QString &target)
{
    // exists() follows links and is false for a dangling one, which still occupies the name; hence
    // the second test.
    const QFileInfo existing(target);
    if (!existing.exists() && !existing.isSymLink()) {
        renameOrThrow(staging, target);
        return;
    }
    const QByteArray from = QFile::encodeName(staging);
    const QByteArray to = QFile::encodeName(target);
    // The exchange is atomic, so the target name leads to either the old folder or the new one at
    // every moment.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0) {
        // The old item now sits at the staging path.
        if (!remove(staging))
            qCWarning(lcPacks) << "could not remove the replaced folder" << staging;
        return;
    }
    // Saved before another call can overwrite errno. These three codes lead to the fallback; any
    // other is reported and leaves both folders where they were.
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        fail(QStringLiteral("replace"), target, systemError(error));

    // No atomic exchange on this file system: park the old item under a hidden
    // name, move the new one in, and put the old one back if that fails.
    const QString parked = QFileInfo(target).absolutePath() + QStringLiteral("/.") + QFileInfo(target).fileName()
        + QStringLiteral("-replaced-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Until the next rename succeeds, nothing exists under the target name.
    renameOrThrow(target, parked);
    if (::rename(from.constData(), to.constData()) != 0) {
        const int moveError = errno;
        ::rename(QFile::encodeName(parked).constData(), to.constData());
        fail(QStringLiteral("move the folder into place at"), target, systemError(moveError));
    }
    // The new folder is already in place, so a leftover is only logged and the move still counts
    // as done.
    if (!remove(parked))
        qCWarning(lcPacks) << "could not remove the replaced folder" << parked;
}

bool remove(const QString &path)
{
    const QFileInfo info(path);
    // Something already gone counts as removed.
    if (!info.exists() && !info.isSymLink())
        return true;
    // A link is removed itself; following it would empty the folder it points to.
    if (info.isSymLink() || !info.isDir())
        return QFile::remove(path);
    return QDir(path).removeRecursively();
}

bool isInside(const QString &path, const QString &folder)
{
    // The folder itself must exist, or every path is refused; create it before asking.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return false;
    // The nearest part of the path that exists decides where it really leads;
    // what is below it does not exist yet and will be created inside it.
    QString probe = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    for (int depth = 0; depth < 4096; ++depth) {
        const QFileInfo info(probe);
        if (info.exists() || info.isSymLink()) {
            const QString resolved = info.canonicalFilePath();
            // The folder itself counts as inside. If only /m/p exists, /m/p/a/b is probed upwards
            // until /m/p matches the root. A dangling link resolves to nothing and is refused.
            return !resolved.isEmpty() && (resolved == root || resolved.startsWith(root + u'/'));
        }
        const QString parent = info.absolutePath();
        if (parent == probe)
            return false;
        probe = parent;
    }
    return false;
}

} // namespace kolu::PackFolder
