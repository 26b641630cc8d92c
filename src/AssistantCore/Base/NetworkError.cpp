/*
 * Words a failed transfer: the caller's detail when there is one, else Qt's name for the code, or
 * its bare number when the enum has no such key.
 */
#include "Base/NetworkError.h"

#include <QMetaEnum>

namespace kolu {
namespace {

QString describe(QNetworkReply::NetworkError code, const QString &detail)
{
    if (!detail.isEmpty())
        return detail;
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return QStringLiteral("network error %1").arg(name ? QString::fromLatin1(name) : QString::number(int(code)));
}

} // namespace

NetworkError::NetworkError(QNetworkReply::NetworkError code, const QString &detail)
    : Error(describe(code, detail))
    , m_code(code)
{
}

} // namespace kolu
