/*
 * Shows and hides the presence panel and the stage of a drawn explanation, driven by the talk key,
 * Escape, the pointer and a ticker. Talk key changes go through m_gesture, which answers with
 * effects that apply() carries out in order. While the panel is up, tick() keeps the stage, the
 * window's shape and the auto-hide current, and pollPointer() sets click-through and notices
 * clicks elsewhere. m_isVisible turns false as soon as hiding begins, while the window may still
 * be fading; the generation counters stop an outdated fade from taking away a window shown again
 * since.
 */
#include "App/SummonController.h"

#include "App/AppLogging.h"
#include "App/Compositor.h"
#include "App/GlobalHotkey.h"
#include "App/QmlContent.h"
#include "App/StageWindow.h"
#include "App/SummonPanel.h"
#include "App/TalkKeyController.h"
#include "Visual/VisualExplainer.h"

#include <QPainterPath>
#include <QRegion>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>

namespace kolu {

namespace {

const QUrl panelContentUrl(QStringLiteral("qrc:/app/kolu/ui/Presence/SummonPanelView.qml"));

// The animation that fades a window, kept on the window so a new fade can
// replace a running one, as the window system's animator does.
constexpr const char *fadeProperty = "_kolu_fade";

// The effects in words, for the log.
QString describe(const SummonGesture::Effects &effects)
{
    using Effect = SummonGesture::Effect;
    QStringList names;
    for (const Effect effect : effects) {
        switch (effect) {
        case Effect::ShowPanel: names << QStringLiteral("show the panel"); break;
        case Effect::HidePanel: names << QStringLiteral("hide the panel"); break;
        case Effect::StartTalking: names << QStringLiteral("start talking"); break;
        case Effect::StopTalking: names << QStringLiteral("stop talking"); break;
        case Effect::CancelTalking: names << QStringLiteral("cancel talking"); break;
        case Effect::FocusTyping: names << QStringLiteral("focus the field"); break;
        case Effect::StartLive: names << QStringLiteral("start live"); break;
        case Effect::StopLive: names << QStringLiteral("stop live"); break;
        case Effect::StopAnswer: names << QStringLiteral("stop the answer"); break;
        }
    }
    // No effects reads as "nothing"; two read as, for example, "show the panel, focus the field".
    return names.isEmpty() ? QStringLiteral("nothing") : names.join(QStringLiteral(", "));
}

} // namespace

SummonController::SummonController(AppModel &model, QQmlEngine &engine, Options options, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_engine(engine)
    , m_options(std::move(options))
{
    // Options left empty get their defaults here, so the rest of the class calls these hooks
    // without testing them. The exceptions are screenFrame and stageContent, which may stay empty
    // and are tested where they are used.
    if (!m_options.keyboards)
        m_options.keyboards = KeyboardDevices::evdev();
    if (!m_options.now)
        m_options.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_options.schedule) {
        m_options.schedule = [](std::chrono::milliseconds delay, std::function<void()> work) {
            QTimer::singleShot(delay, std::move(work));
        };
    }
    if (!m_options.pointer)
        m_options.pointer = PointerProbe::system();
    if (!m_options.compositing)
        m_options.compositing = [] { return Compositor::isRunning(); };
    // Must come after the default for now, because the KeyClock is built from it. The shared
    // pointer keeps one clock alive for as long as the hook, and its copies, exist.
    if (!m_options.keyTime)
        m_options.keyTime = [clock = std::make_shared<KeyClock>(m_options.now)](
                                 std::chrono::steady_clock::time_point moved) { return clock->wallTime(moved); };
    if (!m_options.framedStageSize)
        m_options.framedStageSize = [] { return StageWindow::framedSize; };

    // Neither timer starts here: show() starts the ticker, and installDismissers() the pointer
    // timer.
    m_ticker.setInterval(tickInterval);
    connect(&m_ticker, &QTimer::timeout, this, &SummonController::tick);
    // The shape follows the orb and controls as they move; the ticker
    // notices a compositor that comes or goes.
    connect(&m_ui, &PanelUI::orbFrameChanged, this, &SummonController::updateShape);
    connect(&m_ui, &PanelUI::controlFramesChanged, this, &SummonController::updateShape);
    connect(&m_ui, &PanelUI::tipFrameChanged, this, &SummonController::updateShape);
    m_pointerTimer.setInterval(pointerInterval);
    connect(&m_pointerTimer, &QTimer::timeout, this, &SummonController::pollPointer);
    // The shown drawing is followed only while the panel is up; the ticker
    // catches anything missed.
    connect(&m_model, &AppModel::shownVisualChanged, this, [this] {
        // A drawing that changes while the panel is hidden needs no work here, since show() calls
        // refreshStage() itself.
        if (m_isVisible)
            refreshStage();
    });
    // The panel takes the keyboard only while its composer is open, however
    // it was opened (the talk key, the menu, a tap on the orb): every way in
    // asks for the field's focus.
    connect(&m_ui, &PanelUI::focusRequestChanged, this, [this] {
        if (m_panel && m_isVisible && m_ui.typeMode()) {
            qCDebug(lcKeys) << "The panel asks for the keyboard";
            m_panel->makeKey();
        }
    });
    // hide() also comes this way: it switches typing mode off, and the panel gives up its claim to
    // the keyboard with it.
    connect(&m_ui, &PanelUI::typeModeChanged, this, [this] {
        if (m_panel && !m_ui.typeMode())
            m_panel->resignKey();
    });
}

SummonController::~SummonController()
{
    removeDismissers();
    // The content holds the panel state and the model by pointer.
    if (m_panel)
        m_panel->setContent(nullptr);
    if (m_stageWindow)
        m_stageWindow->setContent(nullptr);
}

void SummonController::installHotkey()
{
    if (m_talkKeys)
        return;
    // The callbacks hold a guarded pointer, so one that runs after the controller is gone does
    // nothing.
    QPointer<SummonController> self(this);
    m_talkKeys = std::make_unique<TalkKeyController>(
        m_model,
        [self](bool isDown) {
            if (self)
                self->hotkeyChanged(isDown);
        },
        [self] {
            if (!self)
                return;
            // An abandoned press gets no key-up, so the gesture is cancelled and whatever it
            // answers is applied at once, with no wait for a second tap.
            const SummonGesture::Effects effects = self->m_gesture.cancel();
            qCDebug(lcKeys).noquote() << "Talk key press abandoned:" << describe(effects);
            self->apply(effects);
        },
        m_options.keyboards, m_options.keyWatchSleep);
    m_talkKeys->start();
}

void SummonController::hotkeyChanged(bool isDown)
{
    // The gesture is timed by when the key moved, not by when the event got here. If the main
    // thread was busy for 400 ms, a short tap would otherwise be measured wrongly. Without
    // m_talkKeys the time point stays unset, which keyTime takes as unknown.
    const QDateTime now =
        m_options.keyTime(m_talkKeys ? m_talkKeys->lastKeyAt() : std::chrono::steady_clock::time_point{});
    const SummonGesture::Effects effects = isDown
        ? m_gesture.keyDown(now, m_isVisible, m_model.micAvailable(), m_model.isLive())
        : m_gesture.keyUp(now);
    qCDebug(lcKeys).noquote() << "Talk key" << (isDown ? "down" : "up") << "at" << now.toString(Qt::ISODateWithMs)
                              << "does" << describe(effects);
    apply(effects);
    // Asked after both key-down and key-up; it returns at once when the gesture has no tap
    // waiting.
    awaitSecondTap();
}

void SummonController::apply(const SummonGesture::Effects &effects)
{
    using Effect = SummonGesture::Effect;
    // The order of the list counts: a panel shown by one effect is there for a later one, and
    // focusField() does nothing until the panel is up.
    for (const Effect effect : effects) {
        switch (effect) {
        case Effect::ShowPanel:
            show();
            break;
        case Effect::HidePanel:
            hide(true, true);
            break;
        case Effect::StartTalking:
            m_model.pushToTalk(true);
            break;
        case Effect::StopTalking:
            m_model.pushToTalk(false);
            break;
        case Effect::CancelTalking:
            m_model.cancelPushToTalk();
            break;
        case Effect::FocusTyping:
            focusField();
            break;
        case Effect::StartLive:
            // A panel already up is left alone, as show() would summon the model again and reset
            // the auto-hide.
            if (!m_isVisible)
                show();
            m_model.startLive();
            break;
        case Effect::StopLive:
            m_model.stopLive();
            break;
        case Effect::StopAnswer:
            // There may be no pipeline yet, and then there is no answer to stop.
            if (const auto &pipeline = m_model.pipeline())
                pipeline->interrupt();
            break;
        }
    }
}

void SummonController::awaitSecondTap()
{
    const auto deadline = m_gesture.tapDeadline();
    if (!deadline)
        return;
    const QDateTime due = *deadline;
    // The clamp keeps a shifted wall clock from stretching the wait. A deadline 180 ms ahead waits
    // 190 ms with the margin below; one already past waits 10 ms; and if the clock was set back an
    // hour, the wait is still no longer than doubleTapWindow plus 10 ms.
    const qint64 remaining = std::clamp<qint64>(m_options.now().msecsTo(due), 0, SummonGesture::doubleTapWindow.count());
    QPointer<SummonController> self(this);
    // Earlier waits are not cancelled: the gesture answers a call for a
    // deadline since replaced, or already handled, with nothing. The wait is
    // timed on the steady clock, so once it ends the window has passed even
    // if the wall clock was set back meanwhile.
    m_options.schedule(std::chrono::milliseconds(remaining + 10), [self, due] {
        if (!self)
            return;
        // The gesture is told a time no earlier than the deadline, so a wall clock set back during
        // the wait cannot make the tap look as if it were still open.
        const SummonGesture::Effects effects = self->m_gesture.tapDue(std::max(self->m_options.now(), due));
        if (!effects.empty())
            qCDebug(lcKeys).noquote() << "Talk key tapped:" << describe(effects);
        self->apply(effects);
    });
}

void SummonController::show()
{
    ++m_hideGeneration; // voids a pending fade-out's completion
    SummonPanel &panel = m_panel ? *m_panel : makePanel();
    m_model.summon();
    // The countdown of an earlier answer must not carry over and hide the panel just summoned.
    m_autoHide.reset();
    // Cut before it first shows, so no frame of it draws black.
    m_compositing = m_options.compositing();
    updateShape();
    // Already up: only opacity and stacking are restored. A panel still fading out counts as
    // hidden, because hide() has cleared m_isVisible, and takes the other branch, where the new
    // fade replaces the running one.
    if (m_isVisible) {
        panel.setOpacity(1);
        panel.orderFront();
    } else {
        panel.setFrame(panel.geometry()); // the placement hook puts it in place
        // Transparent before it is ordered front, so it does not flash at full opacity before the
        // fade begins.
        panel.setOpacity(0);
        panel.orderFront();
        fade(&panel, panelInFade, 1);
    }
    // Set before the calls below: refreshStage() passes it to m_stage, and pollPointer() and
    // focusField() return early without it.
    m_isVisible = true;
    m_ui.setVisible(true);
    installDismissers();
    QPointer<SummonController> self(this);
    // Click-through is settled as soon as control is back in the event loop, rather than after the
    // first pointerInterval of 33 ms.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->pollPointer();
        },
        Qt::QueuedConnection);
    m_ticker.start();
    refreshStage();
    // Comes last, as focusField() needs both the panel and m_isVisible.
    if (PanelStatus::prefersTyping(m_model.phaseKind() == AppModel::PhaseKind::Ready, m_model.micAvailable()))
        focusField();
}

void SummonController::hide(bool fadeOut, bool stopAnswer)
{
    if (!m_isVisible || !m_panel)
        return;
    // Cleared first, so a second hide() returns at once, whether it comes from the calls below or
    // from another way of closing, and tick() and pollPointer() stop acting during the fade.
    m_isVisible = false;
    m_model.dismissPanel(stopAnswer);
    removeDismissers();
    m_ticker.stop();
    m_ui.setHovering(false);
    m_ui.setFieldFocused(false);
    // Through typeModeChanged this also makes the panel resign the keyboard, before the fade has
    // ended.
    m_ui.setTypeMode(false);
    // With m_isVisible now false, a stage that closes here fades out alongside the panel, and
    // moveOrb() changes the orb's place without a fade of its own.
    refreshStage();
    // Each hide takes a new number and show() raises it again. If this hide takes 4 and the panel
    // is shown before the fade ends, the counter stands at 5 and finish does nothing.
    const int generation = ++m_hideGeneration;
    QPointer<SummonController> self(this);
    auto finish = [self, generation] {
        if (!self || self->m_hideGeneration != generation || !self->m_panel)
            return;
        self->m_panel->orderOut();
        // Opacity is restored once the window is out of sight, so the faded value does not linger
        // on it. The content is told it is hidden last, and so stays drawn through the fade.
        self->m_panel->setOpacity(1);
        self->m_ui.setVisible(false);
    };
    if (fadeOut)
        fade(m_panel.get(), panelOutFade, 0, finish);
    else
        finish();
}

void SummonController::contentClosed()
{
    // Closing a framed stage ends here too, by its own closeRequested signal.
    hide(true, true);
}

void SummonController::focusField()
{
    if (!m_panel || !m_isVisible)
        return;
    // Typing mode has to be on before the focus request below, whose handler calls makeKey() only
    // when typeMode() is true.
    m_ui.setTypeMode(true);
    // Lifted here because the last poll may have left the panel letting clicks through; the next
    // poll decides again from the pointer's position.
    m_panel->setIgnoresMouseEvents(false);
    // A counter rather than a flag, so asking again while the composer is open is still a change.
    m_ui.setFocusRequest(m_ui.focusRequest() + 1); // the panel takes the keyboard
}

SummonPanel &SummonController::makePanel()
{
    m_panel = std::make_unique<SummonPanel>();
    connect(m_panel.get(), &QWindow::activeChanged, this, [panel = m_panel.get()] {
        qCDebug(lcKeys) << (panel->isActive() ? "The panel has the keyboard" : "The panel no longer has the keyboard");
    });
    QPointer<SummonController> self(this);
    // When the content cannot be made, the panel exists without it, and updateMousePassThrough()
    // then leaves its mouse handling alone.
    if (auto *item = QmlContent::make<QQuickItem>(
            m_engine, panelContentUrl,
            {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&m_model)},
             {QStringLiteral("ui"), QVariant::fromValue<QObject *>(&m_ui)}},
            QStringLiteral("The panel's content"))) {
        // The content is QML: its signals are found by name.
        connect(item, SIGNAL(closeRequested()), this, SLOT(contentClosed()));
        connect(item, SIGNAL(setupRequested()), this, SIGNAL(setupRequested()));
        m_panel->setContent(item);
    }
    // The hook reads staged() at the time of the call, so moving the orb takes two steps: change
    // staged, then call setFrame().
    m_panel->setPlace([self](const QSizeF &size) {
        if (!self)
            return QRectF(QPointF(0, 0), size);
        return PresenceLayout::panelFrame(size, QRectF(self->screenFrame()), self->m_ui.staged());
    });
    // Escape can arrive here and through m_escapeKey for the same press; whichever comes second
    // finds the panel hidden and does nothing.
    m_panel->setOnEscape([self] {
        if (self)
            self->hide(true, true);
    });
    return *m_panel;
}

QRect SummonController::screenFrame() const
{
    if (m_options.screenFrame)
        return m_options.screenFrame();
    const QScreen *screen = mainScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1440, 900);
}

void SummonController::installDismissers()
{
    // show() may run while the panel is already up, so each watcher is set up only when missing.
    // Reading the button again at that point could swallow a click made since the last poll.
    if (!m_pointerWatched) {
        m_pointerWatched = true;
        // A button already held when the panel appears is not a new click.
        const auto state = m_options.pointer->query();
        m_buttonWasDown = state && state->buttonDown;
        m_pointerTimer.start();
    }
    // The hotkey object exists just while the panel is up, which is what hasEscapeKey() reports.
    if (!m_escapeKey) {
        QPointer<SummonController> self(this);
        m_escapeKey = std::make_unique<GlobalHotkey>(GlobalHotkey::Key{KEY_ESC, GlobalHotkey::NoModifier},
                                                     [self](bool isDown) {
                                                         if (self && isDown)
                                                             self->hide(true, true);
                                                     });
    }
}

void SummonController::removeDismissers()
{
    m_pointerTimer.stop();
    // Makes the next show read the button's state afresh, instead of comparing with one from
    // before the panel was hidden.
    m_pointerWatched = false;
    m_escapeKey.reset();
}

void SummonController::pollPointer()
{
    if (!m_isVisible || !m_panel)
        return;
    const auto state = m_options.pointer->query();
    if (!state)
        return;
    updateMousePassThrough(*state);
    // A click is the change from up to down between two polls. Readings of up, down, down, up give
    // one mouseDown(), at the second reading.
    const bool pressed = state->buttonDown && !m_buttonWasDown;
    m_buttonWasDown = state->buttonDown;
    if (pressed)
        mouseDown(state->position);
}

void SummonController::updateMousePassThrough(const PointerProbe::State &pointer)
{
    // A window that lets clicks through gets no mouse events to tell it that the pointer has come
    // back over the orb, so this works from the polled position instead.
    if (!m_panel || !m_isVisible || !m_panel->content())
        return;
    // Qt's window coordinates already have the origin at the top left.
    const QPointF local = QPointF(pointer.position - m_panel->position());
    const QRectF orb = m_ui.orbFrame();
    // Half the orb's width is its drawn radius, and orbHitShare scales that to the part that
    // reacts. For an orb 100 wide the radius passed is 50 times the share.
    const bool accepts =
        PresenceHitTest::acceptsMouse(local, orb.center(), orb.width() * 0.5 * PresenceLayout::orbHitShare, m_ui.controlFrameList());
    // One value means ignoring and the other accepting, so equal values mean the window is in the
    // wrong state. The flag is then flipped; otherwise the window is not touched, though this runs
    // about 30 times a second.
    if (m_panel->ignoresMouseEvents() == accepts)
        m_panel->setIgnoresMouseEvents(!accepts);
}

void SummonController::mouseDown(const QPoint &position)
{
    // During a drawing or live listening the user may work in other windows, so clicks there leave
    // the panel up.
    if (m_stage.isShowing() || m_model.isLive())
        return;
    // A click on the panel itself is the panel's own business.
    if (m_panel && m_panel->geometry().contains(position))
        return;
    // Unlike Escape or the close control, a click elsewhere leaves the answer running.
    hide(true, false);
}

void SummonController::updateShape()
{
    if (!m_panel)
        return;
    // With a compositor the region stays empty, which removes the mask and leaves the whole window
    // drawn.
    QRegion shape;
    if (!m_compositing) {
        // The ring and a little of its glow; the glow's far, faint part
        // would draw as a black halo.
        constexpr qreal ringShare = 0.72;
        const QRectF frame = m_ui.orbFrame();
        const QSizeF ring = frame.size() * ringShare;
        // The ring keeps the frame's centre. A 100 by 100 frame at the origin gives a ring of 72
        // by 72 whose top left is 50 - 36 = 14 in both directions. Rounding outwards keeps its
        // edge from being clipped.
        shape = QRegion(QRectF(frame.center() - QPointF(ring.width(), ring.height()) / 2, ring).toAlignedRect(),
                        QRegion::Ellipse);
        for (const QRectF &frame : m_ui.controlFrameList()) {
            // Pills and round buttons: their corners cut as round as they are drawn.
            QPainterPath path;
            // Half the shorter side: a control of 120 by 32 gets a radius of 16 and becomes a
            // pill, and one of 32 by 32 becomes a circle.
            const qreal radius = std::min(frame.height(), frame.width()) / 2;
            path.addRoundedRect(frame, radius, radius);
            shape += QRegion(path.toFillPolygon().toPolygon());
        }
        shape += m_ui.tipFrame().toAlignedRect();
    }
    // The orb's and controls' signals and the ticker all lead here, often with nothing changed, so
    // the window system is bothered only by a real difference.
    if (shape != m_panel->mask())
        m_panel->setMask(shape);
}

void SummonController::tick()
{
    if (!m_isVisible)
        return;
    // Asked once a tick: the shape follows every move of the orb in between.
    m_compositing = m_options.compositing();
    updateShape();
    // Before answerFinished is worked out, as that reads m_stage.isShowing().
    refreshStage();
    m_model.refreshLive();
    const bool answerFinished = m_model.isRestingAfterAnswer() && !m_stage.isShowing() && !m_model.isLive();
    // A draft counts as typing even when the field has lost the focus, so unsent text holds the
    // panel open; a draft of blanks alone does not.
    const bool typing = m_ui.fieldFocused() || !m_ui.draft().trimmed().isEmpty();
    m_autoHide.update(answerFinished, m_ui.hovering(), typing, m_options.now());
    if (m_autoHide.isDue(m_options.now()))
        hide(true, false);
}

void SummonController::refreshStage()
{
    const std::shared_ptr<VisualExplanation> shown = m_model.shownVisual();
    // A visual of another kind gives a null explainer, and the stage is then updated with no
    // status and no content.
    const auto explainer = std::dynamic_pointer_cast<VisualExplainer>(shown);
    std::optional<VisualExplainer::Status> status;
    if (explainer)
        status = explainer->status();
    const bool changed =
        m_stage.update(status, explainer && explainer->hasContent(), m_isVisible, m_options.now());
    // The ticker comes by every 250 ms; going on without a change would start the stage's fade
    // over each time.
    if (!changed)
        return;
    if (shown && m_stage.isShowing())
        showStage(explainer);
    else
        hideStage();
    moveOrb(m_stage.isShowing());
}

void SummonController::showStage(const std::shared_ptr<VisualExplainer> &explainer)
{
    // Voids the completion of a hideStage() still fading, which would otherwise order the window
    // out and drop the content set below.
    ++m_stageGeneration;
    if (!m_options.stageContent || !explainer)
        return;
    const StageWindow::Framing framing =
        m_options.compositing() ? StageWindow::Framing::Overlay : StageWindow::Framing::Framed;
    // A stage window's framing is fixed when it is built, so when the compositor has come or gone
    // since, the window is replaced. Its content is taken out before it is destroyed.
    if (m_stageWindow && m_stageWindow->framing() != framing) {
        m_stageWindow->setContent(nullptr);
        m_stageWindow.reset();
    }
    if (!m_stageWindow) {
        m_stageWindow = std::make_unique<StageWindow>(framing);
        // Closing the framed stage is closing the panel: the drawing stops.
        connect(m_stageWindow.get(), &StageWindow::closeRequested, this, &SummonController::contentClosed);
    }
    if (const QScreen *screen = mainScreen())
        m_stageWindow->place(screen, m_options.framedStageSize());
    else
        m_stageWindow->setGeometry(screenFrame());
    QQuickItem *content = m_options.stageContent(explainer);
    if (content)
        content->setProperty("framed", framing == StageWindow::Framing::Framed);
    m_stageWindow->setContent(content);
    // Made transparent before it is ordered in, for the fade to start from nothing. It goes below
    // the panel, so that the orb and its controls stay in front of the drawing.
    m_stageWindow->setOpacity(0);
    m_stageWindow->orderFrontBelow(m_panel.get());
    fade(m_stageWindow.get(), stageInFade, 1);
}

void SummonController::hideStage()
{
    if (!m_stageWindow || !m_stageWindow->isVisible())
        return;
    // The content stays in place through the fade and is dropped only after the window is out, so
    // the drawing does not vanish early. A showStage() in between changes the number and cancels
    // both steps.
    const int generation = ++m_stageGeneration;
    QPointer<SummonController> self(this);
    fade(m_stageWindow.get(), stageOutFade, 0, [self, generation] {
        if (!self || self->m_stageGeneration != generation || !self->m_stageWindow)
            return;
        self->m_stageWindow->orderOut();
        self->m_stageWindow->setContent(nullptr);
    });
}

void SummonController::moveOrb(bool staged)
{
    if (m_ui.staged() == staged)
        return;
    // Nothing on screen to animate: the new place is noted, and the setFrame() in the next show()
    // applies it.
    if (!m_panel || !m_isVisible) {
        m_ui.setStaged(staged);
        return;
    }
    QPointer<SummonController> self(this);
    // The panel fades out, jumps while invisible and fades in again, 160 ms and 300 ms, instead of
    // sliding over the screen. If it was hidden meanwhile, the second half is skipped.
    fade(m_panel.get(), orbOutFade, 0, [self, staged] {
        if (!self || !self->m_isVisible || !self->m_panel)
            return;
        // Has to precede setFrame(), whose placement hook reads staged().
        self->m_ui.setStaged(staged);
        self->m_panel->setFrame(self->m_panel->geometry());
        self->fade(self->m_panel.get(), orbInFade, 1);
    });
}

void SummonController::fade(QWindow *window, std::chrono::milliseconds duration, qreal opacity,
                            std::function<void()> done)
{
    if (auto *running = window->property(fadeProperty).value<QPropertyAnimation *>()) {
        // Replaced before its end: its completion never runs.
        running->disconnect();
        running->stop();
        running->deleteLater();
    }
    // The window is the animation's parent, so destroying a window in mid-fade takes its animation
    // along.
    auto *animation = new QPropertyAnimation(window, "opacity", window);
    animation->setDuration(int(duration.count()));
    // Starting from the present opacity lets one fade take over from another without a jump: a
    // panel hidden when its fade-in has reached 0.6 goes from 0.6 to 0.
    animation->setStartValue(window->opacity());
    animation->setEndValue(opacity);
    window->setProperty(fadeProperty, QVariant::fromValue(animation));
    connect(animation, &QAbstractAnimation::finished, this, [window, animation, done = std::move(done)] {
        // Cleared before done runs, since done may start the next fade on the same window, as
        // moveOrb() does, and that one must not find this finished animation still registered.
        if (window->property(fadeProperty).value<QPropertyAnimation *>() == animation)
            window->setProperty(fadeProperty, QVariant());
        // Deleted later because this code runs inside the animation's own signal.
        animation->deleteLater();
        if (done)
            done();
    });
    animation->start();
}

} // namespace kolu
