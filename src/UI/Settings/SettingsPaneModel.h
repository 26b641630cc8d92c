#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace kolu {

// The settings form's own state and actions: the login item's switch and the
// sentence of a refused change, the account row, signing out and the rescan
// of the installed packs when the window comes on screen. The login item is
// the shell's (launchesAtLogin, setLaunchAtLogin); the view never writes the
// autostart entry itself.
class SettingsPaneModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // An AppModel.
    Q_PROPERTY(QObject *model READ model WRITE setModel NOTIFY modelChanged)
    // An Account.
    Q_PROPERTY(QObject *account READ account WRITE setAccount NOTIFY accountChanged)
    // The app shell.
    Q_PROPERTY(QObject *shell READ shell WRITE setShell NOTIFY shellChanged)
    // What the "Open at login" switch shows: the shell's answer when the
    // shell was handed over and after each change made through the switch.
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    // Empty unless the last change through the switch was refused.
    Q_PROPERTY(QString loginError READ loginError NOTIFY loginErrorChanged)
    // The system's own reason for that refusal, as the shell kept it.
    Q_PROPERTY(QString loginErrorReason READ loginErrorReason NOTIFY loginErrorChanged)
    // The signed-in user's name, "Signed in" without one, or "Not signed in".
    Q_PROPERTY(QString accountLabel READ accountLabel NOTIFY accountViewChanged)
    Q_PROPERTY(bool accountSignedIn READ accountSignedIn NOTIFY accountViewChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountViewChanged)

public:
    static const QString refusedLoginItem;

    explicit SettingsPaneModel(QObject *parent = nullptr);

    [[nodiscard]] QObject *model() const;
    void setModel(QObject *model);
    [[nodiscard]] QObject *account() const;
    void setAccount(QObject *account);
    [[nodiscard]] QObject *shell() const;
    void setShell(QObject *shell);

    [[nodiscard]] bool launchAtLogin() const { return m_launchAtLogin; }
    [[nodiscard]] QString loginError() const { return m_loginError; }
    [[nodiscard]] QString loginErrorReason() const { return m_loginErrorReason; }
    [[nodiscard]] QString accountLabel() const;
    [[nodiscard]] QString accountEmail() const;
    [[nodiscard]] bool accountSignedIn() const;

    // The switch was turned: asks the shell for the change unless the login
    // item already is that way, then shows what the shell reports.
    Q_INVOKABLE void setLaunchAtLogin(bool enabled);
    Q_INVOKABLE void signOut();
    // Not signed in: the setup window, whose first page signs in.
    Q_INVOKABLE void signIn();
    // The window came on screen: packs added or removed meanwhile show up.
    Q_INVOKABLE void refreshCatalog();

signals:
    void modelChanged();
    void accountChanged();
    void shellChanged();
    void launchAtLoginChanged();
    void loginErrorChanged();
    void accountViewChanged();

private:
    [[nodiscard]] bool shellLaunchesAtLogin() const;
    void showLaunchAtLogin(bool enabled);
    void setLoginError(const QString &error, const QString &reason);

    QPointer<QObject> m_model;
    QPointer<QObject> m_account;
    QPointer<QObject> m_shell;
    QList<QMetaObject::Connection> m_accountConnections;
    bool m_launchAtLogin = false;
    QString m_loginError;
    QString m_loginErrorReason;
};

} // namespace kolu
