/*
 * Feeds made-up times to the talk-key gesture, the key clock and the auto-hide timer, so no test
 * has to sleep. A gesture case is a list of steps played in order on one SummonGesture: key events
 * return the effects for the caller to carry out, and between steps the gesture remembers the
 * press under way and a tap still waiting for its deadline. KeyClock places steady-clock key times
 * on the wall clock, keeping the spacing that the gesture measures. AutoHide is told the panel's
 * state first and then asked whether it is due.
 */
#include "KOLUKit/Summon.h"

#include <QTimeZone>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace kolu;

namespace kolu {
// Names the effects in failure messages.
static void PrintTo(SummonGesture::Effect effect, std::ostream *out)
{
    // The effect's value is the index, so the names must keep the enum's order, and a new effect
    // needs its name at the same place. gtest finds PrintTo through the argument's namespace,
    // which is why it stands in kolu.
    static const char *const names[] = {"showPanel", "hidePanel",   "startTalking", "stopTalking", "cancelTalking",
                                        "focusTyping", "startLive", "stopLive",     "stopAnswer"};
    *out << names[static_cast<int>(effect)];
}
} // namespace kolu

namespace {

using Effect = SummonGesture::Effect;
using Effects = SummonGesture::Effects;

constexpr auto Show = Effect::ShowPanel;
constexpr auto Hide = Effect::HidePanel;
constexpr auto Talk = Effect::StartTalking;
constexpr auto StopTalk = Effect::StopTalking;
constexpr auto CancelTalk = Effect::CancelTalking;
constexpr auto Typing = Effect::FocusTyping;
constexpr auto StartLive = Effect::StartLive;
constexpr auto StopLive = Effect::StopLive;
constexpr auto StopAnswer = Effect::StopAnswer;

// A fixed start in UTC keeps the results free of the machine's clock, time zone and daylight
// saving.
const qint64 epoch = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), QTimeZone::utc()).toMSecsSinceEpoch();

// A time `ms` milliseconds into the test.
QDateTime t(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(epoch + ms, QTimeZone::utc());
}

// A default-built QDateTime is invalid, which stands in for a clock that could not be read.
const QDateTime invalid;

// One timed event of the talk key, or a look at the pending tap's deadline.
struct Step {
    enum class Kind { Down, Up, Due, Cancel, Deadline };
    Kind kind;
    QDateTime at;
    // Just Down passes visible, mic and live on to the gesture; the other builders fill in neutral
    // values.
    bool visible = false;
    bool mic = true;
    bool live = false;
    // Compared for the four event kinds. Deadline looks without sending an event and compares the
    // field below.
    Effects expected;
    std::optional<QDateTime> deadline; // Deadline only
};

// The flags come after the expected effects so that the common case, a microphone and no live
// conversation, can leave them out.
Step down(QDateTime at, bool visible, Effects expected, bool mic = true, bool live = false)
{
    return {Step::Kind::Down, std::move(at), visible, mic, live, std::move(expected), {}};
}
Step up(QDateTime at, Effects expected)
{
    return {Step::Kind::Up, std::move(at), false, true, false, std::move(expected), {}};
}
Step due(QDateTime at, Effects expected)
{
    return {Step::Kind::Due, std::move(at), false, true, false, std::move(expected), {}};
}
Step cancel(Effects expected)
{
    return {Step::Kind::Cancel, {}, false, true, false, std::move(expected), {}};
}
// Passing nullopt asserts that no tap is waiting.
Step deadlineIs(std::optional<QDateTime> deadline)
{
    return {Step::Kind::Deadline, {}, false, true, false, {}, std::move(deadline)};
}

struct Case {
    const char *name;
    std::vector<Step> steps;
};

void run(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        // A new gesture for each case: state carries over from step to step, but not from case to
        // case.
        SummonGesture gesture;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps[i];
            // Counted from one, so the number matches the position in the case's list.
            SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(i + 1));
            switch (s.kind) {
            case Step::Kind::Down:
                EXPECT_EQ(gesture.keyDown(s.at, s.visible, s.mic, s.live), s.expected);
                break;
            case Step::Kind::Up:
                EXPECT_EQ(gesture.keyUp(s.at), s.expected);
                break;
            case Step::Kind::Due:
                EXPECT_EQ(gesture.tapDue(s.at), s.expected);
                break;
            case Step::Kind::Cancel:
                EXPECT_EQ(gesture.cancel(), s.expected);
                break;
            case Step::Kind::Deadline:
                EXPECT_EQ(gesture.tapDeadline(), s.deadline);
                break;
            }
        }
    }
}

constexpr bool hidden = false;
constexpr bool shown = true;
constexpr bool noMic = false;
// Arguments are positional, so a case that passes live has to spell this one out first.
constexpr bool withMic = true;
constexpr bool live = true;

} // namespace

// Talking starts at key down, before anyone can know whether the press is a tap. At key up the
// length decides: from 250 ms on it is a hold and the recording is stopped, below that it is a tap
// and the recording is cancelled. What the tap does to the panel waits another 300 ms, in case a
// second press follows.
TEST(SummonGesture, HoldTalksAndTapsWaitForTheDoubleTapWindow)
{
    // In the key repeat case the length runs from the first down: 300 - 0 is a hold, while 300 -
    // 200 would have been a tap. The waiting time runs from key up, so 100 gives a deadline of 400
    // and 249 gives 549. A tap is due at its deadline, not a millisecond earlier, and is handed
    // out once.
    run({
        {"hold with the panel hidden opens it and talks",
         {down(t(0), hidden, {Show, Talk}), up(t(500), {StopTalk}), deadlineIs(std::nullopt), due(t(5000), {})}},
        {"hold with the panel shown only talks", {down(t(0), shown, {Talk}), up(t(400), {StopTalk})}},
        {"a key repeat changes nothing, not even the press's start",
         {down(t(0), hidden, {Show, Talk}), down(t(200), shown, {}), up(t(300), {StopTalk})}},
        {"a press of exactly the tap threshold is a hold", {down(t(0), shown, {Talk}), up(t(250), {StopTalk})}},
        {"a tap that opened the panel leaves it ready for typing once the window closes",
         {down(t(0), hidden, {Show, Talk}), up(t(100), {CancelTalk}), deadlineIs(t(400)), due(t(399), {}),
          deadlineIs(t(400)), due(t(400), {Typing}), deadlineIs(std::nullopt), due(t(900), {})}},
        {"a tap on a shown panel hides it once the window closes",
         {down(t(0), shown, {Talk}), up(t(249), {CancelTalk}), deadlineIs(t(549)), due(t(700), {Hide})}},
        {"a key up without a key down does nothing", {up(t(100), {}), deadlineIs(std::nullopt)}},
    });
}

TEST(SummonGesture, SecondPressInsideTheWindowTogglesLiveConversation)
{
    // A tap released at 100 leaves the window open up to, but not including, 400: a press at 399
    // is the second half of a double tap, one at 400 starts afresh. Either way the first tap's
    // effect is lost. In the last case the press at 600 finds the panel shown, so its own tap
    // hides the panel at 700 + 300 = 1000.
    run({
        {"double tap starts live conversation and drops the first tap",
         {down(t(0), hidden, {Show, Talk}), up(t(100), {CancelTalk}), down(t(300), shown, {StartLive}),
          deadlineIs(std::nullopt), up(t(350), {}), due(t(1000), {})}},
        {"a long second press still only toggles",
         {down(t(0), shown, {Talk}), up(t(100), {CancelTalk}), down(t(399), shown, {StartLive}),
          up(t(2000), {}), deadlineIs(std::nullopt)}},
        {"double tap during live conversation stops it instead of the answer",
         {down(t(0), shown, {}, withMic, live), up(t(100), {}), deadlineIs(t(400)),
          down(t(200), shown, {StopLive}, withMic, live), up(t(260), {}), due(t(1000), {})}},
        {"a press exactly at the deadline is a new press, and the old tap is dropped",
         {down(t(0), hidden, {Show, Talk}), up(t(100), {CancelTalk}), down(t(400), shown, {Talk}),
          up(t(900), {StopTalk}), due(t(1000), {})}},
        {"a press after an unclaimed window drops the old tap's effects",
         {down(t(0), hidden, {Show, Talk}), up(t(100), {CancelTalk}), down(t(600), shown, {Talk}),
          up(t(700), {CancelTalk}), due(t(1000), {Hide})}},
    });
}

// In live conversation a first press has no effect at key down, whether the panel is shown or
// hidden. A tap then waits out the same window before it stops the answer, because a second press
// would end the conversation instead.
TEST(SummonGesture, DuringLiveConversationATapStopsTheAnswer)
{
    run({
        {"a tap while an answer plays stops it once the window closes",
         {down(t(0), shown, {}, withMic, live), up(t(100), {}), deadlineIs(t(400)), due(t(399), {}),
          due(t(400), {StopAnswer}), due(t(500), {})}},
        {"a hold does nothing at all",
         {down(t(0), shown, {}, withMic, live), up(t(300), {}), deadlineIs(std::nullopt), due(t(1000), {})}},
        {"a press with the panel hidden does not open it",
         {down(t(0), hidden, {}, withMic, live), up(t(100), {}), due(t(400), {StopAnswer})}},
        {"outside live conversation a press while an answer plays talks over it",
         {down(t(0), shown, {Talk}), up(t(600), {StopTalk})}},
    });
}

// With no recording to start, the tap is settled at key up and no double-tap window opens. It
// hides the panel only if the panel was already shown at key down; otherwise the press that opened
// it would close it again.
TEST(SummonGesture, WithoutAMicrophoneThePanelOpensForTyping)
{
    run({
        {"hidden panel: opened for typing, and the tap's release leaves it open",
         {down(t(0), hidden, {Show, Typing}, noMic), up(t(100), {}), deadlineIs(std::nullopt), due(t(1000), {})}},
        {"shown panel: a quick tap hides it at key up",
         {down(t(0), shown, {Typing}, noMic), up(t(100), {Hide}), deadlineIs(std::nullopt)}},
        {"shown panel: a hold leaves it", {down(t(0), shown, {Typing}, noMic), up(t(300), {})}},
    });
}

// Cancel takes back what the press itself did: it cancels a recording it started and hides a panel
// it opened, but leaves a panel that was there before. The key up that follows finds no press and
// does nothing.
TEST(SummonGesture, CancelByAnotherKeyUndoesThePress)
{
    // In the last case the cancel doesn't undo StartLive. The press at 300 would still be inside
    // the first tap's window, which ran to 400, but that tap was used up, so it counts as a new
    // press.
    run({
        {"talking with the panel hidden: recording cancelled and panel hidden",
         {down(t(0), hidden, {Show, Talk}), cancel({CancelTalk, Hide}), up(t(100), {}), due(t(1000), {})}},
        {"talking with the panel shown: only the recording is cancelled",
         {down(t(0), shown, {Talk}), cancel({CancelTalk}), up(t(500), {})}},
        {"no microphone, panel hidden: the panel goes again", {down(t(0), hidden, {Show, Typing}, noMic), cancel({Hide})}},
        {"no key down: nothing", {cancel({})}},
        {"a cancelled second press ends the press, the next one is fresh",
         {down(t(0), shown, {Talk}), up(t(100), {CancelTalk}), down(t(200), shown, {StartLive}), cancel({}),
          down(t(300), shown, {Talk}), up(t(900), {StopTalk})}},
    });
}

// A press whose length can't be worked out counts as a hold: it ends with StopTalk where there is
// a recording, and leaves no deadline that might never come.
TEST(SummonGesture, BadTimesNeverLeaveATapPending)
{
    // Leaves 100 ms before the largest time that fits, so adding the 300 ms window to a key up
    // here would overflow. The 50 ms press would otherwise be a tap.
    const QDateTime last = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::max() - 100, QTimeZone::utc());
    // In the sixth case the second press at 50 lies before the deadline of 400 but also before the
    // release at 100, so it starts a new press instead of a live conversation.
    run({
        {"invalid key-down time: the press is a hold",
         {down(invalid, hidden, {Show, Talk}), up(t(100), {StopTalk}), deadlineIs(std::nullopt)}},
        {"invalid key-up time: the press is a hold",
         {down(t(0), shown, {Talk}), up(invalid, {StopTalk}), deadlineIs(std::nullopt)}},
        {"key up before key down: the press is a hold",
         {down(t(1000), shown, {Talk}), up(t(900), {StopTalk}), deadlineIs(std::nullopt)}},
        {"live tap with a backwards clock queues nothing",
         {down(t(1000), shown, {}, withMic, live), up(t(900), {}), deadlineIs(std::nullopt)}},
        {"invalid due time keeps the tap pending",
         {down(t(0), hidden, {Show, Talk}), up(t(100), {CancelTalk}), due(invalid, {}), due(t(400), {Typing})}},
        {"a second press before the tap's release is not a double tap",
         {down(t(0), shown, {Talk}), up(t(100), {CancelTalk}), down(t(50), shown, {Talk}), up(t(600), {StopTalk}),
          due(t(1000), {})}},
        {"an invalid second press is not a double tap",
         {down(t(0), shown, {Talk}), up(t(100), {CancelTalk}), down(invalid, shown, {Talk}), up(t(600), {StopTalk})}},
        {"a tap at the end of time has no deadline to wait for",
         {down(last.addMSecs(-50), shown, {Talk}), up(last, {StopTalk}), deadlineIs(std::nullopt)}},
    });
}

// A wall clock half a millisecond off the steady one, read with millisecond
// precision as QDateTime does: each key is read a little after it moved.
class TwoClocks {
public:
    using Steady = std::chrono::steady_clock::time_point;
    // Starts far from zero so that a test can ask about a time an hour ago.
    Steady steadyNow = Steady(std::chrono::hours(100));
    std::chrono::microseconds wallOffset{500};
    // Both lambdas read the members of this object at the call, so changing steadyNow or
    // wallOffset moves the clock. They hold its address, so a TwoClocks must not be copied or
    // moved.
    KeyClock clock{[this] { return wall(); }, [this] { return steadyNow; }};

    [[nodiscard]] QDateTime wall() const
    {
        // Rounding down after adding the offset makes the two clocks change millisecond at
        // different moments: 400 us past a full one still reads 0, 600 us reads 1.
        const auto since = std::chrono::floor<std::chrono::milliseconds>(steadyNow.time_since_epoch() + wallOffset);
        return QDateTime::fromMSecsSinceEpoch(epoch + since.count(), QTimeZone::utc());
    }
    // The key moved at `moved` and is read `late` afterwards.
    QDateTime key(Steady moved, std::chrono::microseconds late)
    {
        // Time never runs back here. In the late tap case the down is read at 400 ms and the up,
        // due at 30.2 ms, is therefore read at 400 ms too.
        steadyNow = std::max(steadyNow, moved + late);
        return clock.wallTime(moved);
    }
};

// Subtracting a key's age in whole milliseconds from the wall time would not be enough. In the
// first case the down is read at 600 us, giving 1 - 0 = 1, and the up at 1200 us, giving 1 - 1 =
// 0. The release would come before the press, which SummonGesture takes for a hold.
TEST(KeyClock, KeysKeepTheirOrderAndSpacingHoweverLateTheyAreRead)
{
    using namespace std::chrono;
    struct Case {
        const char *name;
        microseconds apart, downRead, upRead;
    };
    const Case cases[] = {
        {"released as it went down, read together", 0us, 600us, 1200us},
        {"released as it went down, read across a millisecond", 0us, 300us, 1700us},
        {"a quick tap", 30ms, 900us, 100us},
        {"a tap read late", 30ms, 400ms, 200us},
        {"a hold", 600ms, 200us, 900us},
    };
    for (const Case &c : cases) {
        TwoClocks clocks;
        const auto down = clocks.steadyNow + 1s;
        const QDateTime downAt = clocks.key(down, c.downRead);
        const QDateTime upAt = clocks.key(down + c.apart, c.upRead);
        // Compares the spacing alone, as the gesture works with differences between key times.
        EXPECT_EQ(downAt.msecsTo(upAt), duration_cast<milliseconds>(c.apart).count()) << c.name;
    }
}

TEST(KeyClock, FollowsTheWallClockWhenItIsSetAndLimitsOldTimes)
{
    using namespace std::chrono;
    TwoClocks clocks;
    const auto first = clocks.steadyNow + 1s;
    const QDateTime firstAt = clocks.key(first, 2ms);
    // The key moved 2 ms before it was read, so it has to lie 2 ms behind the wall clock's present
    // reading.
    EXPECT_EQ(firstAt.msecsTo(clocks.wall()), 2);

    // Set back an hour: keys are placed on the new time.
    clocks.wallOffset -= hours(1);
    // An offset remembered from the first key would put this one an hour ahead.
    const QDateTime afterSet = clocks.key(first + 10s, 1ms);
    EXPECT_EQ(afterSet.msecsTo(clocks.wall()), 1);

    // A time from long ago counts as the oldest a key can be; none is now.
    EXPECT_EQ(clocks.clock.wallTime(clocks.steadyNow - 1h).msecsTo(clocks.wall()),
              duration_cast<milliseconds>(KeyClock::oldest).count());
    // A default time point is the steady clock's zero, over 100 hours back here, yet it isn't held
    // to the oldest age as the time above is.
    EXPECT_EQ(clocks.clock.wallTime({}), clocks.wall());
}

// The deadline is set 6000 ms after the first update that finds the answer finished with no
// hovering or typing. Any of the three clears it, and the next quiet update starts the full wait
// again.
TEST(AutoHide, ArmsOnceAfterAFinishedAnswerAndDisarmsOnHoverTypingOrANewAnswer)
{
    struct Tick {
        qint64 at;
        bool finished;
        bool hovering;
        bool typing;
        std::optional<qint64> deadline;
        bool due;
    };
    // For instance, hovering at 4000 drops the deadline of 6000, and the quiet update at 5000 sets
    // 11000. At 40000 the deadline of 28000 is long past but stays due and isn't set anew.
    const std::vector<Tick> ticks{
        {0, true, false, false, 6000, false},
        {3000, true, false, false, 6000, false},     // later updates do not push it back
        {4000, true, true, false, std::nullopt, false}, // hovering
        {5000, true, false, false, 11000, false},
        {10999, true, false, false, 11000, false},
        {11000, true, false, false, 11000, true}, // due at exactly the deadline
        {12000, false, false, false, std::nullopt, false}, // a new answer is being given
        {20000, true, false, false, 26000, false},
        {21000, true, false, true, std::nullopt, false}, // typing
        {22000, true, false, false, 28000, false},
        {40000, true, false, false, 28000, true},
    };
    AutoHide hide;
    EXPECT_EQ(hide.deadline(), std::nullopt);
    // Without a deadline nothing is due, whatever the time.
    EXPECT_FALSE(hide.isDue(t(0)));
    for (const Tick &tick : ticks) {
        SCOPED_TRACE("at " + std::to_string(tick.at) + " ms");
        hide.update(tick.finished, tick.hovering, tick.typing, t(tick.at));
        EXPECT_EQ(hide.deadline(), tick.deadline ? std::optional(t(*tick.deadline)) : std::nullopt);
        EXPECT_EQ(hide.isDue(t(tick.at)), tick.due);
    }
    // The last tick left an overdue deadline behind, so this shows that reset drops one that has
    // already been reached.
    hide.reset();
    EXPECT_EQ(hide.deadline(), std::nullopt);
    EXPECT_FALSE(hide.isDue(t(100000)));
}

TEST(AutoHide, BadTimesNeitherArmNorFire)
{
    AutoHide hide;
    // The state would allow a deadline, but an invalid time gives nothing to count from.
    hide.update(true, false, false, invalid);
    EXPECT_EQ(hide.deadline(), std::nullopt);
    EXPECT_FALSE(hide.isDue(invalid));

    hide.update(true, false, false, t(10000));
    EXPECT_EQ(hide.deadline(), std::optional(t(16000)));
    // The deadline is set by now, so this is a different case from the one above: an invalid time
    // can't count as having reached it.
    EXPECT_FALSE(hide.isDue(invalid));

    // A clock that went back neither moves the deadline nor makes it due.
    hide.update(true, false, false, t(5000));
    EXPECT_EQ(hide.deadline(), std::optional(t(16000)));
    EXPECT_FALSE(hide.isDue(t(5000)));
    EXPECT_TRUE(hide.isDue(t(16000)));

    AutoHide atTheEnd;
    // Only 1000 ms are left before the largest time that fits, so the 6000 ms wait would overflow
    // and no deadline is set.
    atTheEnd.update(true, false, false, QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::max() - 1000,
                                                                       QTimeZone::utc()));
    EXPECT_EQ(atTheEnd.deadline(), std::nullopt);
}

TEST(PanelStatus, PrefersTypingUnlessReadyWithAMicrophone)
{
    struct Case {
        bool ready;
        bool mic;
        bool typing;
    };
    // All four combinations. Talking is preferred in just one of them, since a missing microphone
    // or a panel that isn't ready is enough to choose typing.
    for (const Case c : {Case{true, true, false}, Case{true, false, true}, Case{false, true, true},
                         Case{false, false, true}}) {
        SCOPED_TRACE(std::string("ready ") + (c.ready ? "yes" : "no") + ", mic " + (c.mic ? "yes" : "no"));
        EXPECT_EQ(PanelStatus::prefersTyping(c.ready, c.mic), c.typing);
    }
}
