#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace kolu {

class TokenStore;

// What a cloud client checks before a credential leaves the process. The
// credential in Cloud mode is the user's sign-in token: it must never reach
// another host by a mix-up, and never travel in clear text.
namespace CredentialGuard {

// A credential that can go into a header as it is: not empty, and only
// visible ASCII (no control characters, spaces or other text that could
// split or bend the header).
[[nodiscard]] bool isSendable(const QString &credential);

// A user's own provider key, which goes out exactly as it was stored: not
// empty and free of control characters, so it can neither end the header
// line nor smuggle in another one.
[[nodiscard]] bool isHeaderSafe(const QString &key);

// An endpoint that may receive a credential: https, or plain http to a
// loopback address (local test servers).
[[nodiscard]] bool mayReceiveCredential(const QUrl &endpoint);

// The store's credential, asked on a worker: the desktop's secret store may
// block on D-Bus. Never throws; every problem reads as no credential.
[[nodiscard]] QCoro::Task<std::optional<QString>> read(std::shared_ptr<TokenStore> keys);

} // namespace CredentialGuard
} // namespace kolu
