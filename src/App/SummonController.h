#pragma once

#include "App/KeyboardDevices.h"
#include "App/PointerProbe.h"
#include "KOLUKit/AppModel.h"
#include "KOLUKit/PanelUI.h"
#include "KOLUKit/Presence.h"
#include "KOLUKit/Summon.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QQmlEngine;
class QQuickItem;
class QWindow;

namespace kolu {

class GlobalHotkey;
class StageWindow;
class SummonPanel;
class TalkKeyController;
class VisualExplainer;

// Brings KOLU's presence on screen and takes it away: the panel with the
// orb, the stage behind a drawn answer, the talk key's gestures, Escape,
// clicks elsewhere and the auto-hide after an answer. Main thread only; one
// per process, living as long as the application model.
class SummonController : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;
    // Runs `work` once, `delay` from now, on the main thread.
    using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;
    // The stage's content for a drawn explanation; the stage window owns it.
    using StageContent = std::function<QQuickItem *(const std::shared_ptr<VisualExplainer> &)>;

    struct Options {
        std::shared_ptr<KeyboardDevices> keyboards; // default: the evdev nodes
        AppModel::Sleeper keyWatchSleep;            // default: the event loop's timers
        Clock now;                                  // default: the system clock (UTC)
        Scheduler schedule;                         // default: a single-shot QTimer
        std::unique_ptr<PointerProbe> pointer;      // default: PointerProbe::system()
        StageContent stageContent;                  // without it the stage window stays away
        // The part of the screen windows may use; default: the primary
        // screen's available geometry, or 1440 × 900 at the origin without one.
        std::function<QRect()> screenFrame;
        // Whether translucent windows show what lies beneath, asked each time
        // the stage shows; default: Compositor::isRunning(). Without it the
        // stage is a framed window.
        std::function<bool()> compositing;
        // The framed stage's size: the replay window's; default
        // StageWindow::framedSize.
        std::function<QSize()> framedStageSize;
        // The time, on `now`'s clock, of a talk-key change whose key moved
        // at `moved` (unset when unknown); default: that moment carried over
        // from the steady clock, so a tap handled late is still a tap.
        std::function<QDateTime(std::chrono::steady_clock::time_point moved)> keyTime;
    };

    static constexpr std::chrono::milliseconds tickInterval{250};
    static constexpr std::chrono::milliseconds pointerInterval{33};
    static constexpr std::chrono::milliseconds panelInFade{220};
    static constexpr std::chrono::milliseconds panelOutFade{300};
    static constexpr std::chrono::milliseconds stageInFade{450};
    static constexpr std::chrono::milliseconds stageOutFade{500};
    static constexpr std::chrono::milliseconds orbOutFade{160};
    static constexpr std::chrono::milliseconds orbInFade{300};

    // `engine` makes the panel's content; it must outlive the controller.
    SummonController(AppModel &model, QQmlEngine &engine, Options options = {}, QObject *parent = nullptr);
    ~SummonController() override;

    // Starts listening for the talk key; once.
    void installHotkey();
    // Shows the panel, or brings it back to full opacity when it is shown.
    void show();
    // Hides the panel, with its fade or at once; `stopAnswer` interrupts the answer.
    void hide(bool fade, bool stopAnswer);
    // Typing mode, with the keyboard in the composer; only while shown.
    void focusField();

    [[nodiscard]] bool isVisible() const { return m_isVisible; }
    [[nodiscard]] PanelUI &ui() { return m_ui; }
    [[nodiscard]] AppModel &model() { return m_model; }
    [[nodiscard]] TalkKeyController *talkKeys() const { return m_talkKeys.get(); }
    [[nodiscard]] SummonPanel *panel() const { return m_panel.get(); }
    [[nodiscard]] StageWindow *stageWindow() const { return m_stageWindow.get(); }
    [[nodiscard]] bool isStageShowing() const { return m_stage.isShowing(); }
    // Whether Escape is being listened for (only while shown).
    [[nodiscard]] bool hasEscapeKey() const { return m_escapeKey != nullptr; }
    [[nodiscard]] const AutoHide &autoHide() const { return m_autoHide; }

    // One round of the ticker that runs every tickInterval while shown: the
    // stage, live listening and the auto-hide.
    void tick();
    // One look at the pointer, as done every pointerInterval while shown.
    void pollPointer();

Q_SIGNALS:
    // The quiet line asked for the setup window.
    void setupRequested();

private Q_SLOTS:
    // The content's close control, or Escape while it has the keyboard.
    void contentClosed();

private:
    void hotkeyChanged(bool isDown);
    void apply(const SummonGesture::Effects &effects);
    void awaitSecondTap();
    SummonPanel &makePanel();
    [[nodiscard]] QRect screenFrame() const;
    void installDismissers();
    void removeDismissers();
    void updateMousePassThrough(const PointerProbe::State &pointer);
    // Without a compositor the panel's transparent parts would show black:
    // the window is cut to the orb and its controls instead.
    void updateShape();
    void mouseDown(const QPoint &position);
    void refreshStage();
    void showStage(const std::shared_ptr<VisualExplainer> &explainer);
    void hideStage();
    void moveOrb(bool staged);
    // Fades `window` to `opacity`, replacing a running fade of it; `done`
    // runs only when this fade reaches its end.
    void fade(QWindow *window, std::chrono::milliseconds duration, qreal opacity, std::function<void()> done = {});

    AppModel &m_model;
    QQmlEngine &m_engine;
    Options m_options;
    PanelUI m_ui;
    std::unique_ptr<SummonPanel> m_panel;
    std::unique_ptr<StageWindow> m_stageWindow;
    FloatingStage m_stage;
    SummonGesture m_gesture;
    AutoHide m_autoHide;
    std::unique_ptr<TalkKeyController> m_talkKeys;
    std::unique_ptr<GlobalHotkey> m_escapeKey;
    QTimer m_ticker;
    QTimer m_pointerTimer;
    bool m_pointerWatched = false;
    bool m_buttonWasDown = false;
    int m_hideGeneration = 0;
    int m_stageGeneration = 0;
    bool m_isVisible = false;
    bool m_compositing = true; // as last asked, while the panel shows
};

} // namespace kolu
