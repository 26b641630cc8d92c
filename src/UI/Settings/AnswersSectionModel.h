#pragma once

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
struct AnswerModes;
enum class AnswerMode;

// Where the Thinker runs, as the settings' answers section shows it: the two
// modes, which of them can be picked, the line that explains the current one
// and, while the on-device Thinker downloads or has failed to, its download
// row. Mode indexes follow allAnswerModes(): 0 this computer, 1 the cloud.
class AnswersSectionModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // An AppModel.
    Q_PROPERTY(QObject *model READ model WRITE setModel NOTIFY inputsChanged)
    // A ModelDownloads.
    Q_PROPERTY(QObject *downloads READ downloads WRITE setDownloads NOTIFY inputsChanged)
    Q_PROPERTY(QStringList modeNames READ modeNames CONSTANT)
    // The mode the control shows: this computer from the moment the on-device
    // Thinker starts downloading, else the chosen Thinker's mode.
    Q_PROPERTY(int shownMode READ shownMode NOTIFY viewChanged)
    // Per mode, whether picking it does anything.
    Q_PROPERTY(QList<bool> modeEnabled READ modeEnabled NOTIFY viewChanged)
    // False while the model switches an engine.
    Q_PROPERTY(bool canPick READ canPick NOTIFY viewChanged)
    // The download row of the offered Thinker takes the summary's place.
    Q_PROPERTY(bool showsDownloadRow READ showsDownloadRow NOTIFY viewChanged)
    Q_PROPERTY(QString offeredPackId READ offeredPackId NOTIFY viewChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY viewChanged)
    // Why the last choice made here could not be taken; empty until one fails.
    Q_PROPERTY(QString problem READ problem NOTIFY viewChanged)

public:
    explicit AnswersSectionModel(QObject *parent = nullptr);

    [[nodiscard]] QObject *model() const;
    void setModel(QObject *model);
    [[nodiscard]] QObject *downloads() const;
    void setDownloads(QObject *downloads);

    [[nodiscard]] QStringList modeNames() const;
    [[nodiscard]] int shownMode() const { return m_view.shownMode; }
    [[nodiscard]] QList<bool> modeEnabled() const { return m_view.modeEnabled; }
    [[nodiscard]] bool canPick() const { return m_view.canPick; }
    [[nodiscard]] bool showsDownloadRow() const { return m_view.showsDownloadRow; }
    [[nodiscard]] QString offeredPackId() const { return m_view.offeredPackId; }
    [[nodiscard]] QString summary() const { return m_view.summary; }
    [[nodiscard]] QString problem() const { return m_view.problem; }

    // Picks a mode: selects its installed Thinker, or starts downloading the
    // on-device one when none is installed.
    Q_INVOKABLE void pick(int mode);

    // The outcome of the last choice made here; kept until the next.
    void setProblem(const QString &problem);

signals:
    void inputsChanged();
    void viewChanged();

private:
    struct View {
        int shownMode = 1;
        QList<bool> modeEnabled{false, false};
        bool canPick = false;
        bool showsDownloadRow = false;
        QString offeredPackId;
        QString summary;
        QString problem;

        bool operator==(const View &) const = default;
    };

    [[nodiscard]] AppModel *appModel() const;
    [[nodiscard]] ModelDownloads *manager() const;
    [[nodiscard]] QString summaryOf(AnswerMode mode, const AnswerModes &modes) const;
    void rewire();
    void refresh();

    QPointer<QObject> m_model;
    QPointer<QObject> m_downloads;
    QList<QMetaObject::Connection> m_connections;
    View m_view;
    QString m_problem; // the outcome of the last choice made here
};

} // namespace kolu
