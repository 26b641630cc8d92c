#pragma once

#include "KOLUKit/SetupFlow.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <set>

namespace kolu {

class Account;
class AppModel;
class ModelDownloads;

// The setup window's frame: which page to show, derived afresh from live
// state whenever any of it changes, so the window moves on (and back) by
// itself. It keeps no position, only the steps the user skipped here.
class SetupViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // An Account.
    Q_PROPERTY(QObject *account READ account WRITE setAccount NOTIFY inputsChanged)
    // An AppModel.
    Q_PROPERTY(QObject *model READ model WRITE setModel NOTIFY inputsChanged)
    // A ModelDownloads.
    Q_PROPERTY(QObject *downloads READ downloads WRITE setDownloads NOTIFY inputsChanged)
    // The app shell; the try-it page hands over to its presence panel.
    Q_PROPERTY(QObject *shell READ shell WRITE setShell NOTIFY inputsChanged)
    // A SetupStep value to show whatever the state, or -1 to follow the state.
    Q_PROPERTY(int shownStep READ shownStep WRITE setShownStep NOTIFY shownStepChanged)
    // The SetupStep value of the page to show.
    Q_PROPERTY(int step READ step NOTIFY stepChanged)
    // The pages were asked for: they show what they would offer even when done.
    Q_PROPERTY(bool preview READ preview NOTIFY shownStepChanged)
    // The rail's step names, in order.
    Q_PROPERTY(QStringList stepTitles READ stepTitles CONSTANT)
    // The SetupStep values of the steps that are really done; a skipped step,
    // or one passed because a later one was asked for, is not among them.
    Q_PROPERTY(QList<int> doneSteps READ doneSteps NOTIFY doneStepsChanged)

public:
    // The facts the page is chosen from.
    [[nodiscard]] static bool voiceReady(const AppModel &model, const ModelDownloads &downloads);
    [[nodiscard]] static bool keyboardReady(const AppModel &model);

    explicit SetupViewModel(QObject *parent = nullptr);

    [[nodiscard]] QObject *account() const;
    void setAccount(QObject *account);
    [[nodiscard]] QObject *model() const;
    void setModel(QObject *model);
    [[nodiscard]] QObject *downloads() const;
    void setDownloads(QObject *downloads);
    [[nodiscard]] QObject *shell() const;
    void setShell(QObject *shell);
    [[nodiscard]] int shownStep() const { return m_shownStep; }
    void setShownStep(int step);

    [[nodiscard]] int step() const { return int(m_step); }
    [[nodiscard]] SetupStep setupStep() const { return m_step; }
    [[nodiscard]] bool preview() const { return m_shownStep >= 0; }
    [[nodiscard]] QStringList stepTitles() const;
    [[nodiscard]] QList<int> doneSteps() const { return m_done; }

    // What the rail's row of `step` says to a screen reader while `current` is shown.
    Q_INVOKABLE [[nodiscard]] QString railLabel(int step, int current) const;

    // Marks the step as skipped for the rest of this window's life.
    Q_INVOKABLE void skip(int step);
    // Closes the window, then brings up the presence panel ready for typing.
    Q_INVOKABLE void tryItNow();
    // Closes the window.
    Q_INVOKABLE void finish();

signals:
    void inputsChanged();
    void shownStepChanged();
    void stepChanged();
    void doneStepsChanged();
    // The window should close; the router forgets it then.
    void closeRequested();

private:
    void rewire();
    void refresh();

    QPointer<QObject> m_account;
    QPointer<QObject> m_model;
    QPointer<QObject> m_downloads;
    QPointer<QObject> m_shell;
    QList<QMetaObject::Connection> m_connections;
    int m_shownStep = -1;
    std::set<SetupStep> m_skipped;
    SetupStep m_step = SetupStep::SignIn;
    QList<int> m_done;
};

} // namespace kolu
