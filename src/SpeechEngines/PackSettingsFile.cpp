#include "SpeechEngines/PackSettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kolu::PackSettingsFile {
namespace {

// Settings files are a few lines; anything larger is not one and is never read.
constexpr qint64 kMaxBytes = 64 * 1024;

} // namespace

JsonReader read(const QString &folder, const QString &fileName)
{
    const QString path = QDir(folder).filePath(fileName);
    const QFileInfo info(path);
    // Only a regular file: a FIFO or a device would block or never end.
    if (!info.isFile())
        throw Error(QStringLiteral("The speech pack has no settings file %1.").arg(path));
    if (info.size() > kMaxBytes)
        throw Error(QStringLiteral("The settings file %1 is larger than %2 bytes.").arg(path, QString::number(kMaxBytes)));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.read(kMaxBytes + 1);
    try {
        return JsonReader::parse(bytes);
    } catch (const Error &e) {
        throw Error(QStringLiteral("%1: %2").arg(path, e.description()));
    }
}

QString resolve(const QString &folder, const QString &path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir(folder).filePath(path));
}

} // namespace kolu::PackSettingsFile
