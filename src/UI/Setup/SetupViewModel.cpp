/*
 * Chooses the setup page and the list of finished steps from the account, the model and the
 * downloads. The setters for those three store the object and call rewire(), which reconnects the
 * signals and ends in refresh(), where both results are worked out. Skipped steps and a requested
 * page feed the same refresh(), so no other method assigns m_step or m_done. The shell plays no
 * part in the choice; it is needed only when tryItNow() hands over to the panel.
 */
#include "SetupViewModel.h"

#include "KOLUKit/Account.h"
#include "KOLUKit/AppModel.h"
#include "KOLUKit/ModelDownloads.h"
#include "KOLUKit/TalkKey.h"
#include "UI/Components/ShellCall.h"

namespace kolu {

namespace {

// Looks the number up instead of casting it, so a value from QML that matches no step gives
// nullopt rather than an invalid SetupStep.
std::optional<SetupStep> stepFromValue(int value)
{
    for (SetupStep step : allSetupSteps) {
        if (int(step) == value)
            return step;
    }
    return std::nullopt;
}

} // namespace

bool SetupViewModel::voiceReady(const AppModel &model, const ModelDownloads &downloads)
{
    // A Ready phase alone is not enough: the step stays open as long as the downloads report a
    // speech pack missing from the catalog.
    return model.phaseKind() == AppModel::PhaseKind::Ready && downloads.missingSpeech(model.catalog()).isEmpty();
}

bool SetupViewModel::keyboardReady(const AppModel &model)
{
    return !TalkKeySetup::needsAttention(model.inputMonitoring(), model.fnUsage(), model.inputGroupHelps());
}

SetupViewModel::SetupViewModel(QObject *parent)
    : QObject(parent)
{
}

QObject *SetupViewModel::account() const { return m_account; }
QObject *SetupViewModel::model() const { return m_model; }
QObject *SetupViewModel::downloads() const { return m_downloads; }
QObject *SetupViewModel::shell() const { return m_shell; }

void SetupViewModel::setAccount(QObject *account)
{
    if (m_account == account)
        return;
    m_account = account;
    rewire();
}

void SetupViewModel::setModel(QObject *model)
{
    if (m_model == model)
        return;
    m_model = model;
    rewire();
}

void SetupViewModel::setDownloads(QObject *downloads)
{
    if (m_downloads == downloads)
        return;
    m_downloads = downloads;
    rewire();
}

void SetupViewModel::setShell(QObject *shell)
{
    if (m_shell == shell)
        return;
    m_shell = shell;
    // No page or done step is derived from the shell, so neither rewire() nor refresh() is needed.
    emit inputsChanged();
}

void SetupViewModel::setShownStep(int step)
{
    // Any number that is not a step collapses to -1, which also keeps preview() false for it.
    const int value = stepFromValue(step) ? step : -1;
    if (m_shownStep == value)
        return;
    m_shownStep = value;
    emit shownStepChanged();
    refresh();
}

QStringList SetupViewModel::stepTitles() const
{
    QStringList titles;
    for (SetupStep step : allSetupSteps)
        titles << setupStepTitle(step);
    return titles;
}

QString SetupViewModel::railLabel(int step, int current) const
{
    const auto which = stepFromValue(step);
    if (!which)
        return {};
    // Step values count from 0 and the spoken number from 1, so value 1 reads "Step 2". Being
    // current takes precedence over being done, so a finished step on screen is announced as
    // current.
    QString label = QStringLiteral("Step %1, %2").arg(step + 1).arg(setupStepTitle(*which));
    if (step == current)
        label += QStringLiteral(", current");
    else if (m_done.contains(step))
        label += QStringLiteral(", done");
    return label;
}

void SetupViewModel::skip(int step)
{
    const auto which = stepFromValue(step);
    if (!which)
        return;
    // Skipping twice changes nothing, and the class has no way to take a skip back. While
    // shownStep forces a page, the skip is remembered but the page stays.
    m_skipped.insert(*which);
    refresh();
}

void SetupViewModel::tryItNow()
{
    emit closeRequested();
    // The panel comes up even when nothing hosted this page in a window.
    ShellCall::invoke(m_shell, "summonForTyping");
}

void SetupViewModel::finish()
{
    emit closeRequested();
}

void SetupViewModel::rewire()
{
    // Without dropping the old connections, a replaced object would go on triggering refresh() as
    // long as it lives.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    if (auto *account = qobject_cast<Account *>(m_account.data()))
        m_connections << connect(account, &Account::emailChanged, this, &SetupViewModel::refresh);
    if (auto *app = qobject_cast<AppModel *>(m_model.data())) {
        m_connections << connect(app, &AppModel::phaseChanged, this, &SetupViewModel::refresh)
                      << connect(app, &AppModel::catalogChanged, this, &SetupViewModel::refresh)
                      << connect(app, &AppModel::inputMonitoringChanged, this, &SetupViewModel::refresh)
                      << connect(app, &AppModel::fnUsageChanged, this, &SetupViewModel::refresh);
    }
    emit inputsChanged();
    refresh();
}

void SetupViewModel::refresh()
{
    const auto *account = qobject_cast<const Account *>(m_account.data());
    const auto *app = qobject_cast<const AppModel *>(m_model.data());
    const auto *downloads = qobject_cast<const ModelDownloads *>(m_downloads.data());
    // Until every input is there nothing counts as done.
    const bool signedIn = account && account->isSignedIn();
    const bool voice = app && downloads && voiceReady(*app, *downloads);
    const bool keyboard = app && keyboardReady(*app);
    const auto shown = stepFromValue(m_shownStep);
    // A requested page wins outright; SetupFlow and the skipped steps count only when shownStep is
    // -1.
    const SetupStep step = shown ? *shown : SetupFlow::step(signedIn, voice, keyboard, m_skipped);

    // Trying it out is never over; the others are done only when they are.
    QList<int> done;
    // The fixed order lets the list be compared directly with m_done, so doneStepsChanged fires
    // only when a step really changed sides.
    for (const auto &[which, isDone] : {std::pair{SetupStep::SignIn, signedIn}, std::pair{SetupStep::Voice, voice},
                                        std::pair{SetupStep::Keyboard, keyboard}})
        if (isDone)
            done << int(which);
    if (done != m_done) {
        m_done = done;
        emit doneStepsChanged();
    }
    if (step == m_step)
        return;
    // Assigned after doneStepsChanged has gone out, so a direct handler of that signal still reads
    // the previous step.
    m_step = step;
    emit stepChanged();
}

} // namespace kolu
