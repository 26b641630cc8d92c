#pragma once

#include "Base/Error.h"

#include <QString>

namespace kolu {

// The download failures that carry their own sentence for the user.
class PackDownloadError : public Error {
public:
    enum class Kind {
        Server,         // the server answered with an unexpected status (0: not HTTP)
        Damaged,        // a file failed its size or digest check
        NotEnoughSpace, // the volume lacks neededBytes
        InvalidPack,    // the catalog entry or the downloaded pack is unusable; retrying cannot help
    };

    [[nodiscard]] static PackDownloadError server(int status);
    [[nodiscard]] static PackDownloadError damaged(const QString &path);
    [[nodiscard]] static PackDownloadError notEnoughSpace(qint64 neededBytes);
    // `detail` is for logs; the user sees only the sentence.
    [[nodiscard]] static PackDownloadError invalidPack(const QString &detail);

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] const QString &path() const { return m_path; } // the damaged file's catalog path
    [[nodiscard]] qint64 neededBytes() const { return m_neededBytes; }
    [[nodiscard]] const QString &detail() const { return m_detail; }

    // Same case and payload.
    bool operator==(const PackDownloadError &other) const;

private:
    PackDownloadError(Kind kind, QString description);

    Kind m_kind;
    int m_status = 0;
    QString m_path;
    qint64 m_neededBytes = 0;
    QString m_detail;
};

} // namespace kolu
