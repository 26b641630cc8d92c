/*
 * Holds the rules for what the presence panel shows, where it sits and which clicks it takes. The
 * mode, layout and hit-test functions work from their arguments alone. FloatingStage is the one
 * part with memory: its caller passes in the time and must keep calling update() for the stage to
 * disappear.
 */
#include "KOLUKit/Presence.h"

#include <cmath>

namespace kolu {

namespace {

qreal finiteOrZero(qreal value)
{
    return std::isfinite(value) ? value : 0;
}

// Top and left edges inside, bottom and right edges outside, so two
// controls that touch never both claim the shared edge.
bool halfOpenContains(const QRectF &rect, const QPointF &point)
{
    const QRectF r = rect.normalized();
    return point.x() >= r.left() && point.x() < r.right() && point.y() >= r.top() && point.y() < r.bottom();
}

} // namespace

PresenceMode presenceMode(AppPhase phase, PipelineState state)
{
    // The phase decides first; the pipeline state counts only once the phase is Ready.
    switch (phase) {
    case AppPhase::Idle:
    case AppPhase::WarmingUp:
        return PresenceMode::Thinking;
    case AppPhase::NoModels:
    case AppPhase::Failed:
        return PresenceMode::Resting;
    case AppPhase::Ready:
        break;
    }
    switch (state) {
    case PipelineState::Idle:
        return PresenceMode::Idle;
    case PipelineState::Listening:
        return PresenceMode::Listening;
    case PipelineState::Transcribing:
    case PipelineState::Thinking:
        return PresenceMode::Thinking;
    case PipelineState::Speaking:
        return PresenceMode::Speaking;
    }
    return PresenceMode::Idle;
}

PresenceMode modelPresenceMode(AppPhase phase, std::optional<PipelineState> pipelineState, bool isLiveListening)
{
    const PipelineState state = pipelineState.value_or(PipelineState::Idle);
    // Tested before the phase, so live listening wins even while the phase is Failed or WarmingUp.
    if (isLiveListening && state == PipelineState::Idle)
        return PresenceMode::Listening;
    return presenceMode(phase, state);
}

qreal PresenceLayout::orbDiameter(bool staged)
{
    return staged ? 64 : 148;
}

qreal PresenceLayout::orbBoxSide(bool staged)
{
    // Gives 230.88 for the 148 orb and 99.84 for the staged 64 one.
    return 1.56 * orbDiameter(staged);
}

QRectF PresenceLayout::panelFrame(const QSizeF &size, const QRectF &availableGeometry, bool staged)
{
    const qreal width = finiteOrZero(size.width());
    const qreal height = finiteOrZero(size.height());
    const qreal left = finiteOrZero(availableGeometry.x());
    const qreal top = finiteOrZero(availableGeometry.y());
    const qreal right = left + finiteOrZero(availableGeometry.width());
    const qreal bottom = top + finiteOrZero(availableGeometry.height());

    // Both placements measure from the bottom edge of the available area.
    if (staged)
        return {right - cornerInset - width, bottom - cornerInset - height, width, height};
    // In an area 1920 wide starting at 0, a panel 301 wide gets 960 - 150.5 = 809.5, rounded to
    // 810. With a bottom of 1080 and a height of 200, its y is 1080 - 36 - 200 = 844.
    const qreal x = std::round((left + right) / 2 - width / 2);
    return {x, bottom - bottomMargin - height, width, height};
}

bool PresenceHitTest::acceptsMouse(const QPointF &point, const QPointF &orbCenter, qreal orbRadius,
                                   const QList<QRectF> &controls)
{
    for (const QRectF &control : controls) {
        if (halfOpenContains(control, point))
            return true;
    }
    const qreal dx = point.x() - orbCenter.x();
    const qreal dy = point.y() - orbCenter.y();
    // Compares squared lengths, which avoids a square root; with radius 10, an offset of (6, 8)
    // gives 100 <= 100 and still hits.
    return dx * dx + dy * dy <= orbRadius * orbRadius;
}

bool FloatingStage::update(std::optional<VisualExplainer::Status> status, bool hasSteps, bool presenceVisible,
                           const QDateTime &now)
{
    using Status = VisualExplainer::Status;
    const bool old = m_isShowing;

    // Hiding the presence also forgets that playing was seen, so a finished explanation does not
    // return when the panel is shown again.
    if (!status || !presenceVisible || !hasSteps) {
        clear();
    } else {
        switch (*status) {
        case Status::Writing:
        case Status::Ready:
        case Status::Playing:
        case Status::Paused:
            // Drops an earlier finish time, so that a replay gets a full linger of its own.
            m_finishedAt.reset();
            m_sawPlaying = true;
            m_isShowing = true;
            break;
        case Status::Stopped:
            clear();
            break;
        case Status::Finished:
            // Also the path of each later Finished update once the linger has run out, because
            // that clears m_sawPlaying; the stage then stays hidden.
            if (!m_sawPlaying) {
                m_isShowing = false;
                break;
            }
            // Only the first Finished update sets the time; resetting it on each call would keep
            // the linger from ever ending.
            if (!m_finishedAt)
                m_finishedAt = now;
            // Finished at 0 ms, the stage still shows at 2999 and goes at 3000. The validity
            // checks come first because msecsTo() returns 0 for an invalid time, which would look
            // like a fresh finish.
            if (m_finishedAt->isValid() && now.isValid()
                && m_finishedAt->msecsTo(now) < std::chrono::milliseconds(linger).count()) {
                m_isShowing = true;
            } else {
                // finishedAt stays until the next live status clears it.
                m_sawPlaying = false;
                m_isShowing = false;
            }
            break;
        }
    }
    return m_isShowing != old;
}

void FloatingStage::clear()
{
    m_finishedAt.reset();
    m_sawPlaying = false;
    m_isShowing = false;
}

} // namespace kolu
