/*
 * Drives OrbEngine with chosen times, modes and levels, then checks its numbers and its pixels.
 * step() takes absolute seconds and its first call sets the clock without advancing the motion, so
 * tests of motion begin with a step at time 0. The easing tests rebuild the expected value from a
 * rate and the frame length, while the geometry and dial tests call static functions with explicit
 * arguments. The picture tests paint a settled engine into a transparent image and read pixels
 * back.
 */
#include "UI/Presence/OrbEngine.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace kolu;

namespace {

constexpr double pi = std::numbers::pi;
// A binary fraction, so that sums of steps are exact.
constexpr double frame = 0.0625;

// Every field that moves with time, for comparing two engines.
void expectSameMotion(const OrbEngine &a, const OrbEngine &b)
{
    EXPECT_EQ(a.params(), b.params());
    EXPECT_DOUBLE_EQ(a.level(), b.level());
    EXPECT_DOUBLE_EQ(a.yaw(), b.yaw());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(a.probes()[i], b.probes()[i]) << "probe " << i;
    EXPECT_DOUBLE_EQ(a.breath(), b.breath());
    EXPECT_DOUBLE_EQ(a.sweep(), b.sweep());
    EXPECT_DOUBLE_EQ(a.sinceRipple(), b.sinceRipple());
    EXPECT_EQ(a.ripples().size(), b.ripples().size());
}

QImage blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage drawn(const OrbEngine &engine, int width, int height)
{
    QImage image = blank(width, height);
    QPainter painter(&image);
    engine.draw(painter, QSizeF(width, height));
    return image;
}

// An engine that has settled in `mode`, with some motion under way.
OrbEngine settled(PresenceMode mode, float level)
{
    OrbEngine engine;
    engine.step(0, mode, 0, 0, true);
    // Forty steps of 1/60 s make about 0.67 s, longer than the 0.42 s between ripples, so a
    // speaking orb has one on its way. The level goes in as both mic and output, so it counts
    // whichever source the mode reads.
    for (int i = 1; i <= 40; ++i)
        engine.step(i / 60.0, mode, level, level, false);
    return engine;
}

const char *modeName(PresenceMode mode)
{
    switch (mode) {
    case PresenceMode::Resting:
        return "resting";
    case PresenceMode::Idle:
        return "idle";
    case PresenceMode::Listening:
        return "listening";
    case PresenceMode::Thinking:
        return "thinking";
    case PresenceMode::Speaking:
        return "speaking";
    }
    return "?";
}

} // namespace

TEST(OrbEngine, FirstStepMovesNothingAndKeepsTheIdleLookWhateverTheMode)
{
    OrbEngine engine;
    engine.step(100, PresenceMode::Speaking, 1, 1, false);

    EXPECT_EQ(engine.params(), OrbParameters::target(PresenceMode::Idle));
    EXPECT_EQ(engine.level(), 0);
    EXPECT_EQ(engine.lastTime(), 100);
    EXPECT_EQ(engine.yaw(), 0.4);
    EXPECT_EQ(engine.probes(), (std::array<double, 3>{0.3, 2.4, 4.4}));
    EXPECT_EQ(engine.breath(), 0);
    EXPECT_EQ(engine.sweep(), -pi / 2);
    EXPECT_TRUE(engine.ripples().empty());
    EXPECT_EQ(engine.sinceRipple(), 0);
}

TEST(OrbEngine, ALongGapAdvancesAsATenthOfASecondAndGoingBackAdvancesNothing)
{
    OrbEngine gap;
    OrbEngine tenth;
    gap.step(0, PresenceMode::Thinking, 0, 0, false);
    tenth.step(0, PresenceMode::Thinking, 0, 0, false);
    // A gap of 2 s counts as 0.1 s, so the orb doesn't leap after a stall: at 2.4 rad/s the sweep
    // gains 0.24 rad rather than 4.8.
    gap.step(2, PresenceMode::Thinking, 0, 0, false);
    tenth.step(0.1, PresenceMode::Thinking, 0, 0, false);
    expectSameMotion(gap, tenth);
    // Thinking spins the probes: the step did move.
    EXPECT_NE(gap.probes()[0], 0.3);
    EXPECT_DOUBLE_EQ(gap.sweep(), -pi / 2 + 0.24);

    const OrbEngine before = gap;
    // Going from 2 back to 1 gives a negative gap, which counts as zero, yet the clock takes the
    // earlier time. If it stayed at 2, the step to 1.0625 below would count as zero too and the
    // sweep would miss its 0.15 rad.
    gap.step(1, PresenceMode::Thinking, 0, 0, false);
    expectSameMotion(gap, before);
    EXPECT_EQ(gap.lastTime(), 1);

    // The next step counts from the earlier time.
    gap.step(1 + frame, PresenceMode::Thinking, 0, 0, false);
    EXPECT_DOUBLE_EQ(gap.sweep(), before.sweep() + 2.4 * frame);
}

TEST(OrbEngine, StillJumpsToTheModesLookAndFreezesTheMotion)
{
    OrbEngine engine;
    engine.step(0, PresenceMode::Speaking, 0, 0.8f, false);
    for (int i = 1; i <= 20; ++i)
        engine.step(i * frame, PresenceMode::Speaking, 0, 0.8f, false);
    ASSERT_FALSE(engine.ripples().empty());
    ASSERT_GT(engine.level(), 0);
    const OrbEngine before = engine;

    // A still step copies the target instead of easing and drops level and ripples, but leaves the
    // angles, the breath and sinceRipple() as they were. It takes the new time as well, so a later
    // step doesn't count the 28.75 s since the last frame.
    engine.step(30, PresenceMode::Thinking, 0, 0.8f, true);
    EXPECT_EQ(engine.params(), OrbParameters::target(PresenceMode::Thinking));
    EXPECT_EQ(engine.level(), 0);
    EXPECT_TRUE(engine.ripples().empty());
    EXPECT_EQ(engine.yaw(), before.yaw());
    EXPECT_EQ(engine.probes(), before.probes());
    EXPECT_EQ(engine.breath(), before.breath());
    EXPECT_EQ(engine.sweep(), before.sweep());
    EXPECT_EQ(engine.sinceRipple(), before.sinceRipple());
    EXPECT_EQ(engine.lastTime(), 30);
}

TEST(OrbEngine, ParametersGlideTowardTheModeAtRateThreePointTwo)
{
    OrbEngine engine;
    engine.step(0, PresenceMode::Idle, 0, 0, false);
    engine.step(frame, PresenceMode::Listening, 0, 0, false);
    // One frame covers 1 - e^(-0.2), about 18 %, of the remaining distance. This form doesn't
    // depend on the frame rate: two steps of half the length cover the same share.
    const double share = 1 - std::exp(-3.2 * frame);
    const OrbParameters idle = OrbParameters::target(PresenceMode::Idle);
    const OrbParameters listening = OrbParameters::target(PresenceMode::Listening);
    EXPECT_DOUBLE_EQ(engine.params().aperture, idle.aperture + (listening.aperture - idle.aperture) * share);
    EXPECT_DOUBLE_EQ(engine.params().color.red, idle.color.red + (listening.color.red - idle.color.red) * share);
    // The yaw turns with the eased precession, slowed by the eased aperture.
    EXPECT_DOUBLE_EQ(engine.yaw(), 0.4 + (1 - engine.params().aperture) * frame * engine.params().precession);
    // The second probe turns at 1.35 times the spin and against its sign. The spin is the eased
    // one, so step() must ease the parameters before it advances the motion.
    EXPECT_DOUBLE_EQ(engine.probes()[1], 2.4 + frame * engine.params().spin * -1.35);
    EXPECT_DOUBLE_EQ(engine.breath(), 2 * pi * frame / engine.params().breathPeriod);
}

TEST(OrbEngine, LevelFollowsTheModesSourceClampedRisingFastFallingSlowly)
{
    struct Case {
        const char *name;
        PresenceMode mode;
        float mic;
        float output;
        // Widened from the same float literals as the inputs: 0.1 as a double differs from 0.1f by
        // about 1.5e-9, far more than the tolerance of 1e-12.
        double wanted;
        double k;
    };
    const Case cases[] = {
        {"listening takes the mic, 1.8 as 1", PresenceMode::Listening, 1.8f, 0, 1, 22},
        {"listening below zero is 0", PresenceMode::Listening, -0.5f, 1, 0, 7},
        {"listening with no number is 0", PresenceMode::Listening, std::numeric_limits<float>::quiet_NaN(), 1, 0, 7},
        {"listening falls toward a lower mic", PresenceMode::Listening, 0.1f, 1, 0.1f, 7},
        {"idle ignores both levels", PresenceMode::Idle, 1, 1, 0, 7},
        {"thinking ignores both levels", PresenceMode::Thinking, 1, 1, 0, 7},
        {"speaking takes the output", PresenceMode::Speaking, 0, 0.9f, 0.9f, 22},
        {"speaking falls toward a lower output", PresenceMode::Speaking, 1, 0.05f, 0.05f, 7},
    };
    for (const Case &c : cases) {
        OrbEngine engine;
        // The first call sets the clock. The next two rise toward 0.6 at rate 22, covering about
        // 75 % of what is left each time, so the level reaches about 0.56, with room to rise or
        // fall.
        engine.step(0, PresenceMode::Listening, 0.6f, 0, false);
        engine.step(frame, PresenceMode::Listening, 0.6f, 0, false);
        engine.step(2 * frame, PresenceMode::Listening, 0.6f, 0, false);
        const double start = engine.level();
        ASSERT_GT(start, 0.3) << c.name;
        ASSERT_LT(start, 0.6) << c.name;

        engine.step(3 * frame, c.mode, c.mic, c.output, false);
        // From 0.56 a rise to 1 ends near 0.89, while a fall to 0 ends near 0.36, because a frame
        // at rate 7 covers just 35 %.
        EXPECT_NEAR(engine.level(), start + (c.wanted - start) * (1 - std::exp(-frame * c.k)), 1e-12) << c.name;
    }
}

TEST(OrbEngine, RipplesStartEveryFortyTwoHundredthsAndEndPastOnePointSeven)
{
    OrbEngine engine;
    // The still flag makes this first step take the speaking look at once. Otherwise the ripple
    // parameter would still be gliding up from idle while the ripples are timed and measured.
    engine.step(0, PresenceMode::Speaking, 0, 0, true);
    ASSERT_GT(engine.params().ripple, 0.05);

    // Six frames gather 0.375 s, the seventh 0.4375 s: the first ripple.
    for (int i = 1; i <= 6; ++i)
        engine.step(i * frame, PresenceMode::Speaking, 0, 0, false);
    EXPECT_TRUE(engine.ripples().empty());
    engine.step(7 * frame, PresenceMode::Speaking, 0, 0, false);
    ASSERT_EQ(engine.ripples().size(), 1u);
    EXPECT_EQ(engine.ripples()[0], (OrbEngine::Ripple{0, engine.params().ripple * 0.18}));
    // The count restarts at zero and drops the 0.0175 s beyond 0.42, so at this frame length a
    // ripple starts on every seventh frame: 7, 14, 21, 28 and so on.
    EXPECT_EQ(engine.sinceRipple(), 0);

    // 27 frames later the first ripple is 1.6875 s old and still there; one more and it is gone.
    for (int i = 8; i <= 34; ++i)
        engine.step(i * frame, PresenceMode::Speaking, 0, 0, false);
    ASSERT_EQ(engine.ripples().size(), 4u);
    EXPECT_EQ(engine.ripples().front().age, 27 * frame);
    for (size_t i = 1; i < engine.ripples().size(); ++i)
        EXPECT_GT(engine.ripples()[i - 1].age, engine.ripples()[i].age) << "oldest first";
    // The ripple from frame 7 is now 28 frames or 1.75 s old and goes, while frame 35 starts a new
    // one. The oldest left is from frame 14.
    engine.step(35 * frame, PresenceMode::Speaking, 0, 0, false);
    ASSERT_EQ(engine.ripples().size(), 4u) << "one ripple ended as another started";
    EXPECT_EQ(engine.ripples().front().age, 21 * frame);
    EXPECT_EQ(engine.ripples().back().age, 0);

    // The output level strengthens the ripples.
    for (int i = 36; i <= 42; ++i)
        engine.step(i * frame, PresenceMode::Speaking, 0, 1, false);
    // Frame 42 starts another ripple, after seven frames at full output have brought the level
    // close to 1. The formula uses the level after the step, so step() must update the level
    // before it starts a ripple.
    EXPECT_NEAR(engine.ripples().back().strength, engine.params().ripple * (0.82 * engine.level() + 0.18), 1e-12);
    EXPECT_GT(engine.ripples().back().strength, 0.5);
}

TEST(OrbEngine, NoRipplesWhileTheModeAsksForNone)
{
    OrbEngine engine;
    for (int i = 0; i <= 100; ++i)
        engine.step(i * frame, PresenceMode::Idle, 1, 1, false);
    EXPECT_TRUE(engine.ripples().empty());
    EXPECT_GT(engine.sinceRipple(), 6);
}

TEST(OrbEngine, FullyOpenRingsAreFlatCirclesScaledByTheSwell)
{
    const double radii[] = {1.0, 0.74, 0.5};
    for (int ring = 0; ring < 3; ++ring) {
        for (double yaw : {0.0, 0.4, 2.9}) {
            for (int k = 0; k < 12; ++k) {
                const double theta = 2 * pi * k / 12;
                // The three yaws must give the same point: at aperture 1 nothing of the turned
                // ring is left in the result, and its depth shrinks to exactly zero.
                const Point3 p = OrbEngine::point(ring, theta, 0.25, 1, yaw);
                EXPECT_NEAR(p.across, 1.25 * radii[ring] * std::cos(theta), 1e-12) << ring << " " << k;
                EXPECT_NEAR(p.up, 1.25 * radii[ring] * std::sin(theta), 1e-12) << ring << " " << k;
                EXPECT_EQ(p.depth, 0) << ring << " " << k;
            }
        }
    }
}

TEST(OrbEngine, ProjectionTiltsTurnsYawsAndPitchesTheRing)
{
    // Ring 0 has no turn, so its top (θ = π/2) only tilts by 1.3 and pitches by 0.32.
    struct Case {
        double theta, swell, aperture, yaw;
        Point3 expected;
    };
    // The tilt and the pitch add up to 1.62 only while yaw is 0. The quarter turn shows the order:
    // the tilt gives up cos(1.3) and depth sin(1.3), the yaw moves that depth to the side, then
    // the pitch splits the remaining height into up and depth. Pitching before the yaw would give
    // across sin(1.62). Swell stretches up but leaves depth alone.
    const Case cases[] = {
        {pi / 2, 0, 0, 0, {0, std::cos(1.62), std::sin(1.62)}},
        {pi / 2, 0.5, 0, 0, {0, 1.5 * std::cos(1.62), std::sin(1.62)}},
        // Half open: halfway to the flat circle, depth halved.
        {pi / 2, 0, 0.5, 0, {0, std::cos(1.62) + 0.5 * (1 - std::cos(1.62)), 0.5 * std::sin(1.62)}},
        // A quarter turn of yaw brings the tilted top to the side.
        {pi / 2, 0, 0, pi / 2, {std::sin(1.3), std::cos(1.3) * std::cos(0.32), std::cos(1.3) * std::sin(0.32)}},
        {0, 0, 0, 0, {1, 0, 0}},
    };
    for (const Case &c : cases) {
        const Point3 p = OrbEngine::point(0, c.theta, c.swell, c.aperture, c.yaw);
        EXPECT_NEAR(p.across, c.expected.across, 1e-12) << c.theta << " " << c.swell << " " << c.aperture << " " << c.yaw;
        EXPECT_NEAR(p.up, c.expected.up, 1e-12) << c.theta << " " << c.swell << " " << c.aperture << " " << c.yaw;
        EXPECT_NEAR(p.depth, c.expected.depth, 1e-12) << c.theta << " " << c.swell << " " << c.aperture << " " << c.yaw;
    }

    // Closed rings only turn in space: each point keeps the ring's radius,
    // and every ring has a half behind the core.
    const double radii[] = {1.0, 0.93, 0.86};
    for (int ring = 0; ring < 3; ++ring) {
        double nearest = 1;
        for (int k = 0; k < 24; ++k) {
            const Point3 p = OrbEngine::point(ring, 2 * pi * k / 24, 0, 0, 0.4);
            EXPECT_NEAR(std::hypot(p.across, p.up, p.depth), radii[ring], 1e-12) << ring << " " << k;
            // This ends up as the smallest depth, and a negative depth lies behind the core.
            nearest = std::min(nearest, p.depth);
        }
        EXPECT_LT(nearest, -0.1) << ring;
    }

    // The member form uses the engine's own aperture and yaw.
    const OrbEngine engine;
    EXPECT_EQ(engine.point(2, 1.0, 0.1), OrbEngine::point(2, 1.0, 0.1, engine.params().aperture, 0.4));
}

TEST(OrbEngineDeathTest, ARingOutsideTheThreeIsAProgrammingError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Death is demanded only in builds without NDEBUG; with it the call simply runs and no death
    // is expected.
    EXPECT_DEBUG_DEATH((void)OrbEngine::point(3, 0, 0, 0, 0), "");
}

TEST(OrbEngine, TheMeterLightsAnArcFromTheBottomUpBothSides)
{
    struct Case {
        double meter, level;
        int first, last; // lit ticks, or first > last for none
    };
    const Case cases[] = {
        {1, 0.5, 24, 72},           // exactly the lower half, both ends
        {0.5, 1, 24, 72},
        {1, 1, 0, 95},              // the whole dial
        {1, 0.25, 36, 60},
        {1, 0.02 / pi * 0.99, 1, 0}, // at or below 0.02 rad nothing is lit
        {1, 0.021 / pi, 48, 48},     // just above: only the bottom tick
        {0, 1, 1, 0},
        {1, 0, 1, 0},
    };
    for (const Case &c : cases) {
        // The arc reaches π · meter · level radians to each side of tick 48 at the bottom. A tick
        // spans 2π/96, about 0.065 rad, so a product of 0.5 gives π/2 or 24 ticks and lights 24 to
        // 72, both ends included.
        const auto lit = OrbDial::litTicks(c.meter, c.level);
        for (int k = 0; k < OrbDial::tickCount; ++k)
            EXPECT_EQ(lit[size_t(k)], k >= c.first && k <= c.last) << "meter " << c.meter << " level " << c.level << " tick " << k;
    }
}

TEST(OrbEngine, TheSweepIsBrightestAtItsAngleAndFadesBehindIt)
{
    // Tick 0 is at the top (−π/2); ticks run clockwise on screen.
    const double top = -pi / 2;
    EXPECT_DOUBLE_EQ(OrbDial::sweepStrength(0, top, 0.8), 0.8);
    // The sweep has moved on by one twelfth of a turn: tick 0 trails by 8 ticks.
    const double ahead = top + 2 * pi * 8 / 96 + 1e-9;
    // The extra 1e-9 keeps tick 8 just behind the sweep. Rounding could otherwise put it a hair
    // ahead, where ticks are dark.
    EXPECT_NEAR(OrbDial::sweepStrength(8, ahead, 1), 1, 1e-8);
    // The glow fades in a straight line over 0.6π: eight ticks are π/6, which leaves 1 - 0.278,
    // about 0.72.
    EXPECT_NEAR(OrbDial::sweepStrength(0, ahead, 1), 1 - (2 * pi / 12) / (0.6 * pi), 1e-8);
    // Ticks ahead of the sweep, and those more than 0.6π behind, stay dark.
    EXPECT_EQ(OrbDial::sweepStrength(9, ahead, 1), 0);
    // 0.6π is 108° and a tick is 3.75°. Tick 75 trails by 29 ticks or 108.75° and is dark; tick 76
    // trails by 28 or 105° and keeps about 0.03. Adding 96 wraps the index back past the top.
    EXPECT_EQ(OrbDial::sweepStrength(8 + 96 - 29, ahead, 1), 0);
    EXPECT_GT(OrbDial::sweepStrength(8 + 96 - 28, ahead, 1), 0);
    // The angle is not wrapped: many turns later the same tick is marked the same.
    EXPECT_NEAR(OrbDial::sweepStrength(0, ahead + 40 * pi, 1), OrbDial::sweepStrength(0, ahead, 1), 1e-9);
    // A weak sweep is none at all.
    EXPECT_EQ(OrbDial::sweepStrength(0, top, 0.02), 0);
}

TEST(OrbEngine, AFrameHasAWarmWhiteCoreAndClearCornersInEveryMode)
{
    for (PresenceMode mode : allPresenceModes) {
        const OrbEngine engine = settled(mode, 0.6f);
        const QImage image = drawn(engine, 460, 460);
        const QString folder = qEnvironmentVariable("KOLU_ORB_PICTURES");
        if (!folder.isEmpty())
            image.save(QDir(folder).filePath(QStringLiteral("orb-%1.png").arg(QLatin1String(modeName(mode)))));

        const QColor centre = image.pixelColor(230, 230);
        EXPECT_EQ(centre.alpha(), 255) << modeName(mode);
        EXPECT_GE(centre.red(), 245) << modeName(mode);
        EXPECT_GE(centre.green(), 240) << modeName(mode);
        EXPECT_GE(centre.blue(), 225) << modeName(mode);
        // The point (40, 40) lies about 269 pixels from the centre, outside the circle of radius
        // 230 that touches the edges, so it catches a glow that spreads too far.
        for (QPoint corner : {QPoint(0, 0), QPoint(459, 0), QPoint(0, 459), QPoint(459, 459), QPoint(40, 40)})
            EXPECT_EQ(image.pixelColor(corner).alpha(), 0) << modeName(mode) << " " << corner.x() << "," << corner.y();
    }
}

TEST(OrbEngine, AWideFrameDrawsTheOrbInTheCentredSquare)
{
    const OrbEngine engine = settled(PresenceMode::Speaking, 0.5f);
    const QImage square = drawn(engine, 200, 200);
    const QImage wide = drawn(engine, 400, 200);
    const QImage tall = drawn(engine, 200, 400);
    // The margin is (400 - 200) / 2 = 100 pixels, a whole number, so the shifted orb falls on the
    // same pixel grid and the images can match exactly.
    EXPECT_EQ(wide.copy(100, 0, 200, 200), square);
    EXPECT_EQ(tall.copy(0, 100, 200, 200), square);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 100; ++x) {
            ASSERT_EQ(qAlpha(wide.pixel(x, y)), 0) << x << "," << y;
            ASSERT_EQ(qAlpha(wide.pixel(399 - x, y)), 0) << 399 - x << "," << y;
            // The tall image swaps the roles: y runs across its 200 columns and x down the 100
            // rows above the orb.
            ASSERT_EQ(qAlpha(tall.pixel(y, x)), 0) << y << "," << x;
        }
    }
}
