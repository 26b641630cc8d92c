#pragma once

#include "OrbEngine.h"

#include <QPointer>
#include <QQuickPaintedItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kolu {

// The animated orb. It redraws on a timer at the mode's frame rate while it
// is on screen and neither paused nor asked to hold still, and fills the
// largest square that fits it.
class OrbView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A PresenceMode value; anything else shows Idle.
    Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)
    // The desktop's reduce-motion preference, which the application shell
    // passes in: the orb then holds still in its mode's look.
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    // Read once a frame for its "micLevel" and "outputLevel" properties.
    Q_PROPERTY(QObject *levelSource READ levelSource WRITE setLevelSource NOTIFY levelSourceChanged)
    Q_PROPERTY(QString stateText READ stateText NOTIFY modeChanged)

public:
    explicit OrbView(QQuickItem *parent = nullptr);

    [[nodiscard]] int mode() const { return int(m_mode); }
    void setMode(int mode);
    [[nodiscard]] PresenceMode presenceMode() const { return m_mode; }
    [[nodiscard]] bool paused() const { return m_paused; }
    void setPaused(bool paused);
    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduceMotion);
    [[nodiscard]] QObject *levelSource() const { return m_levelSource; }
    void setLevelSource(QObject *source);
    [[nodiscard]] QString stateText() const;

    // Seconds on a steady clock; tests put in their own.
    void setClock(std::function<double()> clock);

    [[nodiscard]] bool isTicking() const { return m_timer.isActive(); }
    [[nodiscard]] int tickInterval() const { return m_timer.interval(); }
    [[nodiscard]] const OrbEngine &engine() const { return m_engine; }
    [[nodiscard]] int paintCount() const { return m_paintCount; }

    void paint(QPainter *painter) override;

signals:
    void modeChanged();
    void pausedChanged();
    void reduceMotionChanged();
    void levelSourceChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void watchWindow(QQuickWindow *window);
    void updateTimer();
    [[nodiscard]] float readLevel(const char *name) const;

    OrbEngine m_engine;
    PresenceMode m_mode = PresenceMode::Idle;
    bool m_paused = false;
    bool m_reduceMotion = false;
    QPointer<QObject> m_levelSource;
    QPointer<QQuickWindow> m_window;
    std::function<double()> m_clock;
    QTimer m_timer;
    int m_paintCount = 0;
};

} // namespace kolu
