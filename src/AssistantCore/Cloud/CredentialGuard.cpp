#include "Cloud/CredentialGuard.h"

#include <QHostAddress>

using namespace Qt::StringLiterals;

namespace kolu::CredentialGuard {

bool isSendable(const QString &credential)
{
    if (credential.isEmpty())
        return false;
    return std::all_of(credential.cbegin(), credential.cend(),
                       [](QChar c) { return c.unicode() >= 0x21 && c.unicode() <= 0x7E; });
}

bool mayReceiveCredential(const QUrl &endpoint)
{
    if (!endpoint.isValid() || endpoint.host().isEmpty() || !endpoint.userInfo().isEmpty())
        return false;
    const QString scheme = endpoint.scheme().toLower();
    if (scheme == u"https")
        return true;
    if (scheme != u"http")
        return false;
    const QString host = endpoint.host().toLower();
    return host == u"localhost" || QHostAddress(host).isLoopback();
}

} // namespace kolu::CredentialGuard
