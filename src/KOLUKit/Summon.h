#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace kolu {

// Puts when a key moved, on the steady clock, onto the wall clock `now`
// reads. One anchor maps every key, so keys keep their order and spacing to
// the millisecond: reading both clocks afresh for each key could put a quick
// tap's release a millisecond before its press, which then does not measure
// as a tap. The anchor is taken again once the clocks part (the wall clock
// was set, or the machine slept).
class KeyClock {
public:
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

    explicit KeyClock(std::function<QDateTime()> now, SteadyNow steadyNow = std::chrono::steady_clock::now);

    // `now()` for an unset time; a time from before `oldest` counts as then.
    QDateTime wallTime(std::chrono::steady_clock::time_point moved);

    static constexpr std::chrono::milliseconds drift{50};
    static constexpr std::chrono::seconds oldest{5};

private:
    std::function<QDateTime()> m_now;
    SteadyNow m_steadyNow;
    QDateTime m_anchor;
    std::chrono::steady_clock::time_point m_anchorSteady;
};

// Tells the talk key's jobs apart from the times of its presses: held, it is
// push-to-talk; tapped, it opens the panel for typing or hides it; tapped
// twice, it turns live conversation on or off; tapped during live
// conversation, it stops the answer. Each event returns the effects the
// presence controller applies, in list order. Times come from the caller.
class SummonGesture {
public:
    enum class Effect {
        ShowPanel,    // show the presence panel
        HidePanel,    // hide the panel with its fade, stopping the answer
        StartTalking, // push-to-talk down
        StopTalking,  // push-to-talk up
        CancelTalking,
        FocusTyping, // put the visible panel into typing and focus its field
        StartLive,   // show the panel if hidden, then start live conversation
        StopLive,
        StopAnswer, // interrupt the running answer
    };
    using Effects = std::vector<Effect>;

    // A press shorter than this is a tap.
    static constexpr std::chrono::milliseconds tapThreshold{250};
    // How long after a tap's release a second press makes a double tap.
    static constexpr std::chrono::milliseconds doubleTapWindow{300};

    Effects keyDown(const QDateTime &at, bool panelVisible, bool micAvailable, bool live);
    Effects keyUp(const QDateTime &at);
    // Call once the double-tap window may have closed.
    Effects tapDue(const QDateTime &at);
    // The press was abandoned: the talk key turned out to be part of a combination.
    Effects cancel();

    // End of the double-tap window, so the caller can schedule tapDue; none
    // when no tap is pending.
    [[nodiscard]] const std::optional<QDateTime> &tapDeadline() const { return m_tapDeadline; }

    bool operator==(const SummonGesture &) const = default;

private:
    // Set while the key is down. It may hold an invalid time when the caller
    // gave one: the key is still down, only its duration is unknown.
    std::optional<QDateTime> m_downAt;
    bool m_wasVisible = false; // the panel was visible at this key down
    bool m_talking = false;    // this press started push-to-talk
    bool m_secondPress = false;
    bool m_livePress = false; // live conversation was on at this key down
    Effects m_pendingTap;     // held back until the double-tap window closes
    std::optional<QDateTime> m_tapDeadline;
};

// Hides the panel a while after an answer has finished, unless the pointer is
// over it or the user is typing.
class AutoHide {
public:
    static constexpr std::chrono::milliseconds delay{6000};

    // Arms the deadline once; later updates never push it back.
    void update(bool answerFinished, bool hovering, bool typing, const QDateTime &now);
    [[nodiscard]] bool isDue(const QDateTime &now) const;
    void reset() { m_deadline.reset(); }

    [[nodiscard]] const std::optional<QDateTime> &deadline() const { return m_deadline; }

    bool operator==(const AutoHide &) const = default;

private:
    std::optional<QDateTime> m_deadline;
};

namespace PanelStatus {
// Whether the panel offers typing rather than talking: talking needs the
// engines ready (phaseReady: the application model's phase is ready) and a
// microphone.
[[nodiscard]] bool prefersTyping(bool phaseReady, bool micAvailable);
} // namespace PanelStatus

} // namespace kolu
