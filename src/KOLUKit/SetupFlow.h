#pragma once

#include <QString>

#include <array>
#include <set>

namespace kolu {

// The steps of the setup window, in the order its rail lists them.
enum class SetupStep { SignIn = 0, Voice = 1, Keyboard = 2, TryIt = 3 };

inline constexpr std::array<SetupStep, 4> allSetupSteps{SetupStep::SignIn, SetupStep::Voice,
                                                       SetupStep::Keyboard, SetupStep::TryIt};

// The step's name on the rail.
[[nodiscard]] QString setupStepTitle(SetupStep step);

namespace SetupFlow {
// The step to show, from what is done and what the user skipped. Signing in
// cannot be skipped, and skipping a later step never skips an earlier one.
// keyboardReady: the talk key needs no attention.
[[nodiscard]] SetupStep step(bool signedIn, bool voiceReady, bool keyboardReady, const std::set<SetupStep> &skipped);

// Whether setup must open at all.
[[nodiscard]] bool isNeeded(bool signedIn, bool firstRun, bool speechMissing);
} // namespace SetupFlow

} // namespace kolu
