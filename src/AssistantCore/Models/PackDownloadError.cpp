/*
 * Builds download errors whose sentence is ready to show. Each named constructor picks a kind,
 * hands the finished sentence to the base Error and then fills only the payload field that belongs
 * to that kind. The other payload fields keep their defaults, so check kind() before reading one:
 * a status of 0 means nothing outside Server.
 */
#include "Models/PackDownloadError.h"

#include "Text/FileSize.h"

namespace kolu {

PackDownloadError::PackDownloadError(Kind kind, QString description)
    : Error(std::move(description)), m_kind(kind)
{
}

PackDownloadError PackDownloadError::server(int status)
{
    PackDownloadError e(Kind::Server,
                        QStringLiteral("The download server answered with an error (%1). Please try again later.").arg(status));
    e.m_status = status;
    return e;
}

PackDownloadError PackDownloadError::damaged(const QString &path)
{
    PackDownloadError e(Kind::Damaged, QStringLiteral("A downloaded file was damaged. Please try again."));
    e.m_path = path;
    return e;
}

PackDownloadError PackDownloadError::notEnoughSpace(qint64 neededBytes)
{
    const QString size = fileSizeText(neededBytes);
    PackDownloadError e(Kind::NotEnoughSpace,
                        QStringLiteral("There is not enough free disk space. About %1 more is needed.").arg(size));
    e.m_neededBytes = neededBytes;
    return e;
}

PackDownloadError PackDownloadError::invalidPack(const QString &detail)
{
    PackDownloadError e(Kind::InvalidPack, QStringLiteral("This model pack is not valid, so it was not installed."));
    e.m_detail = detail;
    return e;
}

bool PackDownloadError::operator==(const PackDownloadError &other) const
{
    // The sentence needs no comparison of its own, since it is built only from the kind, the
    // status and the needed bytes.
    return m_kind == other.m_kind && m_status == other.m_status && m_path == other.m_path
        && m_neededBytes == other.m_neededBytes && m_detail == other.m_detail;
}

} // namespace kolu
