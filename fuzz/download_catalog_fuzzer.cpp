// Feeds arbitrary bytes to the download catalog decoder. Bad catalogs must be
// refused with a JsonDecodeError, never anything else. A catalog that decodes
// must survive encode() and decode() unchanged (its base address as it is
// written), add up its packs' sizes without overflowing, and turn every
// listed file into an address on its base's server that no id or path can
// move into the query or fragment.

#include "Base/JsonReader.h"
#include "Models/DownloadCatalog.h"

#include <QByteArray>
#include <QUrl>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

using namespace kolu;

namespace {

void require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

qint64 clampedSum(const DownloadablePack &pack)
{
    __int128 sum = 0;
    for (const DownloadablePack::File &f : pack.files)
        sum += f.size;
    if (sum > std::numeric_limits<qint64>::max())
        return std::numeric_limits<qint64>::max();
    if (sum < std::numeric_limits<qint64>::min())
        return std::numeric_limits<qint64>::min();
    return qint64(sum);
}

void checkAddress(const QUrl &base, const QString &id, const QString &path)
{
    const QUrl url = DownloadCatalog::url(base, id, path);
    require(url.scheme() == base.scheme());
    require(url.authority(QUrl::FullyEncoded) == base.authority(QUrl::FullyEncoded));
    require(url.query(QUrl::FullyEncoded) == base.query(QUrl::FullyEncoded));
    require(url.fragment(QUrl::FullyEncoded) == base.fragment(QUrl::FullyEncoded));
    // The id and the path's pieces come back whole at the end of the path.
    QString tail = u'/' + id;
    for (const QString &piece : path.split(u'/', Qt::SkipEmptyParts))
        tail += u'/' + piece;
    require(url.path(QUrl::FullyDecoded).endsWith(tail));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));

    DownloadCatalog catalog;
    try {
        catalog = DownloadCatalog::decode(bytes);
    } catch (const JsonDecodeError &e) {
        require(!e.description().isEmpty());
        require(e.description().contains(e.keyPath()));
        return 0;
    }
    require(catalog.baseURL.isValid() && !catalog.baseURL.isEmpty());

    const QByteArray encoded = catalog.encode();
    DownloadCatalog again;
    try {
        again = DownloadCatalog::decode(encoded);
    } catch (const JsonDecodeError &) {
        require(false);
    }
    require(again.packs == catalog.packs);
    // QUrl keeps a '#' typed inside the fragment as it is but reads the
    // written "%23" back as is, so the two compare unequal while naming the
    // same address: compare what is written and requested.
    require(again.baseURL.toString(QUrl::FullyEncoded) == catalog.baseURL.toString(QUrl::FullyEncoded));
    require(again.encode() == encoded);

    for (const DownloadablePack &pack : catalog.packs) {
        // Only sizes the downloader accepts: with negative ones among them the
        // running saturation depends on the order of the files.
        const bool sizesAccepted = std::all_of(pack.files.cbegin(), pack.files.cend(),
                                               [](const DownloadablePack::File &f) { return f.size >= 0; });
        if (sizesAccepted)
            require(pack.totalBytes() == clampedSum(pack) && pack.totalBytes() >= 0);
        for (const DownloadablePack::File &file : pack.files)
            checkAddress(catalog.baseURL, pack.id, file.path);
    }
    return 0;
}
