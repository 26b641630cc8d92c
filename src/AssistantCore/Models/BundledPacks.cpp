#include "Models/BundledPacks.h"

#include "Models/ModelRegistry.h"
#include "Models/PackFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QUuid>

namespace kolu::BundledPacks {
namespace {

Q_LOGGING_CATEGORY(lcPacks, "kolu.packs")

// The installed copy stays when it passes the scan's checks under its own
// name and is not older than the built-in pack (an absent version is 0).
bool installedCopyStays(const QString &installed, const ModelPack &builtIn)
{
    const auto result = ModelRegistry::inspect(installed);
    const auto *pack = std::get_if<ModelPack>(&result);
    return pack && pack->manifest.version.value_or(0) >= builtIn.manifest.version.value_or(0);
}

} // namespace

QString defaultDirectory()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kolu/Models"));
}

QStringList install(const QString &from, const QString &into)
{
    PackFolder::makePath(into);
    QStringList copied;
    for (const ModelPack &pack : ModelRegistry::scan(from).packs) {
        if (!pack.directory)
            continue;
        const QString installed = into + u'/' + pack.id();
        if (installedCopyStays(installed, pack))
            continue;
        const QString staging = into + QStringLiteral("/.") + pack.id() + QStringLiteral("-installing-")
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        try {
            PackFolder::copy(*pack.directory, staging);
            PackFolder::moveIntoPlace(staging, installed);
        } catch (...) {
            // A half-written copy can be as large as the model; never leave it behind.
            if (!PackFolder::remove(staging))
                qCWarning(lcPacks) << "could not remove the staging folder" << staging;
            throw;
        }
        qCInfo(lcPacks) << "installed the built-in pack" << pack.id();
        copied.append(pack.id());
    }
    return copied;
}

} // namespace kolu::BundledPacks
