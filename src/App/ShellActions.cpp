/*
 * Passes the views' requests on to the app's services. The login item is read from disk at each
 * call; only the text of its last failed change is kept here. The AppServices object is held by
 * reference and must outlive this one.
 */
#include "App/ShellActions.h"

#include "App/AppRelauncher.h"
#include "App/AppServices.h"
#include "App/LaunchAtLogin.h"
#include "Base/Error.h"
#include "App/SummonController.h"
#include "App/TalkKeyController.h"
#include "App/WindowRouter.h"

namespace kolu {

ShellActions::ShellActions(AppServices &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
}

bool ShellActions::launchesAtLogin() const
{
    return LaunchAtLogin::isEnabled();
}

bool ShellActions::setLaunchAtLogin(bool enabled)
{
    try {
        LaunchAtLogin::set(enabled);
        m_loginItemProblem.clear();
        Q_EMIT launchesAtLoginChanged();
        return true;
    } catch (const Error &error) {
        // Error is turned into text and a false result, so it does not travel on into the QML
        // caller. The signal goes out on failure too, because loginItemProblem shares it and a
        // view must read the unchanged state again.
        m_loginItemProblem = error.description();
        Q_EMIT launchesAtLoginChanged();
        return false;
    }
}

void ShellActions::summonForTyping()
{
    m_services.summon().show();
    m_services.summon().focusField();
}

void ShellActions::requestInputMonitoring()
{
    InputMonitoring::request(m_services.model().inputMonitoring());
}

void ShellActions::relaunch()
{
    // The callback captures the services and not this object, so it depends on their lifetime
    // alone.
    AppServices *services = &m_services;
    AppRelauncher::relaunch(m_services.model(), AppRelauncher::ownCommand(), [services] { services->quit(); });
}

void ShellActions::showSetup()
{
    m_services.router().showSetup();
}

void ShellActions::showHistory()
{
    m_services.router().showHistory();
}

void ShellActions::showSettings()
{
    m_services.router().showSettings();
}

void ShellActions::showReplay(const QString &script, const QString &question)
{
    m_services.router().showReplay(script, question);
}

void ShellActions::showTalkKeySetup()
{
    m_services.router().showTalkKeySetup();
}

void ShellActions::openKeyboardSettings() {}

void ShellActions::signOut()
{
    m_services.signOut();
}

} // namespace kolu
