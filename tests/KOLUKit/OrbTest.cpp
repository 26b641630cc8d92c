/*
 * Checks the numbers that shape the orb and the menu glyph in each presence mode. For the orb
 * these are the target parameters, the sound level that drives them, the frame rate and the easing
 * from one set to another. The easing tests flatten the parameters into a plain list, so that one
 * loop can compare all components and name the one that is off. The glyph tests compare whole
 * values, by equality and by hash.
 */
#include "KOLUKit/Orb.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

using namespace kolu;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every field, colour components included, in a fixed order.
std::vector<double> fields(const OrbParameters &p)
{
    // A field added to OrbParameters has to be added here and in distinctTarget(), or the easing
    // tests will not notice when it is left behind.
    return {p.aperture,      p.spin,  p.precession, p.breathPeriod, p.breathDepth,
            p.levelResponse, p.trail, p.ripple,     p.dialMeter,    p.dialSweep,
            p.glow,          p.color.red, p.color.green, p.color.blue};
}

// Fourteen different values, so a field eased toward the wrong target shows.
OrbParameters distinctTarget()
{
    // The values follow the order of fields(), so entry i of the flattened target is i + 1. A
    // wrong value in a failure message thus points to the field it came from.
    OrbParameters p;
    p.aperture = 1;
    p.spin = 2;
    p.precession = 3;
    p.breathPeriod = 4;
    p.breathDepth = 5;
    p.levelResponse = 6;
    p.trail = 7;
    p.ripple = 8;
    p.dialMeter = 9;
    p.dialSweep = 10;
    p.glow = 11;
    p.color = {12, 13, 14};
    return p;
}

} // namespace

namespace kolu {
// GoogleTest finds this overload through the argument's namespace, so it has to be in kolu and not
// in the unnamed namespace above.
void PrintTo(const OrbParameters &p, std::ostream *out)
{
    for (double f : fields(p))
        *out << f << ' ';
}
} // namespace kolu

TEST(OrbParameters, EachModeHasItsOwnTarget)
{
    for (size_t i = 0; i < allPresenceModes.size(); ++i) {
        // Starting at i + 1 compares each pair once and never a mode with itself.
        for (size_t j = i + 1; j < allPresenceModes.size(); ++j)
            EXPECT_NE(OrbParameters::target(allPresenceModes[i]), OrbParameters::target(allPresenceModes[j]))
                << i << " and " << j;
    }
    const OrbParameters thinking = OrbParameters::target(PresenceMode::Thinking);
    EXPECT_EQ(thinking.aperture, 0.04); // nearly closed while thinking
    EXPECT_EQ(thinking.dialSweep, 1);
    const OrbParameters speaking = OrbParameters::target(PresenceMode::Speaking);
    EXPECT_EQ(speaking.color, (OrbParameters::Color{1.0, 0.74, 0.38}));
    EXPECT_EQ(speaking.ripple, 1);
}

TEST(OrbParameters, OnlyLevelDrivenModesRespondToLevel)
{
    for (PresenceMode mode : allPresenceModes) {
        const OrbParameters t = OrbParameters::target(mode);
        // Both levels passed in are above zero, so a result of zero means that the mode uses
        // neither of them.
        const bool driven = OrbParameters::level(mode, 0.9, 0.4) != 0;
        EXPECT_EQ(t.levelResponse > 0, driven) << int(mode);
        EXPECT_EQ(t.dialMeter == 1, driven) << int(mode);
        // Colour components have to stay between 0 and 1 in each mode.
        for (double c : {t.color.red, t.color.green, t.color.blue}) {
            EXPECT_GE(c, 0) << int(mode);
            EXPECT_LE(c, 1) << int(mode);
        }
    }
}

// Microphone and output differ, so mixing them up would show. A level that is not finite counts as
// silence, but only if the mode uses it.
TEST(OrbParameters, LevelComesFromMicWhileListeningAndOutputWhileSpeaking)
{
    const struct {
        PresenceMode mode;
        double mic;
        double output;
        double expected;
    } cases[]{
        {PresenceMode::Listening, 0.9, 0.4, 0.9},
        {PresenceMode::Speaking, 0.9, 0.4, 0.4},
        {PresenceMode::Thinking, 0.9, 0.4, 0},
        {PresenceMode::Idle, 0.9, 0.4, 0},
        {PresenceMode::Resting, 0.9, 0.4, 0},
        {PresenceMode::Listening, kNaN, 0.4, 0},
        {PresenceMode::Speaking, 0.9, kInf, 0},
        {PresenceMode::Speaking, kNaN, 0.4, 0.4}, // the unused level does not matter
    };
    for (const auto &c : cases) {
        EXPECT_EQ(OrbParameters::level(c.mode, c.mic, c.output), c.expected)
            << int(c.mode) << " mic " << c.mic << " output " << c.output;
    }
}

TEST(OrbParameters, CalmModesDrawAtHalfTheFrameRate)
{
    const struct {
        PresenceMode mode;
        double expected;
    } cases[]{
        {PresenceMode::Resting, 30}, {PresenceMode::Idle, 30},      {PresenceMode::Listening, 60},
        {PresenceMode::Thinking, 60}, {PresenceMode::Speaking, 60},
    };
    for (const auto &c : cases)
        EXPECT_EQ(OrbParameters::frameRate(c.mode), c.expected) << int(c.mode);
}

// The share covered in one step is 1 - exp(-rate * dt). At rate 3.2 and 1/60 s that is 1 -
// exp(-0.0533), about 0.052, for each field alike.
TEST(OrbParameters, ApproachMovesEveryFieldTheSameShare)
{
    const OrbParameters current;
    const OrbParameters target = distinctTarget();
    const double share = 1 - std::exp(-3.2 / 60); // about 5.2 %
    const std::vector<double> before = fields(current);
    const std::vector<double> goal = fields(target);
    const std::vector<double> after = fields(current.approached(target, 1.0 / 60, 3.2));
    for (size_t i = 0; i < goal.size(); ++i) {
        // Divides by the distance to the target, so no value in distinctTarget() may equal that
        // field's default.
        const double moved = (after[i] - before[i]) / (goal[i] - before[i]);
        EXPECT_NEAR(moved, share, 1e-12) << "field " << i;
        // A fixed number next to the formula, so an error made in both the formula above and the
        // code would still show.
        EXPECT_NEAR(moved, 0.052, 0.001) << "field " << i;
    }
}

// Two half steps must land where one full step does. At rate 4, one step of 0.1 s leaves exp(-0.4)
// of the way, about 67 %, and two of 0.05 s leave exp(-0.2) twice, which is the same.
TEST(OrbParameters, ApproachDoesNotDependOnTheFrameRate)
{
    const OrbParameters from = OrbParameters::target(PresenceMode::Resting);
    const OrbParameters to = OrbParameters::target(PresenceMode::Speaking);
    const OrbParameters once = from.approached(to, 0.1, 4);
    const OrbParameters twice = from.approached(to, 0.05, 4).approached(to, 0.05, 4);
    const std::vector<double> a = fields(once);
    const std::vector<double> b = fields(twice);
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], 1e-12) << "field " << i;
}

// Unusable steps leave the value alone, and huge ones land exactly on the target. An endless step
// at rate 0 belongs to the first group, because infinity times zero is not a number. The
// comparison is exact, so not even a rounding remainder is accepted.
TEST(OrbParameters, ApproachEdges)
{
    const OrbParameters from = OrbParameters::target(PresenceMode::Idle);
    const OrbParameters to = OrbParameters::target(PresenceMode::Thinking);
    const struct {
        const char *name;
        double dt;
        double rate;
        bool reachesTarget; // otherwise unchanged
    } cases[]{
        {"no time passed", 0, 3.2, false},
        {"time ran backwards", -0.5, 3.2, false},
        {"step not a number", kNaN, 3.2, false},
        {"rate not a number", 1.0 / 60, kNaN, false},
        {"negative rate", 1.0 / 60, -3.2, false},
        {"endless step at rate 0", kInf, 0, false},
        {"very large step", 1e6, 3.2, true},
        {"endless step", kInf, 3.2, true},
        {"endless rate", 1.0 / 60, kInf, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(from.approached(to, c.dt, c.rate), c.reachesTarget ? to : from) << c.name;
}

TEST(MenuGlyph, RestingAndIdleDifferOnlyInTheFilledCore)
{
    const MenuGlyph resting(PresenceMode::Resting);
    const MenuGlyph idle(PresenceMode::Idle);
    EXPECT_NE(resting, idle);
    EXPECT_FALSE(resting.coreFilled);
    ASSERT_EQ(resting.rings.size(), 2u);
    ASSERT_EQ(idle.rings.size(), 2u);
    for (const MenuGlyph::Ring &ring : resting.rings)
        EXPECT_EQ(ring.radius, 7.6);

    // Changing this one field on a copy and comparing the whole glyph shows that nothing else
    // differs, including fields added later that take part in the comparison.
    MenuGlyph filled = resting;
    filled.coreFilled = true;
    EXPECT_EQ(filled, idle);
}

TEST(MenuGlyph, EveryModeHasItsOwnGlyphThatFitsTheBox)
{
    // The set drops equal glyphs, so five entries at the end mean that no two modes look the same.
    QSet<MenuGlyph> glyphs;
    for (PresenceMode mode : allPresenceModes) {
        const MenuGlyph glyph(mode);
        glyphs.insert(glyph);
        EXPECT_EQ(glyph.lineWidth, 1.3) << int(mode);
        EXPECT_EQ(glyph.rings.size(), 2u) << int(mode);
        for (const MenuGlyph::Ring &ring : glyph.rings) {
            // A ring and its stroke stay inside the 18-point image.
            EXPECT_LE(ring.radius + glyph.lineWidth / 2, MenuGlyph::size / 2) << int(mode);
            EXPECT_GT(ring.squash, 0) << int(mode);
            EXPECT_LE(ring.squash, 1) << int(mode);
        }
        // Only thinking dashes its rings, only speaking draws waves.
        EXPECT_EQ(glyph.dashed, mode == PresenceMode::Thinking) << int(mode);
        EXPECT_EQ(glyph.waves > 0, mode == PresenceMode::Speaking) << int(mode);
        // A gap is set exactly when the glyph has dashes or waves, so the other modes must leave
        // it at zero.
        EXPECT_EQ(glyph.gap > 0, glyph.dashed || glyph.waves > 0) << int(mode);
    }
    EXPECT_EQ(glyphs.size(), 5);
    // Looks up a newly built glyph, which is found only if hash and equality go by value.
    EXPECT_TRUE(glyphs.contains(MenuGlyph(PresenceMode::Listening)));
    EXPECT_EQ(MenuGlyph::dash, (std::array<double, 2>{3.4, 2.0}));
}

TEST(MenuGlyph, EqualGlyphsHashAlike)
{
    for (PresenceMode mode : allPresenceModes)
        EXPECT_EQ(qHash(MenuGlyph(mode), 7), qHash(MenuGlyph(mode), 7)) << int(mode);
    // These two differ only in the filled core, so this fails if the hash leaves that field out.
    EXPECT_NE(qHash(MenuGlyph(PresenceMode::Resting)), qHash(MenuGlyph(PresenceMode::Idle)));
}
