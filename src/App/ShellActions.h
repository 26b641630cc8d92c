#pragma once

#include <QObject>
#include <QString>

namespace kolu {

class AppServices;

// What the windows' views may ask of the app shell, callable from QML and
// from the views' C++ models by name.
class ShellActions : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canRelaunch READ canRelaunch CONSTANT)
    // The login item: KOLU's entry in the desktop's autostart folder.
    Q_PROPERTY(bool launchesAtLogin READ launchesAtLogin NOTIFY launchesAtLoginChanged)
    // The system's reason for the last refused login-item change; empty after a success.
    Q_PROPERTY(QString loginItemProblem READ loginItemProblem NOTIFY launchesAtLoginChanged)

public:
    explicit ShellActions(AppServices &services, QObject *parent = nullptr);

    [[nodiscard]] bool canRelaunch() const { return true; }
    [[nodiscard]] bool launchesAtLogin() const;
    // False when the autostart entry could not be written or removed.
    Q_INVOKABLE bool setLaunchAtLogin(bool enabled);
    [[nodiscard]] QString loginItemProblem() const { return m_loginItemProblem; }

    // Shows the presence panel with its text field focused.
    Q_INVOKABLE void summonForTyping();
    // Copies the command that grants keyboard access, when it is missing.
    Q_INVOKABLE void requestInputMonitoring();
    // "Reopen KOLU": a new process takes over, then this one quits.
    Q_INVOKABLE void relaunch();
    Q_INVOKABLE void showSetup();
    Q_INVOKABLE void showHistory();
    Q_INVOKABLE void showSettings();
    // Plays a stored drawn answer again in its own window.
    Q_INVOKABLE void showReplay(const QString &script, const QString &question);
    Q_INVOKABLE void showTalkKeySetup();
    // There is no one keyboard settings panel on Linux desktops: nothing to open.
    Q_INVOKABLE void openKeyboardSettings();
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void launchesAtLoginChanged();

private:
    AppServices &m_services;
    QString m_loginItemProblem;
};

} // namespace kolu
