/*
 * Decides whether a secret may go into a header and whether an address may receive it, and fetches
 * the secret away from the calling thread. The checks depend on their argument alone; read() is
 * what touches the store, through a small pool private to this file. read() applies none of the
 * checks to its result, so callers must make them before they send.
 */
#include "Cloud/CredentialGuard.h"

#include "Concurrency/OnWorker.h"
#include "Keychain/TokenStore.h"

#include <QHostAddress>
#include <QThreadPool>

using namespace Qt::StringLiterals;

namespace kolu::CredentialGuard {
namespace {

// A pool of its own: a question must not wait behind synthesis in the
// global pool.
QThreadPool &credentialPool()
{
    static QThreadPool pool;
    // The static initialiser makes the size call run once, on first use, even when several threads
    // arrive together.
    [[maybe_unused]] static const bool sized = (pool.setMaxThreadCount(2), true);
    return pool;
}

} // namespace

bool isSendable(const QString &credential)
{
    if (credential.isEmpty())
        return false;
    return std::all_of(credential.cbegin(), credential.cend(),
                       [](QChar c) { return c.unicode() >= 0x21 && c.unicode() <= 0x7E; });
}

bool isHeaderSafe(const QString &key)
{
    if (key.isEmpty())
        return false;
    return std::none_of(key.cbegin(), key.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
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

QCoro::Task<std::optional<QString>> read(std::shared_ptr<TokenStore> keys)
{
    // The lambda holds its own shared_ptr, so the store outlives the worker's call even if the
    // caller lets go of it.
    auto ask = [keys]() -> std::optional<QString> {
        try {
            return keys ? keys->token() : std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
    };
    std::optional<QString> credential = co_await onWorker(&credentialPool(), std::move(ask));
    co_return credential;
}

} // namespace kolu::CredentialGuard
