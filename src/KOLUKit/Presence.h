#pragma once

#include "Pipeline/PipelineState.h"
#include "Visual/VisualExplainer.h"

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <chrono>
#include <optional>

namespace kolu {

// The application's start-up phase as the presence rules read it; a failure's
// message does not matter to them.
enum class AppPhase { Idle, WarmingUp, Ready, NoModels, Failed };

// What the orb, the presence panel and the tray icon show.
enum class PresenceMode {
    Resting,   // no engine stack to work with: no models, or start-up failed
    Idle,      // ready and waiting for a question
    Listening, // the microphone is taking a question
    Thinking,  // warming up, transcribing, or preparing an answer
    Speaking,  // an answer is being spoken
};

// Every mode, in declaration order.
inline constexpr std::array<PresenceMode, 5> allPresenceModes{
    PresenceMode::Resting, PresenceMode::Idle, PresenceMode::Listening, PresenceMode::Thinking,
    PresenceMode::Speaking};

// The mode for a phase and a pipeline state. Before start-up has run the
// phase is Idle, which already shows Thinking.
[[nodiscard]] PresenceMode presenceMode(AppPhase phase, PipelineState state);

// The application model's own mode: `pipelineState` is empty while there is
// no pipeline (counted as Idle), and live listening shows Listening whenever
// the pipeline is absent or idle.
[[nodiscard]] PresenceMode modelPresenceMode(AppPhase phase, std::optional<PipelineState> pipelineState,
                                             bool isLiveListening);

// Places the presence panel on a screen. Geometry is in Qt's logical screen
// coordinates (y grows downwards), as QScreen::availableGeometry() gives it:
// the screen less the desktop's own panels and docks.
namespace PresenceLayout {

// Gap between the bottom of the available geometry and the centred panel.
inline constexpr qreal bottomMargin = 36;
// Gap to the right and bottom edges when the panel sits in the corner.
inline constexpr qreal cornerInset = 24;

// 148, or 64 while a drawing is on stage.
[[nodiscard]] qreal orbDiameter(bool staged);
// The side of the orb's box in the panel, its glow included.
[[nodiscard]] qreal orbBoxSide(bool staged);
// The share of the orb box's width whose centred disc answers the pointer.
inline constexpr qreal orbHitShare = 0.66;

// The panel's frame with `size` unchanged: centred at the bottom, its x
// rounded to a whole pixel (halves away from zero); or, staged, in the
// bottom-right corner with x left as it is. A QRect converts to the QRectF
// whose right edge is x + width, so pass availableGeometry() as it comes.
// A non-finite input counts as 0, so the frame is always finite.
[[nodiscard]] QRectF panelFrame(const QSizeF &size, const QRectF &availableGeometry, bool staged);

} // namespace PresenceLayout

namespace PresenceHitTest {

// Whether the panel takes the mouse at `point`: inside a control (its top
// and left edges belong to it, its bottom and right edges do not), or on or
// within the orb's circle. Everywhere else clicks go through to what lies
// beneath. All arguments share one coordinate space.
[[nodiscard]] bool acceptsMouse(const QPointF &point, const QPointF &orbCenter, qreal orbRadius,
                                const QList<QRectF> &controls);

} // namespace PresenceHitTest

// Whether the floating stage that shows a drawn explanation is visible. A
// finished explanation stays on stage for `linger` after it was seen
// playing; one that was never seen playing (the panel opened after the
// drawing ended) is not shown at all. The linger is only checked when
// update() runs, so the stage goes at the first update past it.
class FloatingStage {
public:
    static constexpr std::chrono::milliseconds linger{3000};
    // The stage window is click-through.
    static constexpr bool ignoresMouseEvents = true;

    // `status` is empty when no explanation is shown; `hasSteps` says the
    // explanation has a narration sentence or a sketch element. Returns
    // true exactly when isShowing() changed. An invalid time counts as past
    // the linger, so the stage never sticks.
    bool update(std::optional<VisualExplainer::Status> status, bool hasSteps, bool presenceVisible,
                const QDateTime &now);

    [[nodiscard]] bool isShowing() const { return m_isShowing; }

    bool operator==(const FloatingStage &) const = default;

private:
    void clear();

    bool m_isShowing = false;
    // When the explanation was first seen finished after having been seen live.
    std::optional<QDateTime> m_finishedAt;
    // A live status was seen since the stage was last cleared.
    bool m_sawPlaying = false;
};

} // namespace kolu
