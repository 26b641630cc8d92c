#include "KOLUKit/Summon.h"

#include <algorithm>
#include <cstdlib>

namespace kolu {

namespace {

using std::chrono::milliseconds;

// How long the key was held, or none when the times cannot tell: an invalid
// time, or a clock that went backwards.
std::optional<milliseconds> heldFor(const QDateTime &down, const QDateTime &up)
{
    if (!down.isValid() || !up.isValid())
        return std::nullopt;
    const qint64 ms = down.msecsTo(up);
    if (ms < 0)
        return std::nullopt;
    return milliseconds(ms);
}

// `at` plus `span`, or none when either is outside what a date can hold.
std::optional<QDateTime> after(const QDateTime &at, milliseconds span)
{
    if (!at.isValid())
        return std::nullopt;
    QDateTime later = at.addMSecs(span.count());
    if (!later.isValid() || later < at)
        return std::nullopt;
    return later;
}

} // namespace

KeyClock::KeyClock(std::function<QDateTime()> now, SteadyNow steadyNow)
    : m_now(std::move(now))
    , m_steadyNow(std::move(steadyNow))
{
}

QDateTime KeyClock::wallTime(std::chrono::steady_clock::time_point moved)
{
    using std::chrono::floor;
    const QDateTime current = m_now();
    if (moved == std::chrono::steady_clock::time_point{} || !current.isValid())
        return current;
    const auto steadyNow = m_steadyNow();
    if (!m_anchor.isValid()
        || std::abs(m_anchor.addMSecs(floor<milliseconds>(steadyNow - m_anchorSteady).count()).msecsTo(current))
            > drift.count()) {
        m_anchor = current;
        m_anchorSteady = steadyNow;
    }
    moved = std::clamp(moved, steadyNow - oldest, steadyNow);
    return m_anchor.addMSecs(floor<milliseconds>(moved - m_anchorSteady).count());
}

SummonGesture::Effects SummonGesture::keyDown(const QDateTime &at, bool panelVisible, bool micAvailable, bool live)
{
    if (m_downAt)
        return {}; // key repeat

    m_downAt = at;
    m_wasVisible = panelVisible;
    m_talking = false;
    m_secondPress = false;
    m_livePress = live;

    // Strictly inside the window that the tap's release opened. A press that
    // seems to come before that release is a clock fault, not a double tap.
    bool second = false;
    if (m_tapDeadline && at.isValid()) {
        const std::optional<QDateTime> windowFromHere = after(at, doubleTapWindow);
        second = at < *m_tapDeadline && windowFromHere && *windowFromHere >= *m_tapDeadline;
    }
    // A pending tap whose window has passed unclaimed is dropped, never applied late.
    m_pendingTap.clear();
    m_tapDeadline.reset();

    if (second) {
        m_secondPress = true;
        return {live ? Effect::StopLive : Effect::StartLive};
    }
    if (live)
        return {};

    Effects effects;
    if (!panelVisible)
        effects.push_back(Effect::ShowPanel);
    if (micAvailable) {
        effects.push_back(Effect::StartTalking);
        m_talking = true;
    } else {
        effects.push_back(Effect::FocusTyping);
    }
    return effects;
}

SummonGesture::Effects SummonGesture::keyUp(const QDateTime &at)
{
    if (!m_downAt)
        return {};
    const std::optional<milliseconds> held = heldFor(*m_downAt, at);
    m_downAt.reset();

    if (m_secondPress) {
        m_secondPress = false;
        return {};
    }

    // A press whose length cannot be measured counts as a hold: it ends what
    // it began and leaves nothing pending on an unusable deadline.
    const bool tap = held && *held < tapThreshold;
    const std::optional<QDateTime> deadline = tap ? after(at, doubleTapWindow) : std::nullopt;

    if (m_livePress) {
        if (deadline) {
            m_pendingTap = {Effect::StopAnswer};
            m_tapDeadline = deadline;
        }
        return {};
    }

    if (!m_talking) {
        if (tap && m_wasVisible)
            return {Effect::HidePanel};
        return {};
    }

    m_talking = false;
    if (!deadline)
        return {Effect::StopTalking};
    m_pendingTap = {m_wasVisible ? Effect::HidePanel : Effect::FocusTyping};
    m_tapDeadline = deadline;
    return {Effect::CancelTalking};
}

SummonGesture::Effects SummonGesture::tapDue(const QDateTime &at)
{
    if (!m_tapDeadline || !at.isValid() || at < *m_tapDeadline)
        return {};
    Effects due = std::move(m_pendingTap);
    m_pendingTap.clear();
    m_tapDeadline.reset();
    return due;
}

SummonGesture::Effects SummonGesture::cancel()
{
    if (!m_downAt)
        return {};
    m_downAt.reset();
    m_secondPress = false;

    Effects effects;
    if (m_talking) {
        effects.push_back(Effect::CancelTalking);
        m_talking = false;
    }
    // A panel this press opened goes away with it.
    if (!m_wasVisible)
        effects.push_back(Effect::HidePanel);
    return effects;
}

void AutoHide::update(bool answerFinished, bool hovering, bool typing, const QDateTime &now)
{
    if (!answerFinished || hovering || typing) {
        m_deadline.reset();
        return;
    }
    // An invalid time leaves the rule unarmed; the next update with a good
    // time arms it.
    if (!m_deadline)
        m_deadline = after(now, delay);
}

bool AutoHide::isDue(const QDateTime &now) const
{
    return m_deadline && now.isValid() && now >= *m_deadline;
}

bool PanelStatus::prefersTyping(bool phaseReady, bool micAvailable)
{
    return !phaseReady || !micAvailable;
}

} // namespace kolu
