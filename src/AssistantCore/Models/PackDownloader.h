#pragma once

#include "Models/DownloadablePack.h"

#include <QCoroTask>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>
#include <stop_token>

class QNetworkAccessManager;

namespace kolu {

// Fetches one pack of the download catalog into the models folder. Files are
// staged in <models>/.downloads/<id>, resumed with ranged requests, checked
// for size and SHA-256, and the finished folder replaces <models>/<id> in one
// step. What is staged survives a failure or a cancellation, so the next
// attempt continues where this one stopped.
class PackDownloader {
public:
    struct Progress {
        qint64 done = 0;
        qint64 total = 0;
        // 0 when total is 0 or less.
        [[nodiscard]] double fraction() const;

        bool operator==(const Progress &) const = default;
    };
    using ProgressCallback = std::function<void(Progress)>;
    // Bytes the user may still write on the volume of a folder; nothing when unknown.
    using AvailableSpace = std::function<std::optional<qint64>(const QString &folder)>;

    // Free space kept beyond the pack's missing bytes.
    static constexpr qint64 spaceMargin = 500'000'000;

    // The session must outlive the downloads. Requests neither send nor keep
    // cookies and store nothing in a cache. availableSpace defaults to the
    // volume's free space for unprivileged users.
    explicit PackDownloader(QNetworkAccessManager *session, AvailableSpace availableSpace = {});

    // Runs on the session's thread; when it returns the pack is in place.
    // Throws PackDownloadError, CancellationError once the token stops, or the
    // file-system or network error. Progress comes on the session's thread.
    [[nodiscard]] QCoro::Task<> download(DownloadablePack pack, QUrl baseURL, QString modelsFolder,
                                         ProgressCallback progress, std::stop_token token = {}) const;

private:
    QPointer<QNetworkAccessManager> m_session;
    AvailableSpace m_availableSpace;
};

} // namespace kolu
