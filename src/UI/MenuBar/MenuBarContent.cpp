/*
 * Builds the menu once in the constructor and afterwards changes only the text, visibility and
 * enabled state of a few actions. Entries whose route is empty are left out for good, so refresh
 * tests m_ask and m_signIn before using them. Signals from the model, the account and the updater
 * all lead to refresh, which reads the current state again instead of relying on what a signal
 * carries.
 */
#include "UI/MenuBar/MenuBarContent.h"

#include "KOLUKit/Account.h"
#include "KOLUKit/AppModel.h"
#include "KOLUKit/AppUpdates.h"
#include "KOLUKit/Branding.h"
#include "KOLUKit/TalkKey.h"

#include <QAction>
#include <QCoreApplication>
#include <QFont>
#include <QKeySequence>
#include <QMenu>
#include <QTimer>

namespace kolu {

namespace {

// Texts shown as they are: an ampersand would otherwise mark a mnemonic.
QString verbatim(QString text)
{
    // "Q&A" becomes "Q&&A", which the menu draws as "Q&A".
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

MenuBarContent::MenuBarContent(AppModel &model, Account *account, AppUpdates *updates, Routes routes,
                               QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_account(account)
    , m_updates(updates)
    , m_menu(std::make_unique<QMenu>())
{
    QAction *headline = addLine(QStringLiteral("KOLU"));
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    addLine(verbatim(BrandingCopy::tagline()));
    m_menu->addSeparator();

    // Starts empty; the refresh at the end of the constructor fills it.
    m_status = addLine(QString());
    m_talkHint = addLine(verbatim(TalkKeyCopy::title()));
    if (routes.summon) {
        // The panel comes up once the menu has closed, not inside its action.
        m_ask = addCommand(QStringLiteral("Ask KOLU"), [this, summon = routes.summon] {
            // With this object as context, a pending call is dropped if the object is destroyed
            // first. The route is captured by copy because the parameter is gone when the action
            // runs.
            QTimer::singleShot(0, this, summon);
        });
    }
    // Shares its route with the Setup entry below, but refresh hides this one once the user is
    // signed in.
    if (routes.showSetup)
        m_signIn = addCommand(QStringLiteral("Sign In..."), routes.showSetup);

    // Only groups that have an entry get a separator before them.
    if (routes.showHistory || routes.showSettings || routes.showSetup) {
        m_menu->addSeparator();
        if (routes.showHistory)
            addCommand(QStringLiteral("History..."), routes.showHistory);
        if (routes.showSettings) {
            QAction *settings = addCommand(QStringLiteral("Settings..."), routes.showSettings);
            // On macOS Qt::CTRL stands for the Command key, so this is Command-comma there.
            settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
            settings->setShortcutVisibleInContextMenu(true);
        }
        if (routes.showSetup)
            addCommand(QStringLiteral("Setup..."), routes.showSetup);
    }

    m_menu->addSeparator();
    if (routes.showAbout)
        addCommand(QStringLiteral("About KOLU"), routes.showAbout);
    m_checkForUpdates = addCommand(QStringLiteral("Check for Updates..."), [this] {
        if (m_updates)
            m_updates->checkNow();
    });
    // The Quit entry is there with or without a route; lacking one, it ends the application's
    // event loop.
    std::function<void()> quit = routes.quit ? routes.quit : [] { QCoreApplication::quit(); };
    QAction *quitAction = addCommand(QStringLiteral("Quit KOLU"), std::move(quit));
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction->setShortcutVisibleInContextMenu(true);

    // Each connection names this object as receiver, so Qt drops it when either side is destroyed.
    connect(&m_model, &AppModel::phaseChanged, this, &MenuBarContent::refresh);
    connect(&m_model, &AppModel::inputMonitoringChanged, this, &MenuBarContent::refresh);
    if (m_account)
        connect(m_account, &Account::emailChanged, this, &MenuBarContent::refresh);
    if (m_updates)
        connect(m_updates, &AppUpdates::canCheckChanged, this, &MenuBarContent::refresh);
    // Must come after the actions are made: refresh uses m_status, m_talkHint and
    // m_checkForUpdates without a null test.
    refresh();
}

MenuBarContent::~MenuBarContent() = default;

QAction *MenuBarContent::addLine(const QString &text)
{
    QAction *line = m_menu->addAction(text);
    // A disabled action cannot be chosen, so it serves as plain text in the menu.
    line->setEnabled(false);
    return line;
}

QAction *MenuBarContent::addCommand(const QString &text, std::function<void()> run)
{
    QAction *command = m_menu->addAction(text);
    connect(command, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return command;
}

void MenuBarContent::refresh()
{
    const AppPhase phase = m_model.appPhase();
    switch (phase) {
    case AppPhase::Idle:
    case AppPhase::WarmingUp:
        m_status->setText(QStringLiteral("Getting ready"));
        break;
    case AppPhase::NoModels:
    case AppPhase::Failed:
        // The failure's own sentence belongs to the setup window, not here.
        m_status->setText(QStringLiteral("KOLU could not start"));
        break;
    // The old status text can stay, as the line is hidden in this phase.
    case AppPhase::Ready:
        break;
    }
    // The status line and the talk hint share one condition, so exactly one of them is visible in
    // any phase.
    m_status->setVisible(phase != AppPhase::Ready);
    m_talkHint->setText(verbatim(TalkKeyCopy::hint(m_model.inputMonitoring())));
    m_talkHint->setVisible(phase == AppPhase::Ready);

    // No account counts as signed out: Sign In shows and Ask KOLU is hidden, where those entries
    // exist.
    const bool signedIn = m_account && m_account->isSignedIn();
    if (m_ask)
        m_ask->setVisible(signedIn);
    if (m_signIn)
        m_signIn->setVisible(!signedIn);

    // Without an updater the entry stays in the menu, greyed out.
    m_checkForUpdates->setEnabled(m_updates && m_updates->canCheck());
}

} // namespace kolu
