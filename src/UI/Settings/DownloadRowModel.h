#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kolu {

class ModelDownloads;

// One downloadable pack in the settings: its button, progress and failure,
// all derived from the download manager's state for the pack. The row keeps
// no download state; its button only starts or cancels through the manager.
class DownloadRowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A ModelDownloads.
    Q_PROPERTY(QObject *downloads READ downloads WRITE setDownloads NOTIFY downloadsChanged)
    // The id of a pack in the manager's catalog.
    Q_PROPERTY(QString packId READ packId WRITE setPackId NOTIFY packIdChanged)
    Q_PROPERTY(Status status READ status NOTIFY viewChanged)
    // "Download (size)", "Cancel" or "Try Again".
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY viewChanged)
    // done / total while downloading, 0 to 1.
    Q_PROPERTY(double fraction READ fraction NOTIFY viewChanged)
    // "done of total" while downloading.
    Q_PROPERTY(QString countsText READ countsText NOTIFY viewChanged)
    // The manager's sentence for a failed download.
    Q_PROPERTY(QString failureText READ failureText NOTIFY viewChanged)

public:
    enum class Status { Idle, Downloading, Failed };
    Q_ENUM(Status)

    explicit DownloadRowModel(QObject *parent = nullptr);

    [[nodiscard]] QObject *downloads() const;
    void setDownloads(QObject *downloads);
    [[nodiscard]] QString packId() const { return m_packId; }
    void setPackId(const QString &packId);

    [[nodiscard]] Status status() const { return m_view.status; }
    [[nodiscard]] QString buttonText() const { return m_view.buttonText; }
    [[nodiscard]] double fraction() const { return m_view.fraction; }
    [[nodiscard]] QString countsText() const { return m_view.countsText; }
    [[nodiscard]] QString failureText() const { return m_view.failureText; }

    // The button: cancels a running download, otherwise starts (or retries) one.
    Q_INVOKABLE void press();

signals:
    void downloadsChanged();
    void packIdChanged();
    void viewChanged();

private:
    struct View {
        Status status = Status::Idle;
        QString buttonText;
        double fraction = 0;
        QString countsText;
        QString failureText;

        bool operator==(const View &) const = default;
    };

    [[nodiscard]] ModelDownloads *manager() const;
    void refresh();

    QPointer<QObject> m_downloads;
    QMetaObject::Connection m_statesConnection;
    QString m_packId;
    View m_view;
};

} // namespace kolu
