#pragma once

#include <QString>
#include <QUrl>

namespace kolu {

// What a cloud client checks before a credential leaves the process. The
// credential in Cloud mode is the user's sign-in token: it must never reach
// another host by a mix-up, and never travel in clear text.
namespace CredentialGuard {

// A credential that can go into a header as it is: not empty, and only
// visible ASCII (no control characters, spaces or other text that could
// split or bend the header).
[[nodiscard]] bool isSendable(const QString &credential);

// An endpoint that may receive a credential: https, or plain http to a
// loopback address (local test servers).
[[nodiscard]] bool mayReceiveCredential(const QUrl &endpoint);

} // namespace CredentialGuard
} // namespace kolu
