/*
 * Computes SHA-256 over bytes fed in pieces, with the running state in an OpenSSL context owned by
 * the object. File input is cut into buffers that go through add() like any other bytes, and hex()
 * closes the computation and keeps its text. To hash something else afterwards, call reset()
 * first: it drops the kept digest and starts the context again.
 */
#include "Models/Sha256.h"

#include "Concurrency/Cancellation.h"
#include "Base/Error.h"

#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

namespace kolu {

struct Sha256::Context {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

namespace {

void start(EVP_MD_CTX *ctx)
{
    // A context that could not be allocated is null and ends up here too.
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1)
        throw Error(QStringLiteral("SHA-256 is not available from OpenSSL"));
}

} // namespace

Sha256::Sha256()
    : m_context(std::make_unique<Context>())
{
    start(m_context->ctx);
}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView bytes)
{
    if (!bytes.isEmpty())
        EVP_DigestUpdate(m_context->ctx, bytes.data(), size_t(bytes.size()));
}

void Sha256::addFile(const QString &path, qint64 limit, const std::stop_token &token)
{
    QFile file(path);
    // Unbuffered: the pieces go straight from the kernel into our buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Error(QStringLiteral("Could not read \"%1\": %2").arg(path, file.errorString()));
    // Small files need no 4 MiB buffer; a file that grows meanwhile just takes more reads.
    std::vector<char> buffer(size_t(std::clamp<qint64>(limit >= 0 ? limit : file.size(), 1, readSize)));
    // A negative limit stays negative and means read to the end; a positive one counts down to 0,
    // which ends the loop. A limit of 0 reads nothing, but the file must still open.
    qint64 remaining = limit;
    while (remaining != 0) {
        checkCancelled(token);
        // With a limit of 5 MiB the first read asks for 4 MiB and, once that is filled, the next
        // for 1 MiB.
        const qint64 want = remaining > 0 ? std::min<qint64>(remaining, qint64(buffer.size())) : qint64(buffer.size());
        const qint64 got = file.read(buffer.data(), want);
        if (got < 0)
            throw Error(QStringLiteral("Could not read \"%1\": %2").arg(path, file.errorString()));
        if (got == 0) {
            if (remaining > 0)
                throw Error(QStringLiteral("\"%1\" ended before %2 bytes").arg(path).arg(limit));
            break;
        }
        add(QByteArrayView(buffer.data(), got));
        if (remaining > 0)
            remaining -= got;
    }
}

void Sha256::reset()
{
    m_digest.clear();
    start(m_context->ctx);
}

QString Sha256::hex() const
{
    // The context can be finalized once per start, so later calls return the kept text.
    if (m_digest.isEmpty()) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context->ctx, digest, &length);
        m_digest = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex());
    }
    return m_digest;
}

QString Sha256::ofFile(const QString &path, const std::stop_token &token)
{
    Sha256 hash;
    hash.addFile(path, -1, token);
    return hash.hex();
}

} // namespace kolu
