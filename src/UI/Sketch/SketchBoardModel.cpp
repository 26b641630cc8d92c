/*
 * Derives the board's state from the explainer at every read; only the replay visibility last
 * announced is stored. The explainer's signals, a hover change and a new explainer all lead to
 * refresh(), which tells the view to read again. Clicks and replays are handed on to the explainer
 * without touching any state here.
 */
#include "SketchBoardModel.h"

#include "Visual/VisualExplainer.h"

namespace kolu {

const QString SketchBoardModel::pausedHint = QStringLiteral("Paused. Click to continue.");
const QString SketchBoardModel::sketchingHint = QStringLiteral("Sketching the idea");

SketchBoardModel::SketchBoardModel(QObject *parent)
    : QObject(parent)
{
}

QObject *SketchBoardModel::explainer() const
{
    return m_explainer;
}

VisualExplainer *SketchBoardModel::visual() const
{
    return qobject_cast<VisualExplainer *>(m_explainer.data());
}

void SketchBoardModel::setExplainer(QObject *explainer)
{
    if (explainer == m_explainer)
        return;
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_explainer = explainer;
    if (VisualExplainer *e = visual()) {
        // Qt clears QPointers before it emits destroyed, so the refresh for that signal already
        // finds no explainer: paused turns true, the hint empties and the replay button goes.
        m_connections << connect(e, &VisualExplainer::statusChanged, this, &SketchBoardModel::refresh)
                      << connect(e, &VisualExplainer::currentStepChanged, this, &SketchBoardModel::refresh)
                      << connect(e, &VisualExplainer::canReplayChanged, this, &SketchBoardModel::refresh)
                      << connect(e, &QObject::destroyed, this, &SketchBoardModel::refresh);
    }
    emit explainerChanged();
    refresh();
}

void SketchBoardModel::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    emit hoveringChanged();
    refresh();
}

bool SketchBoardModel::paused() const
{
    const VisualExplainer *e = visual();
    if (!e)
        return true;
    switch (e->status()) {
    case VisualExplainer::Status::Ready:
    case VisualExplainer::Status::Paused:
    case VisualExplainer::Status::Stopped:
        return true;
    case VisualExplainer::Status::Writing:
    case VisualExplainer::Status::Playing:
    case VisualExplainer::Status::Finished:
        return false;
    }
    // Reached only by a value outside the enumerators. Without a default case the compiler can
    // warn when a status is added and not sorted here.
    return true;
}

QString SketchBoardModel::hint() const
{
    const VisualExplainer *e = visual();
    if (!e)
        return {};
    if (e->status() == VisualExplainer::Status::Paused)
        return pausedHint;
    // The hint covers only the wait for the first step; once there is a current step it is empty,
    // even while the status is still Writing.
    if (e->status() == VisualExplainer::Status::Writing && !e->currentStep())
        return sketchingHint;
    return {};
}

bool SketchBoardModel::showReplay() const
{
    const VisualExplainer *e = visual();
    // While paused the button would cover the drawing the user is studying:
    // it shows only on hover then.
    return e && e->canReplay() && (m_hovering || e->status() != VisualExplainer::Status::Paused);
}

void SketchBoardModel::togglePause()
{
    if (VisualExplainer *e = visual())
        e->togglePause();
}

void SketchBoardModel::replay()
{
    if (VisualExplainer *e = visual())
        e->replay();
}

void SketchBoardModel::refresh()
{
    // Sent without a comparison, as paused and hint are computed on demand and leave no old value
    // to compare with.
    emit stateChanged();
    const bool show = showReplay();
    // With a replay available and the drawing playing, moving the pointer onto the board leaves
    // this true and sends nothing; while paused the same move turns it from false to true and
    // notifies.
    if (show != m_showReplay) {
        m_showReplay = show;
        emit showReplayChanged();
    }
}

} // namespace kolu
