/*
 * Shows the orb as a Qt Quick item and decides when it needs new frames. A timer only asks for
 * repaints; the animation advances inside paint, by the clock, so a late or dropped tick costs
 * smoothness but not speed. The setters and the visibility changes of item and window all lead to
 * updateTimer, which alone starts and stops the timer.
 */
#include "OrbView.h"

#include <QPainter>
#include <QQuickWindow>
#include <QVariant>

#include <chrono>
#include <cmath>

namespace kolu {

namespace {

// Steady time does not jump when the wall clock is set; the engine uses only differences between
// readings.
double steadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

OrbView::OrbView(QQuickItem *parent)
    : QQuickPaintedItem(parent)
    , m_clock(steadySeconds)
{
    setAntialiasing(true);
    setFillColor(Qt::transparent);
    setOpaquePainting(false);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { update(); });
    // Made inside a parent that is already in a window: that scene change
    // happened before this class could see it.
    watchWindow(window());
}

void OrbView::setMode(int mode)
{
    // Relies on Resting being the lowest and Speaking the highest mode value; anything outside
    // that range becomes Idle.
    const bool known = mode >= int(PresenceMode::Resting) && mode <= int(PresenceMode::Speaking);
    const auto next = known ? PresenceMode(mode) : PresenceMode::Idle;
    if (next == m_mode)
        return;
    m_mode = next;
    // The frame rate depends on the mode. The explicit repaint matters while the timer is stopped,
    // when no tick would show the new mode.
    updateTimer();
    update();
    emit modeChanged();
}

void OrbView::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    // Needs no repaint: the last frame stays up while paused.
    m_paused = paused;
    updateTimer();
    emit pausedChanged();
}

void OrbView::setReduceMotion(bool reduceMotion)
{
    if (reduceMotion == m_reduceMotion)
        return;
    m_reduceMotion = reduceMotion;
    updateTimer();
    // Holding still shows the mode's look at once, so draw it.
    update();
    emit reduceMotionChanged();
}

void OrbView::setLevelSource(QObject *source)
{
    if (source == m_levelSource)
        return;
    m_levelSource = source;
    emit levelSourceChanged();
}

QString OrbView::stateText() const
{
    switch (m_mode) {
    case PresenceMode::Resting:
        return QStringLiteral("Not ready");
    case PresenceMode::Idle:
        return QStringLiteral("Ready");
    case PresenceMode::Listening:
        return QStringLiteral("Listening");
    case PresenceMode::Thinking:
        return QStringLiteral("Thinking");
    case PresenceMode::Speaking:
        return QStringLiteral("Speaking");
    }
    return {};
}

void OrbView::setClock(std::function<double()> clock)
{
    // An empty function restores the default, so paint can call the clock unchecked.
    m_clock = clock ? std::move(clock) : std::function<double()>(steadySeconds);
}

void OrbView::paint(QPainter *painter)
{
    ++m_paintCount;
    // Steps before the size check, so the state moves on even when there is no area to draw.
    m_engine.step(m_clock(), m_mode, readLevel("micLevel"), readLevel("outputLevel"), m_reduceMotion);

    const double side = std::min(width(), height());
    if (!(side > 0))
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A 300 by 200 item gets a square of 200, shifted 50 to the right.
    painter->translate((width() - side) / 2, (height() - side) / 2);
    m_engine.draw(*painter, QSizeF(side, side));
    painter->restore();
}

void OrbView::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange)
        watchWindow(value.window);
    else if (change == ItemVisibleHasChanged)
        updateTimer();
}

void OrbView::watchWindow(QQuickWindow *window)
{
    // Without this a window the item has left would still trigger updates.
    if (m_window)
        disconnect(m_window, &QWindow::visibleChanged, this, nullptr);
    m_window = window;
    // A hidden window draws nothing, so nothing should tick for it.
    if (m_window)
        connect(m_window, &QWindow::visibleChanged, this, [this] { updateTimer(); });
    updateTimer();
}

void OrbView::updateTimer()
{
    const bool wanted = isVisible() && m_window && m_window->isVisible() && !m_paused && !m_reduceMotion;
    // At 30 frames a second this is 33 ms. Setting it on a running timer applies the new rate at
    // once.
    m_timer.setInterval(int(std::lround(1000.0 / OrbParameters::frameRate(m_mode))));
    if (!wanted)
        m_timer.stop();
    else if (!m_timer.isActive())
        m_timer.start();
}

float OrbView::readLevel(const char *name) const
{
    if (!m_levelSource)
        return 0;
    bool ok = false;
    // A missing or non-numeric property fails the conversion and reads as silence.
    const float level = m_levelSource->property(name).toFloat(&ok);
    return ok ? level : 0;
}

} // namespace kolu
