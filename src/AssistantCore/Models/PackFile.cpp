/*
 * Opens a pack file once and judges the open descriptor rather than the path, so replacing the
 * path later does not change which file is read. open() records a failed check in m_problem;
 * readAll() and map() give nothing while it is set, and set it themselves when they fail. The
 * object owns the descriptor: a move hands it over and the destructor closes it.
 */
#include "Models/PackFile.h"

#include "Text/FileSize.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kolu {
namespace {

// Where the open descriptor really leads, whatever links the path went through.
QString realPathOf(int fd, const QString &path)
{
    char target[4096];
    const QByteArray link = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
    // readlink adds no terminator, so n alone gives the length. If the link cannot be read, the
    // path is resolved instead.
    if (n > 0)
        return QFile::decodeName(QByteArray(target, qsizetype(n)));
    return QFileInfo(path).canonicalFilePath();
}

} // namespace

PackFile PackFile::open(const QString &folder, const QString &name, qint64 maxBytes)
{
    PackFile file(name, maxBytes);
    const QString path = folder + u'/' + name;
    // Non-blocking, so that a FIFO cannot hold the open; it is refused below.
    file.m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (file.m_fd < 0) {
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either.
        file.m_problem = errno == ENOENT || errno == ENOTDIR ? Problem::Missing : Problem::Unreadable;
        return file;
    }
    struct stat info {};
    if (::fstat(file.m_fd, &info) != 0) {
        file.m_problem = Problem::Unreadable;
        return file;
    }
    if (!S_ISREG(info.st_mode)) {
        file.m_problem = Problem::NotARegularFile;
        return file;
    }
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString real = realPathOf(file.m_fd, path);
    // The added slash keeps siblings out: with the root /m/a, the file /m/ab/x does not start with
    // /m/a/.
    if (root.isEmpty() || real.isEmpty() || !real.startsWith(root + u'/')) {
        file.m_problem = Problem::OutsideTheFolder;
        return file;
    }
    file.m_size = qint64(info.st_size);
    if (file.m_size > maxBytes)
        file.m_problem = Problem::TooLarge;
    return file;
}

// Leaves -1 behind, so the moved-from object's destructor does not close the descriptor that now
// belongs here.
PackFile::PackFile(PackFile &&other) noexcept
    : m_name(std::move(other.m_name))
    , m_maxBytes(other.m_maxBytes)
    , m_fd(std::exchange(other.m_fd, -1))
    , m_size(other.m_size)
    , m_problem(other.m_problem)
{
}

PackFile &PackFile::operator=(PackFile &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_name = std::move(other.m_name);
        m_maxBytes = other.m_maxBytes;
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
        m_problem = other.m_problem;
    }
    return *this;
}

PackFile::~PackFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString PackFile::describe() const
{
    switch (m_problem) {
    case Problem::None:
        break;
    case Problem::Missing:
        return QStringLiteral("%1 is missing.").arg(m_name);
    case Problem::NotARegularFile:
        return QStringLiteral("%1 is not a regular file.").arg(m_name);
    case Problem::OutsideTheFolder:
        return QStringLiteral("%1 leads out of the pack folder.").arg(m_name);
    case Problem::TooLarge:
        return QStringLiteral("%1 is larger than %2.").arg(m_name, fileSizeText(m_maxBytes));
    case Problem::Unreadable:
        return QStringLiteral("%1 cannot be read.").arg(m_name);
    }
    return {};
}

QByteArray PackFile::readAll()
{
    if (!isOpen())
        return {};
    // The file may have grown since it was measured: read at most one byte
    // past the cap, and refuse it if that byte is there.
    QByteArray bytes;
    // The spare byte lets a file of unchanged size reach its end without growing the buffer: 10
    // measured bytes give 11, one read takes 10 and the next returns 0.
    bytes.resize(qsizetype(std::min(m_size, m_maxBytes)) + 1);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(m_fd, bytes.data() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_problem = Problem::Unreadable;
            return {};
        }
        if (n == 0)
            break;
        done += qsizetype(n);
        // A full buffer means the file grew. It doubles up to one byte past the cap: with a cap of
        // 30 and 10 bytes measured, it goes 11, 22, 31.
        if (done == bytes.size() && done <= m_maxBytes)
            bytes.resize(std::min<qsizetype>(qsizetype(m_maxBytes) + 1, bytes.size() * 2));
    }
    if (done > m_maxBytes) {
        m_problem = Problem::TooLarge;
        return {};
    }
    bytes.truncate(done);
    return bytes;
}

std::shared_ptr<const unsigned char> PackFile::map()
{
    // mmap rejects a length of zero, so an empty file becomes Unreadable here, while readAll()
    // returns no bytes and sets no problem.
    if (!isOpen() || m_size == 0) {
        if (isOpen())
            m_problem = Problem::Unreadable;
        return nullptr;
    }
    const auto length = std::size_t(m_size);
    void *data = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, m_fd, 0);
    if (data == MAP_FAILED) {
        m_problem = Problem::Unreadable;
        return nullptr;
    }
    // A mapping outlives the closing of its descriptor, so the pointer may outlive this PackFile.
    // The deleter keeps the length because munmap needs it.
    return {static_cast<const unsigned char *>(data), [length](const unsigned char *p) {
                ::munmap(const_cast<unsigned char *>(p), length);
            }};
}

} // namespace kolu
