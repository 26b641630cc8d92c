/*
 * Builds the store's two kinds of error and refuses a credential that is blank after trimming.
 */
#include "Keychain/TokenStore.h"

using namespace Qt::StringLiterals;

namespace kolu {

TokenStoreError::TokenStoreError(Kind kind, int status, const QString &description)
    : Error(description)
    , m_kind(kind)
    , m_status(status)
{
}

TokenStoreError TokenStoreError::keychain(int status, const QString &detail)
{
    QString description = u"secret store error "_s + QString::number(status);
    // Status 5 alone reads "secret store error 5"; with the detail "locked" it reads "secret store
    // error 5: locked".
    if (!detail.isEmpty())
        description += u": "_s + detail;
    return {Kind::Keychain, status, description};
}

TokenStoreError TokenStoreError::emptyToken()
{
    return {Kind::EmptyToken, 0, u"empty credential"_s};
}

QString TokenStore::trimmedOrThrow(const QString &token)
{
    QString trimmed = token.trimmed();
    if (trimmed.isEmpty())
        throw TokenStoreError::emptyToken();
    return trimmed;
}

} // namespace kolu
