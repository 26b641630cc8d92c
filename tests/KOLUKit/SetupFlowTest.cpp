/*
 * Pins down the decisions of the setup flow: the order and titles of its steps, which step comes
 * next, and whether setup is needed at all. SetupFlow::step is called without an object, on three
 * readiness flags and a set of skipped steps, so the cases don't depend on one another. It walks
 * SignIn, Voice, Keyboard and TryIt and stops at the first that is neither done nor skipped,
 * except that SignIn can't be skipped and TryIt is where the walk ends.
 */
#include "KOLUKit/SetupFlow.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace kolu;

namespace {

std::string yesNo(bool value)
{
    return value ? "yes" : "no";
}

// The set is sorted by enum value, so the text follows step order however the steps were inserted.
std::string show(const std::set<SetupStep> &steps)
{
    std::string text = "{";
    for (SetupStep s : steps)
        text += setupStepTitle(s).toStdString() + ";";
    return text + "}";
}

} // namespace

TEST(SetupFlow, RailListsTheFourStepsInOrderWithTheirTitles)
{
    const std::vector<std::pair<int, QString>> expected{
        {0, QStringLiteral("Sign in")},
        {1, QStringLiteral("Voice")},
        {2, QStringLiteral("fn or Right Ctrl key")},
        {3, QStringLiteral("Try it")},
    };
    // Fatal, because the loop indexes both lists by the same counter.
    ASSERT_EQ(allSetupSteps.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Fixes the enum's numeric values as well as the order, so renumbering a step fails even
        // if the titles still match.
        EXPECT_EQ(static_cast<int>(allSetupSteps[i]), expected[i].first);
        EXPECT_EQ(setupStepTitle(allSetupSteps[i]), expected[i].second);
    }
}

TEST(SetupFlow, PicksTheFirstStepNeitherDoneNorSkipped)
{
    using enum SetupStep;
    struct Case {
        bool signedIn;
        bool voiceReady;
        bool keyboardReady;
        std::set<SetupStep> skipped;
        SetupStep expected;
    };
    // For example, signed in with voice missing and Voice skipped moves on to the keyboard: if
    // that is ready the answer is TryIt, if not it is Keyboard.
    const std::vector<Case> cases{
        {false, true, true, {}, SignIn},
        {false, false, false, {SignIn, Voice, Keyboard, TryIt}, SignIn}, // signing in cannot be skipped
        {true, false, true, {}, Voice},
        {true, false, true, {Voice}, TryIt},
        {true, false, false, {Voice}, Keyboard},
        {true, true, false, {}, Keyboard},
        {true, true, false, {Keyboard}, TryIt},
        {true, false, false, {Keyboard}, Voice}, // skipping a later step does not skip an earlier one
        {true, true, true, {}, TryIt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("signed in " + yesNo(c.signedIn) + ", voice " + yesNo(c.voiceReady) + ", keyboard "
                     + yesNo(c.keyboardReady) + ", skipped " + show(c.skipped));
        EXPECT_EQ(SetupFlow::step(c.signedIn, c.voiceReady, c.keyboardReady, c.skipped), c.expected);
    }
}

TEST(SetupFlow, SkippingSignInOrTryItChangesNothing)
{
    using enum SetupStep;
    const std::vector<std::set<SetupStep>> bases{{}, {Voice}, {Keyboard}, {Voice, Keyboard}};
    // The bits run through all eight flag combinations, so 5 means signed in, no voice, keyboard
    // ready. With four base sets and two extra skips this makes 64 comparisons, each against the
    // result without the extra skip.
    for (int bits = 0; bits < 8; ++bits) {
        const bool signedIn = bits & 1, voice = bits & 2, keyboard = bits & 4;
        for (const std::set<SetupStep> &base : bases) {
            const SetupStep plain = SetupFlow::step(signedIn, voice, keyboard, base);
            for (SetupStep extra : {SignIn, TryIt}) {
                std::set<SetupStep> skipped = base;
                skipped.insert(extra);
                SCOPED_TRACE("signed in " + yesNo(signedIn) + ", voice " + yesNo(voice) + ", keyboard "
                             + yesNo(keyboard) + ", skipped " + show(skipped));
                EXPECT_EQ(SetupFlow::step(signedIn, voice, keyboard, skipped), plain);
            }
        }
    }
}

TEST(SetupFlow, IsNeededUnlessSignedInNotFirstRunAndNothingMissing)
{
    struct Case {
        bool signedIn;
        bool firstRun;
        bool speechMissing;
        bool needed;
    };
    // The first case is the one where setup isn't needed. The next three change a single input of
    // it, showing that each is enough alone, and the last changes all three.
    for (const Case c : {Case{true, false, false, false}, Case{false, false, false, true},
                         Case{true, true, false, true}, Case{true, false, true, true}, Case{false, true, true, true}}) {
        SCOPED_TRACE("signed in " + yesNo(c.signedIn) + ", first run " + yesNo(c.firstRun) + ", speech missing "
                     + yesNo(c.speechMissing));
        EXPECT_EQ(SetupFlow::isNeeded(c.signedIn, c.firstRun, c.speechMissing), c.needed);
    }
}
