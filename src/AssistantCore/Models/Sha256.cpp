#include "Models/Sha256.h"

#include "Concurrency/Cancellation.h"
#include "Engines/Error.h"

#include <QFile>

#include <algorithm>
#include <vector>

namespace kolu {

Sha256::Sha256()
    : m_hash(QCryptographicHash::Sha256)
{
}

void Sha256::add(QByteArrayView bytes)
{
    m_hash.addData(bytes);
}

void Sha256::addFile(const QString &path, qint64 limit, const std::stop_token &token)
{
    QFile file(path);
    // Unbuffered: the pieces go straight from the kernel into our buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Error(QStringLiteral("Could not read \"%1\": %2").arg(path, file.errorString()));
    // Small files need no 4 MiB buffer; a file that grows meanwhile just takes more reads.
    std::vector<char> buffer(size_t(std::clamp<qint64>(limit >= 0 ? limit : file.size(), 1, readSize)));
    qint64 remaining = limit;
    while (remaining != 0) {
        checkCancelled(token);
        const qint64 want = remaining > 0 ? std::min<qint64>(remaining, qint64(buffer.size())) : qint64(buffer.size());
        const qint64 got = file.read(buffer.data(), want);
        if (got < 0)
            throw Error(QStringLiteral("Could not read \"%1\": %2").arg(path, file.errorString()));
        if (got == 0) {
            if (remaining > 0)
                throw Error(QStringLiteral("\"%1\" ended before %2 bytes").arg(path).arg(limit));
            break;
        }
        m_hash.addData(QByteArrayView(buffer.data(), got));
        if (remaining > 0)
            remaining -= got;
    }
}

void Sha256::reset()
{
    m_hash.reset();
}

QString Sha256::hex() const
{
    return QString::fromLatin1(m_hash.result().toHex());
}

QString Sha256::ofFile(const QString &path, const std::stop_token &token)
{
    Sha256 hash;
    hash.addFile(path, -1, token);
    return hash.hex();
}

} // namespace kolu
