/*
 * Turns the application model's phase, warm-up steps and first-launch flag into the values the
 * voice page binds to. A watched signal, a new model and a preview change all end in refresh(),
 * which works everything out afresh and emits viewChanged only when a value differs. The step rows
 * travel apart from that, through their own list model.
 */
#include "VoiceStepModel.h"

#include "Concurrency/TaskHandle.h"
#include "KOLUKit/AppModel.h"

#include <QQmlEngine>

namespace kolu {

const QString VoiceStepModel::firstLaunchTitle = QStringLiteral("Getting KOLU ready");
const QString VoiceStepModel::firstLaunchText =
    QStringLiteral("The first launch prepares KOLU for your computer. It can take a minute or two; after this "
                   "KOLU opens in seconds.");
const QString VoiceStepModel::laterTitle = QStringLiteral("Waking KOLU up");
const QString VoiceStepModel::laterText = QStringLiteral("Loading what KOLU needs. This takes a few seconds.");

VoiceStepModel::VoiceStepModel(QObject *parent)
    : QObject(parent)
{
    // Handed to QML as a property: it stays ours.
    QQmlEngine::setObjectOwnership(&m_steps, QQmlEngine::CppOwnership);
    // With no model yet this picks the first-launch wording, so title and text are filled before
    // one is set.
    refresh();
}

QObject *VoiceStepModel::model() const
{
    return m_model;
}

void VoiceStepModel::setModel(QObject *model)
{
    if (m_model == model)
        return;
    // The old model may live on, and would otherwise keep driving this page.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_model = model;
    // An object of another type is still kept and returned by model(), but counts as none here:
    // phase Idle and no steps.
    if (AppModel *app = appModel()) {
        m_connections << connect(app, &AppModel::phaseChanged, this, &VoiceStepModel::refresh)
                      << connect(app, &AppModel::stepsChanged, this, &VoiceStepModel::refresh);
    }
    refresh();
    emit modelChanged();
}

void VoiceStepModel::setPreview(bool preview)
{
    if (m_preview == preview)
        return;
    m_preview = preview;
    emit previewChanged();
    refresh();
}

void VoiceStepModel::tryAgain()
{
    if (AppModel *app = appModel())
        detach(app->start(), "starting the engines again from setup");
}

AppModel *VoiceStepModel::appModel() const
{
    return qobject_cast<AppModel *>(m_model.data());
}

void VoiceStepModel::refresh()
{
    const AppModel *app = appModel();
    const auto phase = app ? app->phaseKind() : AppModel::PhaseKind::Idle;
    // Preview wins over the phase: with it set and the phase Failed, both showsDownloads and
    // failed are true.
    const bool downloads = phase == AppModel::PhaseKind::Ready || m_preview;
    // Read from the settings each time: it turns false once a warm-up got through.
    const bool first = !app || app->isFirstLaunch();
    const bool failed = phase == AppModel::PhaseKind::Failed;
    const QString failure = failed ? app->phaseText() : QString();
    // Comes before the early return below, because a step can change while title, text and failure
    // stay the same.
    m_steps.setSteps(app ? app->steps() : QList<AppModel::WarmStep>());

    const QString title = first ? firstLaunchTitle : laterTitle;
    const QString text = first ? firstLaunchText : laterText;
    if (downloads == m_showsDownloads && title == m_title && text == m_text && failed == m_failed
        && failure == m_failure)
        return;
    m_showsDownloads = downloads;
    m_title = title;
    m_text = text;
    m_failed = failed;
    m_failure = failure;
    emit viewChanged();
}

} // namespace kolu
