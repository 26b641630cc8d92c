#include "Models/PackDownloader.h"

#include "Base/NetworkError.h"
#include "Concurrency/Cancellation.h"
#include "Concurrency/EventLoop.h"
#include "Concurrency/OnWorker.h"
#include "Models/DownloadCatalog.h"
#include "Models/ModelRegistry.h"
#include "Models/PackDownloadError.h"
#include "Models/PackFolder.h"
#include "Models/Saturating.h"
#include "Models/Sha256.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStorageInfo>
#include <QThread>

#include <chrono>
#include <coroutine>

namespace kolu {
namespace {

Q_LOGGING_CATEGORY(lcPacks, "kolu.packs")

using namespace std::chrono_literals;

constexpr auto kReportInterval = 100ms;
constexpr int kTransferTimeoutMs = 60'000;
constexpr qint64 kReadChunk = 1024 * 1024;

// GCC 12 destroys a lambda or a brace-initialised aggregate twice when it is
// created inside a co_await or co_return expression: the coroutines below
// build such values as named locals first, then await.

std::optional<qint64> volumeAvailableSpace(const QString &folder)
{
    const QStorageInfo info(folder);
    if (!info.isValid() || !info.isReady() || info.bytesAvailable() < 0)
        return std::nullopt;
    return info.bytesAvailable();
}

// Why the catalog entry must not touch the disk, or empty when it is safe:
// ids and paths are joined onto folders, so none may climb out of them.
QString unsafeEntry(const DownloadablePack &pack)
{
    const QString &id = pack.id;
    if (id.isEmpty() || id.startsWith(u'.') || id.contains(u'/') || id.contains(u'\\') || id.contains(QChar(0)))
        return QStringLiteral("the pack id cannot name a folder");
    for (const DownloadablePack::File &file : pack.files) {
        if (file.size < 0)
            return QStringLiteral("a file size is negative");
        if (file.path.startsWith(u'/'))
            return QStringLiteral("a file path is absolute");
        if (file.path.contains(QChar(0)))
            return QStringLiteral("a file path holds a NUL character");
        const QStringList pieces = file.path.split(u'/', Qt::SkipEmptyParts);
        if (pieces.isEmpty())
            return QStringLiteral("a file path is empty");
        for (const QString &piece : pieces)
            if (piece == u"." || piece == u"..")
                return QStringLiteral("a file path climbs folders");
    }
    return {};
}

QString stagedPath(const QString &staging, const QString &catalogPath)
{
    return staging + u'/' + catalogPath.split(u'/', Qt::SkipEmptyParts).join(u'/');
}

qint64 sizeOf(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

void checkSpace(const DownloadablePack &pack, const QStringList &targets, const QString &models,
                const PackDownloader::AvailableSpace &availableSpace)
{
    qint64 staged = 0;
    for (qsizetype i = 0; i < pack.files.size(); ++i)
        staged = saturatingAdd(staged, std::min(pack.files[i].size, sizeOf(targets[i])));
    const qint64 needed = saturatingAdd(saturatingSub(pack.totalBytes(), staged), PackDownloader::spaceMargin);
    const std::optional<qint64> available = availableSpace(models);
    if (available && *available < needed)
        throw PackDownloadError::notEnoughSpace(saturatingSub(needed, *available));
}

// Writes one transfer's bytes to its file and hashes them on the way, so the
// digest is ready the moment the last byte is on disk.
class FileWriter {
public:
    FileWriter(const QString &path, qint64 offset, std::function<void(qint64)> report)
        : m_file(path), m_count(offset), m_report(std::move(report))
    {
        // ReadWrite creates a missing file without cutting an existing one.
        if (!m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            fail();
        cutTo(offset);
    }

    // The server ignored the range: the body starts at the file's first byte.
    void restart()
    {
        cutTo(0);
        m_count = 0;
        m_hash->reset();
    }

    void write(QByteArrayView data)
    {
        if (m_file.write(data.data(), data.size()) != data.size())
            fail();
        m_hash->add(data);
        m_count += data.size();
        const auto now = std::chrono::steady_clock::now();
        if (!m_lastReport || now - *m_lastReport > kReportInterval) {
            m_lastReport = now;
            m_report(m_count);
        }
    }

    void close()
    {
        m_report(m_count);
        m_file.close();
    }

    [[nodiscard]] qint64 count() const { return m_count; }
    [[nodiscard]] const std::shared_ptr<Sha256> &hash() const { return m_hash; }

private:
    void cutTo(qint64 offset)
    {
        if (!m_file.resize(offset) || !m_file.seek(offset))
            fail();
    }
    [[noreturn]] void fail() const
    {
        throw Error(QStringLiteral("Could not write \"%1\": %2").arg(m_file.fileName(), m_file.errorString()));
    }

    QFile m_file;
    qint64 m_count;
    std::function<void(qint64)> m_report;
    std::optional<std::chrono::steady_clock::time_point> m_lastReport;
    std::shared_ptr<Sha256> m_hash = std::make_shared<Sha256>();
};

// One HTTP request writing one file. Lives on the session's thread; the
// reply's signals feed it and the fetching coroutine waits for `finished`.
struct Transfer {
    QPointer<QNetworkReply> reply;
    std::shared_ptr<FileWriter> writer;
    qint64 offset = 0;
    qint64 listedSize = 0;
    QString catalogPath;
    bool statusChecked = false;
    qint64 bodyBytes = 0; // of this answer's body, taken so far
    std::exception_ptr failure; // the first problem found here; wins over the transport's error
    bool finished = false;
    std::coroutine_handle<> waiter;

    void fail(std::exception_ptr error)
    {
        if (!failure)
            failure = std::move(error);
        if (reply)
            reply->abort();
    }

    // A ranged request expects 206, a whole one 200.
    bool checkStatus()
    {
        statusChecked = true;
        const QVariant attribute = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
        const int status = attribute.isValid() ? attribute.toInt() : 0;
        if (status == (offset > 0 ? 206 : 200))
            return true;
        if (offset > 0 && status == 200) {
            // The whole file instead of the rest: a retry would get the same
            // answer, so take it from the first byte.
            qCInfo(lcPacks) << "server ignored the range for" << catalogPath << "- taking the whole file";
            try {
                writer->restart();
                bodyBytes = 0;
            } catch (...) {
                fail(std::current_exception());
                return false;
            }
            return true;
        }
        fail(std::make_exception_ptr(PackDownloadError::server(status)));
        return false;
    }

    void onReadyRead()
    {
        if (failure || !reply || (!statusChecked && !checkStatus()))
            return;
        while (reply && reply->bytesAvailable() > 0) { // the progress callback may end the session
            const QByteArray chunk = reply->read(kReadChunk);
            if (chunk.isEmpty())
                return;
            // Never write past the listed size: a longer file is damaged however it ends.
            if (chunk.size() > listedSize - writer->count()) {
                fail(std::make_exception_ptr(PackDownloadError::damaged(catalogPath)));
                return;
            }
            try {
                writer->write(chunk);
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            bodyBytes += chunk.size();
        }
    }

    void onFinished()
    {
        if (finished)
            return;
        finished = true;
        // Resumed from the loop, never inside the reply's own signal.
        if (auto handle = std::exchange(waiter, {}))
            postToCurrentThread([handle] { handle.resume(); });
    }
};

struct FinishedAwaiter {
    std::shared_ptr<Transfer> transfer;
    bool await_ready() const { return transfer->finished; }
    void await_suspend(std::coroutine_handle<> handle) { transfer->waiter = handle; }
    void await_resume() const {}
};

struct Fetched {
    qint64 count = 0;
    QString sha256;
};

QNetworkRequest requestFor(const QUrl &url, qint64 offset)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(kTransferTimeoutMs);
    // Byte offsets must mean file bytes, never bytes of a compressed body.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');
    return request;
}

QCoro::Task<Fetched> fetch(QPointer<QNetworkAccessManager> session, QUrl url, QString target, qint64 offset,
                           qint64 listedSize, QString catalogPath, std::function<void(qint64)> written,
                           std::stop_token token)
{
    auto transfer = std::make_shared<Transfer>();
    transfer->offset = offset;
    transfer->listedSize = listedSize;
    transfer->catalogPath = catalogPath;
    transfer->writer = std::make_shared<FileWriter>(target, offset, std::move(written));
    if (offset > 0) {
        // The digest covers the whole file: feed it what is already there.
        auto feedPrefix = [hash = transfer->writer->hash(), target, offset, token] {
            hash->addFile(target, offset, token);
        };
        co_await onWorker(std::move(feedPrefix));
        checkCancelled(token);
    }
    if (!session)
        throw Error(QStringLiteral("The network session is gone."));

    QNetworkReply *reply = session->get(requestFor(url, offset));
    transfer->reply = reply;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [transfer] { transfer->onReadyRead(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [transfer] { transfer->onFinished(); });
    QObject::connect(reply, &QObject::destroyed, [transfer] { transfer->onFinished(); });
    {
        QThread *thread = QThread::currentThread();
        // The token may stop on any thread; the reply is only touched on its own.
        std::stop_callback onStop(token, [transfer, thread] {
            postToThread(thread, [transfer] {
                if (transfer->reply)
                    transfer->reply->abort();
            });
        });
        FinishedAwaiter finished{transfer};
        co_await finished;
    }

    transfer->writer->close();
    if (transfer->reply)
        transfer->reply->deleteLater();
    checkCancelled(token);
    if (transfer->failure)
        std::rethrow_exception(transfer->failure);
    if (!transfer->reply)
        throw NetworkError(QNetworkReply::RemoteHostClosedError,
                           QStringLiteral("The connection to the download server was lost."));
    const bool isHttp = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (!transfer->statusChecked && (isHttp || reply->error() == QNetworkReply::NoError) && !transfer->checkStatus())
        std::rethrow_exception(transfer->failure);
    if (reply->error() != QNetworkReply::NoError)
        throw NetworkError(reply->error(), reply->errorString());
    // The transport may end a body cut short by the server without an error;
    // that is an interruption to resume from, not a damaged file.
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    if (declared.isValid() && transfer->bodyBytes < declared.toLongLong())
        throw NetworkError(QNetworkReply::RemoteHostClosedError,
                           QStringLiteral("The connection to the download server was interrupted."));
    Fetched fetched;
    fetched.count = transfer->writer->count();
    fetched.sha256 = transfer->writer->hash()->hex();
    co_return fetched;
}

QCoro::Task<> run(QPointer<QNetworkAccessManager> session, PackDownloader::AvailableSpace availableSpace,
                  DownloadablePack pack, QUrl baseURL, QString models, PackDownloader::ProgressCallback progress,
                  std::stop_token token)
{
    if (const QString why = unsafeEntry(pack); !why.isEmpty()) {
        qCWarning(lcPacks) << "refused to download a pack:" << why;
        throw PackDownloadError::invalidPack(why);
    }
    const QString staging = models + QStringLiteral("/.downloads/") + pack.id;
    PackFolder::makePath(staging);
    QStringList targets;
    for (const DownloadablePack::File &file : pack.files) {
        targets.append(stagedPath(staging, file.path));
        if (!PackFolder::isInside(targets.last(), staging)) {
            qCWarning(lcPacks) << "refused to download" << pack.id << "- a file leads outside its folder";
            throw PackDownloadError::invalidPack(QStringLiteral("a file path leads outside the pack folder"));
        }
    }

    const qint64 total = pack.totalBytes();
    const auto report = [&progress](qint64 doneBytes, qint64 totalBytes) {
        if (progress)
            progress(PackDownloader::Progress{doneBytes, totalBytes});
    };
    checkSpace(pack, targets, models, availableSpace);
    qCInfo(lcPacks) << "downloading" << pack.id << "-" << pack.files.size() << "files," << total << "bytes";

    qint64 done = 0;
    for (qsizetype i = 0; i < pack.files.size(); ++i) {
        checkCancelled(token);
        const DownloadablePack::File &file = pack.files[i];
        const QString &target = targets[i];
        PackFolder::makePath(QFileInfo(target).absolutePath());

        const QFileInfo staged(target);
        qint64 offset = 0;
        if (staged.isFile() && staged.size() == file.size) {
            auto hashFile = [target, token] { return Sha256::ofFile(target, token); };
            const QString digest = co_await onWorker(std::move(hashFile));
            checkCancelled(token);
            if (digest == file.sha256) {
                done = saturatingAdd(done, file.size);
                report(done, total);
                continue;
            }
        } else if (staged.isFile() && staged.size() < file.size) {
            offset = staged.size();
            qCInfo(lcPacks) << "resuming" << file.path << "at byte" << offset;
        } else if (staged.isFile() && !PackFolder::remove(target)) {
            throw Error(QStringLiteral("Could not delete \"%1\".").arg(target));
        }

        const qint64 before = done;
        std::function<void(qint64)> written = [report, before, total](qint64 count) {
            report(saturatingAdd(before, count), total);
        };
        const QUrl url = DownloadCatalog::url(baseURL, pack.id, file.path);
        Fetched fetched;
        try {
            fetched = co_await fetch(session, url, target, offset, file.size, file.path, std::move(written), token);
        } catch (const PackDownloadError &e) {
            if (e.kind() == PackDownloadError::Kind::Damaged)
                PackFolder::remove(target);
            throw;
        }
        if (sizeOf(target) != file.size || fetched.sha256 != file.sha256) {
            PackFolder::remove(target);
            qCWarning(lcPacks) << "damaged download of" << pack.id << file.path;
            throw PackDownloadError::damaged(file.path);
        }
        done = saturatingAdd(done, file.size);
    }

    // Files that match the catalog can still make an unusable pack; such a
    // pack must never take the place of one that works.
    if (const auto inspected = ModelRegistry::inspect(staging); !std::holds_alternative<ModelPack>(inspected)) {
        qCWarning(lcPacks) << "the downloaded pack" << pack.id << "fails the pack checks; not installed";
        throw PackDownloadError::invalidPack(QStringLiteral("the downloaded folder fails the pack checks"));
    }
    PackFolder::moveIntoPlace(staging, models + u'/' + pack.id);
    qCInfo(lcPacks) << "installed the downloaded pack" << pack.id;
    report(total, total);
}

} // namespace

double PackDownloader::Progress::fraction() const
{
    return total <= 0 ? 0.0 : double(done) / double(total);
}

PackDownloader::PackDownloader(QNetworkAccessManager *session, AvailableSpace availableSpace)
    : m_session(session)
    , m_availableSpace(availableSpace ? std::move(availableSpace) : AvailableSpace(volumeAvailableSpace))
{
}

QCoro::Task<> PackDownloader::download(DownloadablePack pack, QUrl baseURL, QString modelsFolder,
                                       ProgressCallback progress, std::stop_token token) const
{
    // Only copies cross into the coroutine: the downloader may go before the download ends.
    return run(m_session, m_availableSpace, std::move(pack), std::move(baseURL), std::move(modelsFolder),
               std::move(progress), std::move(token));
}

} // namespace kolu
