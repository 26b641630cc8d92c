/*
 * Turns the application model's key access and fn usage into the state the views bind to. Signals
 * from the model lead to refresh, which reads everything again and emits viewChanged only when
 * something differs. Texts come from TalkKeyCopy, and the fixes are passed to the shell by name
 * through ShellCall.
 */
#include "TalkKeyAccessModel.h"

#include "KOLUKit/AppModel.h"
#include "KOLUKit/TalkKey.h"
#include "UI/Components/ShellCall.h"

namespace kolu {

TalkKeyAccessModel::TalkKeyAccessModel(QObject *parent)
    : QObject(parent)
{
    // Fills in the fn note for unknown usage, so the views have it before a model is set.
    refresh();
}

QObject *TalkKeyAccessModel::model() const
{
    return m_model;
}

void TalkKeyAccessModel::setModel(QObject *model)
{
    if (m_model == model)
        return;
    // On the first call these handles are empty, and disconnecting them does nothing.
    disconnect(m_accessConnection);
    disconnect(m_fnConnection);
    disconnect(m_goneConnection);
    m_model = model;
    // An object that is not an AppModel is still stored and returned by model(), but it reads as
    // no model at all.
    if (AppModel *app = appModel()) {
        m_accessConnection = connect(app, &AppModel::inputMonitoringChanged, this, &TalkKeyAccessModel::refresh);
        m_fnConnection = connect(app, &AppModel::fnUsageChanged, this, &TalkKeyAccessModel::refresh);
        // By the time destroyed is emitted the QPointer is already null, so refresh falls back to
        // the unknown state.
        m_goneConnection = connect(app, &QObject::destroyed, this, &TalkKeyAccessModel::refresh);
    }
    // Comes before modelChanged, so whoever handles that signal sees the new model's state.
    refresh();
    emit modelChanged();
}

QObject *TalkKeyAccessModel::shell() const
{
    return m_shell;
}

void TalkKeyAccessModel::setShell(QObject *shell)
{
    if (m_shell == shell)
        return;
    m_shell = shell;
    emit shellChanged();
}

bool TalkKeyAccessModel::canRelaunch() const
{
    return ShellCall::canRelaunch(m_shell);
}

QString TalkKeyAccessModel::title() const { return TalkKeyCopy::title(); }
QString TalkKeyAccessModel::permissionWhy() const { return TalkKeyCopy::permissionWhy(); }
QString TalkKeyAccessModel::permissionSteps() const { return TalkKeyCopy::permissionSteps(); }
QString TalkKeyAccessModel::fallbackNote() const { return TalkKeyCopy::fallbackNote(); }
QString TalkKeyAccessModel::grantCommand() const { return TalkKeyCopy::grantCommand(); }
QString TalkKeyAccessModel::accessHeading() const { return TalkKeyCopy::accessHeading(m_access, m_groupHelps); }
QString TalkKeyAccessModel::accessStatus() const { return TalkKeyCopy::accessStatus(m_access, m_groupHelps); }

void TalkKeyAccessModel::copyGrantCommand()
{
    // The shell's method has another name than this one. A missing shell is logged by ShellCall,
    // and the result is dropped.
    ShellCall::invoke(m_shell, "requestInputMonitoring");
}

void TalkKeyAccessModel::relaunch()
{
    ShellCall::invoke(m_shell, "relaunch");
}

void TalkKeyAccessModel::openKeyboardSettings()
{
    ShellCall::invoke(m_shell, "openKeyboardSettings");
}

AppModel *TalkKeyAccessModel::appModel() const
{
    return qobject_cast<AppModel *>(m_model.data());
}

void TalkKeyAccessModel::refresh()
{
    // Without a model both read as not yet known, as a fresh model starts.
    const AppModel *app = appModel();
    const KeyAccess access = app ? app->inputMonitoring() : KeyAccess::Unknown;
    const bool groupHelps = app && app->inputGroupHelps();
    const FnKeyUsage usage = app ? app->fnUsage() : FnKeyUsage::Unknown;
    const bool fnBlock = mayInterfere(usage);
    const QString note = TalkKeyCopy::fnSettingNote(usage);
    if (access == m_access && groupHelps == m_groupHelps && fnBlock == m_showsFnBlock && note == m_fnNote)
        return;
    // All four are stored before the signal, because properties such as showsGrantAdvice combine
    // two of them.
    m_access = access;
    m_groupHelps = groupHelps;
    m_showsFnBlock = fnBlock;
    m_fnNote = note;
    emit viewChanged();
}

} // namespace kolu
