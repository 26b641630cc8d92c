/*
 * Turns the application model's state into the few values the presence panel binds to, and turns
 * taps and typed text back into calls on the model and the shared panel state. Signals from the
 * model and from its current pipeline end in one recomputation, which stores the results and
 * announces those that differ. Both sources arrive as plain QObject pointers, are held weakly and
 * are cast at the moment of use, so a null check follows each cast: a source may be unset,
 * destroyed or of another type.
 */
#include "PanelViewModel.h"

#include "KOLUKit/AppModel.h"
#include "KOLUKit/PanelUI.h"
#include "KOLUKit/Placeholders.h"
#include "KOLUKit/PropertyAssign.h"

#include <variant>

namespace kolu {

const QString PanelViewModel::notSetUpLine = QStringLiteral("KOLU is not set up yet. Click to open setup.");
const QString PanelViewModel::couldNotStartLine = QStringLiteral("KOLU could not start. Click to open setup.");
const QString PanelViewModel::unfinishedAnswerLine = QStringLiteral("That answer did not finish. Ask again.");

namespace {

// The first match wins: a notice, then a phase that needs setup, then the fate of the last turn.
// With the phase Failed and a notice up, the notice text is returned; once the notice is gone, the
// same call gives couldNotStartLine.
QString quietLineFor(const AppModel &model)
{
    if (model.hasNotice())
        return model.noticeText();
    switch (model.phaseKind()) {
    case AppModel::PhaseKind::NoModels:
        return PanelViewModel::notSetUpLine;
    case AppModel::PhaseKind::Failed:
        return PanelViewModel::couldNotStartLine;
    case AppModel::PhaseKind::Idle:
    case AppModel::PhaseKind::WarmingUp:
    case AppModel::PhaseKind::Ready:
        break;
    }
    // The empty list is ruled out first because last() must not be called on one. Only the newest
    // turn counts, so a silent failure in turn 1 is no longer mentioned once turn 2 has been
    // appended and is under way.
    const auto &pipeline = model.pipeline();
    if (!pipeline || pipeline->turns().isEmpty())
        return {};
    // Only an answer that broke off before saying anything needs a word; a
    // partial answer was heard, and an interruption was the user's own doing.
    const Turn &turn = pipeline->turns().last();
    if (turn.assistant.isEmpty() && std::holds_alternative<Turn::Failed>(turn.status))
        return PanelViewModel::unfinishedAnswerLine;
    return {};
}

} // namespace

PanelViewModel::PanelViewModel(QObject *parent)
    : QObject(parent)
{
}

QObject *PanelViewModel::model() const
{
    return m_model;
}

void PanelViewModel::setModel(QObject *model)
{
    if (m_model == model)
        return;
    // The old model may live on. With its connections left in place it would keep triggering
    // refreshes here, and setting it again later would connect it twice.
    for (const auto &c : std::as_const(m_modelConnections))
        disconnect(c);
    m_modelConnections.clear();
    m_model = model;
    // pipelineChanged and destroyed lead to watchPipeline, not straight to refresh, because the
    // turns connection has to move too. Qt clears QPointers before it emits destroyed, so
    // appModel() is already null in that call and the outputs fall back to their values without a
    // model.
    if (AppModel *app = appModel()) {
        m_modelConnections = {
            connect(app, &AppModel::phaseChanged, this, &PanelViewModel::refresh),
            connect(app, &AppModel::noticeChanged, this, &PanelViewModel::refresh),
            connect(app, &AppModel::stateChanged, this, &PanelViewModel::refresh),
            connect(app, &AppModel::presenceModeChanged, this, &PanelViewModel::refresh),
            connect(app, &AppModel::shownVisualChanged, this, &PanelViewModel::refresh),
            connect(app, &AppModel::pipelineChanged, this, &PanelViewModel::watchPipeline),
            connect(app, &QObject::destroyed, this, &PanelViewModel::watchPipeline),
        };
    }
    // Needed for a null model as well: it drops the connection to the previous pipeline and
    // refreshes the outputs before modelChanged goes out.
    watchPipeline();
    emit modelChanged();
}

QObject *PanelViewModel::ui() const
{
    return m_ui;
}

void PanelViewModel::setUi(QObject *ui)
{
    if (m_ui == ui)
        return;
    // No refresh follows, since no output is computed from the panel state; it is read only when
    // the user acts.
    m_ui = ui;
    emit uiChanged();
}

AppModel *PanelViewModel::appModel() const
{
    return qobject_cast<AppModel *>(m_model.data());
}

PanelUI *PanelViewModel::panelUI() const
{
    return qobject_cast<PanelUI *>(m_ui.data());
}

// Null without a model, without a visual, or when the visual is of another kind. The plain pointer
// carries no ownership, so callers use it at once and do not store it.
VisualExplainer *PanelViewModel::shownExplainer() const
{
    const AppModel *app = appModel();
    if (!app)
        return nullptr;
    return dynamic_cast<VisualExplainer *>(app->shownVisual().get());
}

void PanelViewModel::watchPipeline()
{
    // At most one pipeline is followed at a time. Disconnecting an empty connection does nothing,
    // which covers the first call.
    disconnect(m_turnsConnection);
    m_turnsConnection = {};
    const AppModel *app = appModel();
    if (app && app->pipeline())
        m_turnsConnection = connect(app->pipeline().get(), &ConversationPipeline::turnsChanged, this,
                                    &PanelViewModel::refresh);
    refresh();
}

void PanelViewModel::refresh()
{
    const AppModel *app = appModel();
    const QString quietLine = app ? quietLineFor(*app) : QString();
    // Only Ready opens the field; Idle and WarmingUp keep it shut although they have no sentence
    // of their own.
    const bool fieldEnabled = app && app->phaseKind() == AppModel::PhaseKind::Ready;
    const bool showStop = app && isBusy(app->state());
    const int presenceMode = app ? app->presenceModeValue() : int(PresenceMode::Resting);
    const VisualExplainer *shown = shownExplainer();
    const bool canReplay = shown && shown->canReplay();

    // Each value has its own change test, so a new turn that alters just the quiet line leaves the
    // bindings of the orb and the buttons alone.
    if (assignChanged(m_quietLine, quietLine))
        emit quietLineChanged();
    if (assignChanged(m_fieldEnabled, fieldEnabled))
        emit fieldEnabledChanged();
    if (assignChanged(m_showStop, showStop))
        emit showStopChanged();
    if (assignChanged(m_presenceMode, presenceMode))
        emit presenceModeChanged();
    if (assignChanged(m_canReplay, canReplay))
        emit canReplayChanged();
}

void PanelViewModel::submit()
{
    AppModel *app = appModel();
    PanelUI *ui = panelUI();
    if (!app || !ui)
        return;
    const QString question = ui->draft().trimmed();
    if (question.isEmpty())
        return;
    app->ask(question);
    // Cleared whatever the model does with the question; a refusal shows as a notice.
    ui->setDraft(QString());
    emit submitted();
    ui->setTypeMode(false);
}

void PanelViewModel::tapOrb()
{
    PanelUI *ui = panelUI();
    if (!ui)
        return;
    if (ui->staged()) {
        if (VisualExplainer *explainer = shownExplainer())
            explainer->togglePause();
        return;
    }
    ui->setTypeMode(true);
    // A counter, not a flag: when type mode is already on, going from 3 to 4 is still a change
    // that can ask for the focus again.
    ui->setFocusRequest(ui->focusRequest() + 1);
}

void PanelViewModel::tapQuietLine()
{
    const AppModel *app = appModel();
    if (!app)
        return;
    // The phase decides, not the text: a notice may cover the setup sentence.
    const auto phase = app->phaseKind();
    if (phase == AppModel::PhaseKind::NoModels || phase == AppModel::PhaseKind::Failed)
        emit setupRequested();
}

void PanelViewModel::stop()
{
    if (AppModel *app = appModel())
        app->stopSpeaking();
}

void PanelViewModel::replay()
{
    // Read again: the drawing may have gone since the control was shown.
    if (VisualExplainer *explainer = shownExplainer())
        explainer->replay();
}

} // namespace kolu
