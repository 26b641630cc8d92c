/*
 * Backs the settings form's account lines, its start-at-login switch and its buttons. The account
 * is read live and its signals are passed on, while the login setting is a copy of what the shell
 * last reported. The shell is known only as a QObject, so its methods and properties are reached
 * by name. A change of the login setting is asked of the shell and then read back, so the form
 * shows the actual state and not the wish.
 */
#include "SettingsPaneModel.h"

#include "KOLUKit/Account.h"
#include "KOLUKit/AppModel.h"
#include "UI/Components/ShellCall.h"

#include <QMetaObject>

namespace kolu {

const QString SettingsPaneModel::refusedLoginItem =
    QStringLiteral("Linux did not allow this change. You can manage it in your desktop's autostart settings.");

SettingsPaneModel::SettingsPaneModel(QObject *parent)
    : QObject(parent)
{
}

QObject *SettingsPaneModel::model() const
{
    return m_model;
}

void SettingsPaneModel::setModel(QObject *model)
{
    if (m_model == model)
        return;
    m_model = model;
    emit modelChanged();
}

QObject *SettingsPaneModel::account() const
{
    return m_account;
}

void SettingsPaneModel::setAccount(QObject *account)
{
    if (m_account == account)
        return;
    // Otherwise a replaced account that is still alive would keep announcing changes to a view
    // that no longer shows it.
    for (const auto &c : std::as_const(m_accountConnections))
        disconnect(c);
    m_accountConnections.clear();
    m_account = account;
    if (auto *signedIn = qobject_cast<Account *>(account)) {
        m_accountConnections << connect(signedIn, &Account::nameChanged, this, &SettingsPaneModel::accountViewChanged)
                             << connect(signedIn, &Account::emailChanged, this,
                                        &SettingsPaneModel::accountViewChanged);
    }
    emit accountChanged();
    // Label, email and sign-in state all depend on which account is set, so they are announced
    // along with the account itself.
    emit accountViewChanged();
}

QObject *SettingsPaneModel::shell() const
{
    return m_shell;
}

void SettingsPaneModel::setShell(QObject *shell)
{
    if (m_shell == shell)
        return;
    m_shell = shell;
    emit shellChanged();
    // Read once here; a change made outside KOLU shows when the pane is built again.
    showLaunchAtLogin(shellLaunchesAtLogin());
}

QString SettingsPaneModel::accountLabel() const
{
    if (!accountSignedIn())
        return QStringLiteral("Not signed in");
    // No null check is needed: accountSignedIn() returns true only if this same cast succeeded.
    const auto *signedIn = qobject_cast<const Account *>(m_account.data());
    const QString name = signedIn->name().value_or(QString());
    return name.isEmpty() ? QStringLiteral("Signed in") : name;
}

bool SettingsPaneModel::accountSignedIn() const
{
    const auto *account = qobject_cast<const Account *>(m_account.data());
    return account && account->isSignedIn();
}

QString SettingsPaneModel::accountEmail() const
{
    const auto *signedIn = qobject_cast<const Account *>(m_account.data());
    return signedIn ? signedIn->email().value_or(QString()) : QString();
}

// When the shell reports off, refuses to turn on and the switch is set back to off, this runs a
// second time with false. That call matches the shell and returns early without touching the
// error, so the refusal stays readable.
void SettingsPaneModel::setLaunchAtLogin(bool enabled)
{
    if (!m_shell)
        return;
    // Already so: nothing to ask. This also ends the round in which the
    // switch is turned back to what the shell reports.
    if (shellLaunchesAtLogin() == enabled) {
        showLaunchAtLogin(enabled);
        return;
    }
    // Stays false if the call cannot be made. The direct connection runs the method before
    // invokeMethod returns, which a return value requires.
    bool changed = false;
    const bool called = QMetaObject::invokeMethod(m_shell.data(), "setLaunchAtLogin", Qt::DirectConnection,
                                                  Q_RETURN_ARG(bool, changed), Q_ARG(bool, enabled));
    if (!called)
        qCWarning(lcViews, "The app shell has no setLaunchAtLogin");
    // The shell's own reason names file-system details; the form shows one
    // plain sentence and keeps the reason beside it.
    setLoginError(called && changed ? QString() : refusedLoginItem,
                  called && !changed ? m_shell->property("loginItemProblem").toString() : QString());
    // Read back after failure as well as success, so a refused change returns the switch to its
    // real position.
    showLaunchAtLogin(shellLaunchesAtLogin());
}

void SettingsPaneModel::signOut()
{
    ShellCall::invoke(m_shell, "signOut");
}

void SettingsPaneModel::signIn()
{
    ShellCall::invoke(m_shell, "showSetup");
}

void SettingsPaneModel::refreshCatalog()
{
    if (auto *app = qobject_cast<AppModel *>(m_model.data()))
        app->refreshCatalog();
}

// A missing property yields an invalid QVariant, which toBool() turns into false, the same answer
// as without a shell.
bool SettingsPaneModel::shellLaunchesAtLogin() const
{
    return m_shell && m_shell->property("launchesAtLogin").toBool();
}

void SettingsPaneModel::showLaunchAtLogin(bool enabled)
{
    // Always announced: the switch may show the other value after being turned.
    m_launchAtLogin = enabled;
    emit launchAtLoginChanged();
}

// Both texts are stored before the single signal, so a listener never sees a new sentence beside
// an old reason. Two empty strings clear the error.
void SettingsPaneModel::setLoginError(const QString &error, const QString &reason)
{
    if (m_loginError == error && m_loginErrorReason == reason)
        return;
    m_loginError = error;
    m_loginErrorReason = reason;
    emit loginErrorChanged();
}

} // namespace kolu
