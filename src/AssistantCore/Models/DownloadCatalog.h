#pragma once

#include "Models/DownloadablePack.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <optional>

namespace kolu {

// The packs that can be downloaded and the address their files live under.
struct DownloadCatalog {
    QUrl baseURL;
    QList<DownloadablePack> packs;

    // Reads and decodes a catalog file; throws the read or decoding error.
    [[nodiscard]] static DownloadCatalog load(const QString &path);
    [[nodiscard]] static DownloadCatalog decode(const QByteArray &bytes);
    [[nodiscard]] QByteArray encode() const;

    // The first pack whose id equals `id` exactly.
    [[nodiscard]] std::optional<DownloadablePack> pack(const QString &id) const;

    // base/<packId>/<path pieces>, each piece escaped; empty pieces of
    // `path` (leading, trailing or doubled slashes) add nothing.
    [[nodiscard]] static QUrl url(const QUrl &base, const QString &packId, const QString &path);

    // Where the build installs downloads.json: <folder of the executable>/../share/kolu/.
    [[nodiscard]] static QString bundledLocation();
    // The catalog at `path`, or, when it is missing or does not decode, a
    // catalog without packs under placeholderBaseURL().
    [[nodiscard]] static DownloadCatalog loadOrEmpty(const QString &path);
    // A valid address that never resolves (the .invalid domain is reserved).
    [[nodiscard]] static QUrl placeholderBaseURL();

    bool operator==(const DownloadCatalog &) const = default;
};

} // namespace kolu
