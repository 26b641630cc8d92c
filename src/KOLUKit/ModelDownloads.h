#pragma once

#include "Concurrency/TaskHandle.h"
#include "Models/DownloadCatalog.h"
#include "Models/ModelCatalog.h"
#include "Models/PackDownloader.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kolu {

// Fetches one pack into the models folder; when download() returns the pack
// is installed there. Progress may be reported from any thread. Stopping the
// token ends the download with CancellationError.
class PackFetching {
public:
    virtual ~PackFetching() = default;
    [[nodiscard]] virtual QCoro::Task<> download(DownloadablePack pack, QUrl baseURL, QString models,
                                                 PackDownloader::ProgressCallback progress,
                                                 std::stop_token token) = 0;
};

// The pack downloader as a fetcher. It must be used on its session's thread.
class PackDownloaderFetcher : public PackFetching {
public:
    explicit PackDownloaderFetcher(PackDownloader downloader) : m_downloader(std::move(downloader)) {}
    [[nodiscard]] QCoro::Task<> download(DownloadablePack pack, QUrl baseURL, QString models,
                                         PackDownloader::ProgressCallback progress, std::stop_token token) override;

private:
    PackDownloader m_downloader;
};

// Runs the downloads of the catalog's packs, at most one per pack at a time,
// and keeps a state per pack for the download rows. Main thread only.
class ModelDownloads : public QObject {
    Q_OBJECT

public:
    struct State {
        enum class Kind { Idle, Downloading, Failed };
        Kind kind = Kind::Idle;
        PackDownloader::Progress progress; // while downloading
        QString message;                   // the sentence of a failure

        [[nodiscard]] static State idle() { return {}; }
        [[nodiscard]] static State downloading(PackDownloader::Progress progress) { return {Kind::Downloading, progress, {}}; }
        [[nodiscard]] static State failed(QString message) { return {Kind::Failed, {}, std::move(message)}; }

        // done / total while downloading with a total above 0; else 0.
        [[nodiscard]] double fraction() const;
        [[nodiscard]] bool isDownloading() const { return kind == Kind::Downloading; }

        bool operator==(const State &) const = default;
    };

    using OnInstalled = std::function<void(const DownloadablePack &)>;
    // The pack, and the sentence followed by the error's own text in parentheses.
    using OnFailed = std::function<void(const DownloadablePack &, const QString &)>;

    ModelDownloads(DownloadCatalog catalog, QString models, std::shared_ptr<PackFetching> fetcher,
                   QObject *parent = nullptr);
    // Asks every running download to stop; their endings then change nothing.
    ~ModelDownloads() override;

    [[nodiscard]] const DownloadCatalog &catalog() const { return m_catalog; }
    [[nodiscard]] const QString &models() const { return m_models; }

    // Idle for a pack never started.
    [[nodiscard]] State state(const QString &packId) const;
    // The catalog's first on-device Thinker pack.
    [[nodiscard]] std::optional<DownloadablePack> localModel() const;
    // The Listener and Speaker packs, in catalog order.
    [[nodiscard]] QList<DownloadablePack> speech() const;
    // The speech packs whose kind has no installed pack at all.
    [[nodiscard]] QList<DownloadablePack> missingSpeech(const ModelCatalog &installed) const;
    // True while that pack's download task runs.
    [[nodiscard]] bool isRunning(const QString &packId) const { return m_tasks.contains(packId); }

    // Starts downloading the pack; does nothing while it already downloads or
    // when the catalog has no such pack. A retry after a failure is a start.
    Q_INVOKABLE void start(const QString &packId);
    // Asks the pack's running download to stop; it ends idle, not failed.
    Q_INVOKABLE void cancel(const QString &packId);

    void setOnInstalled(OnInstalled callback) { m_onInstalled = std::move(callback); }
    void setOnFailed(OnFailed callback) { m_onFailed = std::move(callback); }

    // A cancellation: CancellationError or a network request that was cancelled.
    [[nodiscard]] static bool isCancellation(const std::exception_ptr &error);
    // The sentence a failure shows.
    [[nodiscard]] static QString describe(const std::exception_ptr &error);
    // The error's own text, for logs and failure reports; not for the user.
    [[nodiscard]] static QString ownText(const std::exception_ptr &error);

signals:
    // Some pack's state changed.
    void statesChanged();

private:
    static QCoro::Task<> run(QPointer<ModelDownloads> self, std::shared_ptr<PackFetching> fetcher,
                             DownloadablePack pack, QUrl baseURL, QString models, quint64 attempt,
                             std::stop_token token);
    void setState(const QString &packId, State state);
    void applyProgress(const QString &packId, quint64 attempt, PackDownloader::Progress progress);
    void finish(const DownloadablePack &pack, const std::exception_ptr &error);

    DownloadCatalog m_catalog;
    QString m_models;
    std::shared_ptr<PackFetching> m_fetcher;
    QHash<QString, State> m_states;     // only packs ever started
    QHash<QString, TaskHandle<>> m_tasks; // exactly while that pack's task runs
    QHash<QString, quint64> m_attempts; // tells a running attempt's progress from a finished one's
    quint64 m_nextAttempt = 0;
    OnInstalled m_onInstalled;
    OnFailed m_onFailed;
};

} // namespace kolu
