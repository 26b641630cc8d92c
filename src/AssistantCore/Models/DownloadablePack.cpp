/*
 * Converts one catalog pack to and from JSON and adds up its file sizes. fromJson() and toJson()
 * use the same keys, so a key changed in one must be changed in the other.
 */
#include "Models/DownloadablePack.h"

#include "Base/JsonReader.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

namespace kolu {

qint64 DownloadablePack::totalBytes() const
{
    // Summed wide and clamped once, so that the total does not depend on
    // the order of the files when a size is out of range.
    __int128 total = 0;
    for (const File &f : files)
        total += f.size;
    // Sizes of the qint64 maximum, 1 and -1 give the maximum here; clamping after each addition
    // would give one less in that order.
    return qint64(std::clamp<__int128>(total, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()));
}

DownloadablePack DownloadablePack::fromJson(const JsonReader &r)
{
    DownloadablePack pack;
    pack.id = r.requiredString(QStringLiteral("id"));
    pack.kind = requiredModelKind(r, QStringLiteral("kind"));
    pack.displayName = r.requiredString(QStringLiteral("displayName"));
    const QString filesKey = QStringLiteral("files");
    // Files are appended in the order of the array and toJson() writes them in that order, which
    // matters because operator== compares the lists element by element.
    for (const JsonReader &f : r.objectsOf(filesKey, r.requiredArray(filesKey))) {
        File file;
        file.path = f.requiredString(QStringLiteral("path"));
        file.size = f.requiredInt(QStringLiteral("size"));
        file.sha256 = f.requiredString(QStringLiteral("sha256"));
        pack.files.append(std::move(file));
    }
    return pack;
}

QJsonObject DownloadablePack::toJson() const
{
    QJsonArray fileArray;
    for (const File &f : files)
        fileArray.append(QJsonObject{{QStringLiteral("path"), f.path},
                                     {QStringLiteral("size"), f.size},
                                     {QStringLiteral("sha256"), f.sha256}});
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("kind"), toString(kind)},
                       {QStringLiteral("displayName"), displayName},
                       {QStringLiteral("files"), fileArray}};
}

} // namespace kolu
