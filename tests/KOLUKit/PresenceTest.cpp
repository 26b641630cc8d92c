/*
 * Checks what the floating presence shows, where its panel sits, which points take the mouse and
 * how long a finished drawing stays. Mode, layout and hit test depend on their arguments alone, so
 * tables of inputs and results cover them. The stage is the part with memory: tests feed it
 * statuses in time order through step(), and update() answers whether showing changed, not whether
 * it shows, which is why isShowing() is checked beside it. Time is passed in, so no test has to
 * wait.
 */
#include "KOLUKit/Presence.h"

#include <gtest/gtest.h>

#include <QRect>
#include <QTimeZone>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace kolu;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// These states are crossed with the phases that ignore the pipeline; a state missing here would go
// untested there.
constexpr std::array<PipelineState, 5> allStates{PipelineState::Idle, PipelineState::Listening,
                                                  PipelineState::Transcribing, PipelineState::Thinking,
                                                  PipelineState::Speaking};

// Used in failure messages. to_string() prints six decimals, so a half pixel such as 463.5 stays
// visible as 463.500000.
std::string show(const QRectF &r)
{
    return "(" + std::to_string(r.x()) + ", " + std::to_string(r.y()) + ", " + std::to_string(r.width()) + " x "
        + std::to_string(r.height()) + ")";
}

} // namespace

TEST(PresenceMode, AllModesAreInDeclarationOrder)
{
    // The number of modes is part of the array's type, so a sixth mode would stop this from
    // compiling until the list here grows too.
    const std::array<PresenceMode, 5> expected{PresenceMode::Resting, PresenceMode::Idle, PresenceMode::Listening,
                                               PresenceMode::Thinking, PresenceMode::Speaking};
    EXPECT_EQ(allPresenceModes, expected);
}

TEST(PresenceMode, PhasesOtherThanReadyIgnoreThePipeline)
{
    // The phase alone decides here: four phases times five pipeline states give 20 combinations,
    // and each phase must keep its one mode through all five.
    const struct {
        AppPhase phase;
        PresenceMode expected;
    } cases[]{
        {AppPhase::Idle, PresenceMode::Thinking}, // before start-up has run: already thinking
        {AppPhase::WarmingUp, PresenceMode::Thinking},
        {AppPhase::NoModels, PresenceMode::Resting},
        {AppPhase::Failed, PresenceMode::Resting},
    };
    for (const auto &c : cases) {
        for (PipelineState state : allStates) {
            EXPECT_EQ(presenceMode(c.phase, state), c.expected)
                << "phase " << int(c.phase) << ", state " << int(state);
        }
    }
}

TEST(PresenceMode, ReadyFollowsThePipeline)
{
    const struct {
        PipelineState state;
        PresenceMode expected;
    } cases[]{
        {PipelineState::Idle, PresenceMode::Idle},
        {PipelineState::Listening, PresenceMode::Listening},
        {PipelineState::Transcribing, PresenceMode::Thinking}, // not listening any more
        {PipelineState::Thinking, PresenceMode::Thinking},
        {PipelineState::Speaking, PresenceMode::Speaking},
    };
    for (const auto &c : cases)
        EXPECT_EQ(presenceMode(AppPhase::Ready, c.state), c.expected) << "state " << int(c.state);
}

TEST(PresenceMode, ModelModeShowsLiveListeningOnlyOverAnIdlePipeline)
{
    // Live listening fills in only where the pipeline has nothing to show, which means absent or
    // idle. A pipeline that is thinking or speaking wins over it. With neither, the phase decides
    // as usual, and an absent pipeline counts as idle.
    const struct {
        const char *name;
        AppPhase phase;
        std::optional<PipelineState> pipeline;
        bool live;
        PresenceMode expected;
    } cases[]{
        {"live, no pipeline", AppPhase::Ready, std::nullopt, true, PresenceMode::Listening},
        {"live, idle pipeline", AppPhase::Ready, PipelineState::Idle, true, PresenceMode::Listening},
        {"live, pipeline thinking", AppPhase::Ready, PipelineState::Thinking, true, PresenceMode::Thinking},
        {"live, pipeline speaking", AppPhase::Ready, PipelineState::Speaking, true, PresenceMode::Speaking},
        {"not live, no pipeline, ready", AppPhase::Ready, std::nullopt, false, PresenceMode::Idle},
        {"not live, no models", AppPhase::NoModels, std::nullopt, false, PresenceMode::Resting},
        {"not live, warming up", AppPhase::WarmingUp, std::nullopt, false, PresenceMode::Thinking},
    };
    for (const auto &c : cases)
        EXPECT_EQ(modelPresenceMode(c.phase, c.pipeline, c.live), c.expected) << c.name;
}

TEST(PresenceLayout, PlacesThePanelOnScreensOfAnyShape)
{
    // Available geometries as QScreen reports them on X11, in logical pixels.
    struct Case {
        const char *name;
        QRect available;
        QSizeF panel;
        QRectF centred;
        QRectF staged;
    };
    // The screen's own origin has to be added: the monitor at -1280 gives -1280 + 640 - 220 =
    // -860. Only the centred x is rounded: width 1367 gives 683.5 - 220 = 463.5, so 464, while the
    // fractional panel keeps y 663.5 and staged x 975.5. Nothing is clamped, so a panel larger
    // than the screen starts at a negative position.
    const std::vector<Case> cases{
        {"1440 wide, no desktop panels", QRect(0, 0, 1440, 900), {440, 200}, {500, 664, 440, 200},
         {976, 676, 440, 200}},
        {"taskbar at the bottom", QRect(0, 0, 1920, 1032), {440, 200}, {740, 796, 440, 200},
         {1456, 808, 440, 200}},
        {"top bar", QRect(0, 27, 1920, 1053), {440, 200}, {740, 844, 440, 200}, {1456, 856, 440, 200}},
        {"dock on the left", QRect(64, 0, 1856, 1080), {440, 200}, {772, 844, 440, 200}, {1456, 856, 440, 200}},
        {"dock on the right", QRect(0, 0, 1856, 1080), {440, 200}, {708, 844, 440, 200}, {1392, 856, 440, 200}},
        {"monitor left of the primary", QRect(-1280, 0, 1280, 1024), {440, 200}, {-860, 788, 440, 200},
         {-464, 800, 440, 200}},
        {"monitor below another", QRect(0, 1080, 1920, 1200), {440, 200}, {740, 2044, 440, 200},
         {1456, 2056, 440, 200}},
        // 3840 x 2160 at scale 2: the same logical screen as a 1080p one.
        {"4K at 200 %", QRect(0, 0, 1920, 1080), {440, 200}, {740, 844, 440, 200}, {1456, 856, 440, 200}},
        // A 2560 x 1440 monitor at scale 1.5 right of a 3840 one keeps its native origin.
        {"second monitor at 150 %", QRect(3840, 0, 1707, 960), {440, 200}, {4474, 724, 440, 200},
         {5083, 736, 440, 200}},
        {"odd width puts the centre on a half pixel", QRect(0, 0, 1367, 768), {440, 120}, {464, 612, 440, 120},
         {903, 624, 440, 120}},
        {"fractional panel: staged x stays fractional", QRect(0, 0, 1440, 900), {440.5, 200.5},
         {500, 663.5, 440.5, 200.5}, {975.5, 675.5, 440.5, 200.5}},
        {"panel larger than the screen keeps its size", QRect(0, 0, 320, 240), {440, 300}, {-60, -96, 440, 300},
         {-144, -84, 440, 300}},
        {"empty screen", QRect(), {440, 200}, {-220, -236, 440, 200}, {-464, -224, 440, 200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF centred = PresenceLayout::panelFrame(c.panel, c.available, false);
        const QRectF staged = PresenceLayout::panelFrame(c.panel, c.available, true);
        EXPECT_EQ(centred, c.centred) << show(centred);
        EXPECT_EQ(staged, c.staged) << show(staged);
    }
}

TEST(PresenceLayout, RoundsTheCentredXHalvesAwayFromZero)
{
    // The panel is 1 wide, so half a unit comes off the centre. The negative case matters most:
    // rounding by adding a half and taking the floor would turn -10.5 into -10, not -11, and
    // panels left of the origin would round differently from those right of it.
    const struct {
        QRectF available;
        qreal expectedX;
    } cases[]{
        {QRectF(0, 0, 22, 100), 11},    // centre 11 - 0.5 = 10.5
        {QRectF(-20, 0, 20, 100), -11}, // centre -10 - 0.5 = -10.5
        {QRectF(0, 0, 21, 100), 10},    // 10.5 - 0.5 = 10: already whole
        {QRectF(0, 0, 22.4, 100), 11},  // 10.7
        {QRectF(0, 0, 21.4, 100), 10},  // 10.2
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PresenceLayout::panelFrame(QSizeF(1, 10), c.available, false).x(), c.expectedX)
            << show(c.available);
    }
}

TEST(PresenceLayout, BadGeometryGivesAFiniteFrame)
{
    // NaN and infinity are put into size, origin and extent, alone and together. All four numbers
    // of the frame must stay finite in both placements, since a single NaN would spread through
    // the sums that follow.
    const struct {
        QSizeF panel;
        QRectF available;
    } cases[]{
        {{kNaN, 200}, QRectF(0, 0, 1440, 900)},
        {{440, kInf}, QRectF(0, 0, 1440, 900)},
        {{440, 200}, QRectF(kNaN, 0, 1440, 900)},
        {{440, 200}, QRectF(0, 0, kInf, kNaN)},
        {{-kInf, -kInf}, QRectF(-kInf, kInf, kNaN, kNaN)},
        {{0, 0}, QRectF()},
    };
    for (const auto &c : cases) {
        for (bool staged : {false, true}) {
            const QRectF frame = PresenceLayout::panelFrame(c.panel, c.available, staged);
            EXPECT_TRUE(std::isfinite(frame.x()) && std::isfinite(frame.y()) && std::isfinite(frame.width())
                        && std::isfinite(frame.height()))
                << show(frame) << " for " << show(c.available);
        }
    }
    // A NaN width counts as 0: the panel is then centred on the screen's mid x.
    EXPECT_EQ(PresenceLayout::panelFrame(QSizeF(kNaN, 200), QRectF(0, 0, 1440, 900), false),
              QRectF(720, 664, 0, 200));
}

TEST(PresenceLayout, StagedOrbIsSmaller)
{
    EXPECT_EQ(PresenceLayout::orbDiameter(false), 148);
    EXPECT_EQ(PresenceLayout::orbDiameter(true), 64);
}

TEST(PresenceHitTest, TakesControlsAndTheOrbAndLetsTheRestThrough)
{
    const QPointF orb(100, 100);
    const qreal radius = 50;
    // The second control has a negative width and really covers x from 160 to 200, so the test has
    // to put its edges in order before comparing.
    const QList<QRectF> controls{QRectF(0, 0, 40, 20), QRectF(200, 0, -40, 20)};
    // A control owns its left and top edges but not its right and bottom ones, so two controls
    // side by side never share a point; QRectF::contains() would take all four edges. The orb
    // includes its circle: the diagonal point is 30 and 40 away, and 900 + 1600 equals 50 squared.
    // A NaN coordinate fails each comparison and so hits nothing.
    const struct {
        const char *name;
        QPointF point;
        bool expected;
    } cases[]{
        {"control's top-left corner", {0, 0}, true},
        {"just inside the control's far corner", {39.999, 19.999}, true},
        {"control's right edge", {40, 10}, false},
        {"control's bottom edge", {10, 20}, false},
        {"control given with a negative width", {170, 10}, true},
        {"that control's left edge (its x + width)", {160, 10}, true},
        {"that control's right edge (its x)", {200, 10}, false},
        {"on the orb's circle", {150, 100}, true},
        {"on the circle diagonally", {130, 140}, true},
        {"just outside the circle", {150.001, 100}, false},
        {"orb centre", {100, 100}, true},
        {"between controls and orb", {45, 30}, false},
        {"not a number", {qreal(kNaN), 10}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PresenceHitTest::acceptsMouse(c.point, orb, radius, controls), c.expected) << c.name;
}

TEST(PresenceHitTest, WithoutControlsOnlyTheOrbCounts)
{
    EXPECT_TRUE(PresenceHitTest::acceptsMouse({10, 0}, {0, 0}, 10, {}));
    EXPECT_FALSE(PresenceHitTest::acceptsMouse({10, 0.01}, {0, 0}, 10, {}));
    // An empty control takes nothing, not even its own corner.
    EXPECT_FALSE(PresenceHitTest::acceptsMouse({50, 50}, {0, 0}, 10, {QRectF(50, 50, 0, 0)}));
}

TEST(PresenceHitTest, BadOrbValuesRefuseTheOrbButKeepControls)
{
    const QList<QRectF> controls{QRectF(0, 0, 10, 10)};
    // The point is the orb's very centre, which any usable radius would accept, so the refusal
    // comes from the NaN alone.
    EXPECT_FALSE(PresenceHitTest::acceptsMouse({100, 100}, {100, 100}, kNaN, controls));
    EXPECT_FALSE(PresenceHitTest::acceptsMouse({100, 100}, {kNaN, kNaN}, 10, controls));
    // Controls are judged apart from the orb, so bad orb values must not make the buttons
    // unreachable.
    EXPECT_TRUE(PresenceHitTest::acceptsMouse({5, 5}, {kNaN, kNaN}, kNaN, controls));
}

namespace {

using Status = VisualExplainer::Status;

// Times are seconds after a fixed start.
class PresenceStage : public ::testing::Test {
protected:
    // Rounding to whole milliseconds keeps fractions such as 3.9 from landing one short, which
    // matters because the tests probe the exact moment the linger ends.
    QDateTime at(double seconds) const { return start.addMSecs(qint64(std::llround(seconds * 1000))); }

    // The order of the two flags differs: here visible comes first, while update() takes hasSteps
    // first. Both are bool, so a swap would compile without a word.
    bool step(std::optional<Status> status, double seconds, bool visible = true, bool hasSteps = true)
    {
        return stage.update(status, hasSteps, visible, at(seconds));
    }

    // A fixed start in UTC makes each run use the same moments, whatever the machine's clock or
    // time zone.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1714564800, QTimeZone::utc());
    FloatingStage stage;
};

} // namespace

TEST_F(PresenceStage, StartsHidden)
{
    EXPECT_FALSE(FloatingStage().isShowing());
    // The flag is read from the type, not from an instance: mouse events are ignored whether or
    // not the stage is showing.
    EXPECT_TRUE(FloatingStage::ignoresMouseEvents);
}

TEST_F(PresenceStage, FinishedDrawingLingersThreeSeconds)
{
    EXPECT_TRUE(step(Status::Playing, 0));
    EXPECT_TRUE(stage.isShowing());

    // The linger starts with this first finished status. Showing goes on, so the answer is false
    // although the status changed.
    EXPECT_FALSE(step(Status::Finished, 1));
    EXPECT_TRUE(stage.isShowing());
    EXPECT_FALSE(step(Status::Finished, 3.9));
    EXPECT_TRUE(stage.isShowing());

    // Counted from second 1, 3.9 is 2.9 seconds in and still shows; 4.0 is exactly three seconds
    // in and hides. Reaching the limit is enough.
    EXPECT_TRUE(step(Status::Finished, 4.0));
    EXPECT_FALSE(stage.isShowing());

    // Once gone it stays gone while the explanation stays finished.
    EXPECT_FALSE(step(Status::Finished, 4.5));
    EXPECT_FALSE(step(Status::Finished, 100));
    EXPECT_FALSE(stage.isShowing());
}

TEST_F(PresenceStage, LiveStatusRestartsTheLinger)
{
    step(Status::Playing, 0);
    step(Status::Finished, 1);
    step(Status::Paused, 2); // a replay: the earlier finish no longer counts
    step(Status::Finished, 3.5);
    // The linger now runs from 3.5, so 6.4 is 2.9 seconds in and 6.5 is the full three. Had the
    // finish at second 1 still counted, the stage would have gone before this step.
    EXPECT_FALSE(step(Status::Finished, 6.4));
    EXPECT_TRUE(stage.isShowing());
    EXPECT_TRUE(step(Status::Finished, 6.5));
    EXPECT_FALSE(stage.isShowing());
}

// The linger is only for a drawing that was on show. An explanation that is already finished when
// first reported has nothing to keep up.
TEST_F(PresenceStage, FinishedWithoutBeingSeenLiveNeverShows)
{
    EXPECT_FALSE(step(Status::Finished, 0));
    EXPECT_FALSE(step(Status::Finished, 1));
    EXPECT_FALSE(stage.isShowing());
}

TEST_F(PresenceStage, HidingThePanelClearsTheStage)
{
    step(Status::Playing, 0);
    // The status is still live here, so it is the hidden panel alone that takes the stage down,
    // and at once.
    EXPECT_TRUE(step(Status::Playing, 1, false));
    EXPECT_FALSE(stage.isShowing());
    // Shown again after the drawing ended: the live part was not seen.
    EXPECT_FALSE(step(Status::Finished, 2));
    EXPECT_FALSE(stage.isShowing());
}

TEST_F(PresenceStage, ClearingInputsHideAtOnceWithoutLinger)
{
    // Three of these drop the explanation or its steps and one hides the panel. Two of them keep
    // the finished status, so the linger running at that moment has to give way to the missing
    // steps or the hidden panel.
    const struct {
        const char *name;
        std::optional<Status> status;
        bool visible;
        bool hasSteps;
    } cases[]{
        {"stopped", Status::Stopped, true, true},
        {"no explanation", std::nullopt, true, true},
        {"empty explanation", Status::Finished, true, false},
        {"panel hidden", Status::Finished, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning a new stage drops the memory of the previous case; the fixture itself is
        // shared by the whole loop.
        stage = FloatingStage();
        step(Status::Playing, 0);
        step(Status::Finished, 1); // lingering
        // Half a second into the linger, well before its three seconds are over, so the change can
        // only come from the input under test.
        EXPECT_TRUE(step(c.status, 1.5, c.visible, c.hasSteps));
        EXPECT_FALSE(stage.isShowing());
        // Cleared, not lingering: a finished status alone cannot bring it back.
        EXPECT_FALSE(step(Status::Finished, 2));
        EXPECT_FALSE(stage.isShowing());
    }
}

TEST_F(PresenceStage, EveryLiveStatusShows)
{
    // Each of the four starts from a hidden stage, so the first step must report a change and the
    // same status a moment later must not.
    for (Status live : {Status::Writing, Status::Ready, Status::Playing, Status::Paused}) {
        stage = FloatingStage();
        EXPECT_TRUE(step(live, 0)) << int(live);
        EXPECT_TRUE(stage.isShowing()) << int(live);
        EXPECT_FALSE(step(live, 0.25)) << int(live) << ": same inputs again";
    }
}

TEST_F(PresenceStage, InvalidTimeEndsTheLinger)
{
    step(Status::Playing, 0);
    // An invalid time cannot mark the start of a linger, so the stage hides right away and does
    // not stay up with an end that never comes.
    EXPECT_TRUE(stage.update(Status::Finished, true, true, QDateTime()));
    EXPECT_FALSE(stage.isShowing());

    // The second half starts over with a valid linger already running, to show that an invalid
    // time also ends one that began properly.
    stage = FloatingStage();
    step(Status::Playing, 0);
    step(Status::Finished, 1);
    EXPECT_TRUE(stage.update(Status::Finished, true, true, QDateTime()));
    EXPECT_FALSE(stage.isShowing());
}
