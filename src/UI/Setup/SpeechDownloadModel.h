#pragma once

#include "Models/DownloadablePack.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace kolu {

class AppModel;
class ModelDownloads;

// The speech download page: which packs it fetches, their combined progress,
// the failures and which buttons show. Keeps no download state of its own:
// everything is derived from the download manager and the installed catalog
// whenever either changes.
class SpeechDownloadModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A ModelDownloads.
    Q_PROPERTY(QObject *downloads READ downloads WRITE setDownloads NOTIFY inputsChanged)
    // An AppModel; only its catalog is read.
    Q_PROPERTY(QObject *model READ model WRITE setModel NOTIFY inputsChanged)
    // Shown on request: every speech pack is offered, installed or not.
    Q_PROPERTY(bool preview READ preview WRITE setPreview NOTIFY inputsChanged)
    // The Thinker is to be fetched as well.
    Q_PROPERTY(bool alsoLocal READ alsoLocal WRITE setAlsoLocal NOTIFY alsoLocalChanged)
    Q_PROPERTY(QString headerText READ headerText NOTIFY viewChanged)
    Q_PROPERTY(bool showsThinkerOption READ showsThinkerOption NOTIFY viewChanged)
    Q_PROPERTY(QString thinkerLabel READ thinkerLabel NOTIFY viewChanged)
    Q_PROPERTY(bool running READ running NOTIFY viewChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY viewChanged)
    // done / total of the whole fetch list, 0 to 1.
    Q_PROPERTY(double progress READ progress NOTIFY viewChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY viewChanged)
    // The sentence of each failed pack, in fetch order.
    Q_PROPERTY(QStringList failures READ failures NOTIFY viewChanged)
    // "Download", or "Try Again" after a failure.
    Q_PROPERTY(QString primaryLabel READ primaryLabel NOTIFY viewChanged)

public:
    explicit SpeechDownloadModel(QObject *parent = nullptr);

    [[nodiscard]] QObject *downloads() const;
    void setDownloads(QObject *downloads);
    [[nodiscard]] QObject *model() const;
    void setModel(QObject *model);
    [[nodiscard]] bool preview() const { return m_preview; }
    void setPreview(bool preview);
    [[nodiscard]] bool alsoLocal() const { return m_alsoLocal; }
    void setAlsoLocal(bool alsoLocal);

    // The speech packs to offer, then the Thinker when ticked; the Thinker is always last.
    [[nodiscard]] QList<DownloadablePack> fetchList() const;

    [[nodiscard]] QString headerText() const { return m_view.headerText; }
    [[nodiscard]] bool showsThinkerOption() const { return m_view.showsThinkerOption; }
    [[nodiscard]] QString thinkerLabel() const { return m_view.thinkerLabel; }
    [[nodiscard]] bool running() const { return m_view.running; }
    [[nodiscard]] bool failed() const { return m_view.failed; }
    [[nodiscard]] double progress() const { return m_view.progress; }
    [[nodiscard]] QString progressText() const { return m_view.progressText; }
    [[nodiscard]] QStringList failures() const { return m_view.failures; }
    [[nodiscard]] QString primaryLabel() const { return m_view.failed ? QStringLiteral("Try Again") : QStringLiteral("Download"); }

    // Starts every pack of the fetch list; the manager skips those already running.
    Q_INVOKABLE void download();
    // Stops every pack of the fetch list, the Thinker included.
    Q_INVOKABLE void cancel();

signals:
    void inputsChanged();
    void alsoLocalChanged();
    void viewChanged();

private:
    struct View {
        QString headerText;
        bool showsThinkerOption = false;
        QString thinkerLabel;
        bool running = false;
        bool failed = false;
        double progress = 0;
        QString progressText;
        QStringList failures;

        bool operator==(const View &) const = default;
    };

    [[nodiscard]] ModelDownloads *manager() const;
    [[nodiscard]] AppModel *appModel() const;
    [[nodiscard]] QList<DownloadablePack> speechList() const;
    void rewire();
    void refresh();

    QPointer<QObject> m_downloads;
    QPointer<QObject> m_model;
    QList<QMetaObject::Connection> m_connections;
    bool m_preview = false;
    bool m_alsoLocal = false;
    View m_view;
};

} // namespace kolu
