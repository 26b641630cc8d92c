#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

#include <stop_token>

namespace kolu {

// SHA-256 fed in pieces: the one hashing path of pack verification, for
// bytes as they arrive and for files already on disk. OpenSSL does the
// hashing so that the CPU's SHA instructions are used where it has them.
class Sha256 {
public:
    // Files are read in pieces of this size.
    static constexpr qint64 readSize = 4 * 1024 * 1024;

    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void add(QByteArrayView bytes);
    // Feeds the file's first `limit` bytes, or all of it when `limit` is
    // negative. Throws Error when it cannot be read or is shorter than
    // `limit`, CancellationError when the token stops between reads.
    void addFile(const QString &path, qint64 limit = -1, const std::stop_token &token = {});
    void reset();

    // The digest of everything added, as 64 lower-case hexadecimal digits.
    // Ends the computation: add nothing after it.
    [[nodiscard]] QString hex() const;

    // The digest of a whole file.
    [[nodiscard]] static QString ofFile(const QString &path, const std::stop_token &token = {});

private:
    struct Context;
    std::unique_ptr<Context> m_context;
    mutable QString m_digest;
};

} // namespace kolu
