/*
 * Reads, writes and searches the download catalog and builds the address of each file. load()
 * passes the file's bytes to decode(), which checks the base address before it reads the packs.
 * loadOrEmpty() wraps load() and answers a thrown Error with a catalog that has no packs.
 */
#include "Models/DownloadCatalog.h"

#include "Base/JsonReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace kolu {

DownloadCatalog DownloadCatalog::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Could not read \"%1\": %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll() has no error result of its own, so a read that broke off shows only in the file's
    // error state.
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Could not read \"%1\": %2").arg(path, file.errorString()));
    return decode(bytes);
}

DownloadCatalog DownloadCatalog::decode(const QByteArray &bytes)
{
    const JsonReader r = JsonReader::parse(bytes);
    DownloadCatalog catalog;
    const QString baseKey = QStringLiteral("baseURL");
    const QString base = r.requiredString(baseKey);
    // Strict parsing leaves a malformed address invalid instead of repairing it.
    catalog.baseURL = QUrl(base, QUrl::StrictMode);
    if (base.isEmpty() || !catalog.baseURL.isValid())
        throw JsonDecodeError(r.pathOf(baseKey), QStringLiteral("\"%1\" is not a valid address").arg(base));
    const QString packsKey = QStringLiteral("packs");
    for (const JsonReader &p : r.objectsOf(packsKey, r.requiredArray(packsKey)))
        catalog.packs.append(DownloadablePack::fromJson(p));
    return catalog;
}

QByteArray DownloadCatalog::encode() const
{
    QJsonArray packArray;
    for (const DownloadablePack &p : packs)
        packArray.append(p.toJson());
    const QJsonObject o{{QStringLiteral("baseURL"), baseURL.toString(QUrl::FullyEncoded)},
                        {QStringLiteral("packs"), packArray}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

std::optional<DownloadablePack> DownloadCatalog::pack(const QString &id) const
{
    for (const DownloadablePack &p : packs)
        if (p.id == id)
            return p;
    return std::nullopt;
}

QUrl DownloadCatalog::url(const QUrl &base, const QString &packId, const QString &path)
{
    // Sub-delimiters, ':' and '@' may stand in a path segment as they are.
    static const QByteArray keep = "!$&'()*+,;=:@";
    // Taken fully encoded, so escapes already in the base survive. With base path "/m", pack "a b"
    // and path "/x//y.bin" the result is "/m/a%20b/x/y.bin".
    QString encoded = base.path(QUrl::FullyEncoded);
    if (!encoded.endsWith(u'/'))
        encoded += u'/';
    // A slash is not in keep, so one inside the id becomes %2F and the id stays a single segment.
    encoded += QString::fromLatin1(QUrl::toPercentEncoding(packId, keep));
    for (const QString &piece : path.split(u'/', Qt::SkipEmptyParts))
        encoded += u'/' + QString::fromLatin1(QUrl::toPercentEncoding(piece, keep));
    QUrl result = base;
    // The path is already escaped; decoded mode would escape its percent signs again.
    result.setPath(encoded, QUrl::TolerantMode);
    return result;
}

QString DownloadCatalog::bundledLocation()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kolu/downloads.json"));
}

DownloadCatalog DownloadCatalog::loadOrEmpty(const QString &path)
{
    try {
        return load(path);
    } catch (const Error &) {
        return DownloadCatalog{placeholderBaseURL(), {}};
    }
}

QUrl DownloadCatalog::placeholderBaseURL()
{
    return QUrl(QStringLiteral("https://packs.kolu.invalid/"));
}

} // namespace kolu
