/*
 * Decides whether setup is needed and which step comes next. step() keeps no position: it works
 * the answer out afresh from the flags and the skipped set.
 */
#include "KOLUKit/SetupFlow.h"

namespace kolu {

QString setupStepTitle(SetupStep step)
{
    switch (step) {
    case SetupStep::SignIn:
        return QStringLiteral("Sign in");
    case SetupStep::Voice:
        return QStringLiteral("Voice");
    case SetupStep::Keyboard:
        return QStringLiteral("fn or Right Ctrl key");
    case SetupStep::TryIt:
        return QStringLiteral("Try it");
    }
    return {};
}

SetupStep SetupFlow::step(bool signedIn, bool voiceReady, bool keyboardReady, const std::set<SetupStep> &skipped)
{
    if (!signedIn)
        return SetupStep::SignIn;
    // Tested before the keyboard: with voice not ready and only Keyboard skipped, Voice is shown,
    // and TryIt follows once voice is ready.
    if (!voiceReady && !skipped.contains(SetupStep::Voice))
        return SetupStep::Voice;
    if (keyboardReady || skipped.contains(SetupStep::Keyboard))
        return SetupStep::TryIt;
    return SetupStep::Keyboard;
}

bool SetupFlow::isNeeded(bool signedIn, bool firstRun, bool speechMissing)
{
    return !signedIn || firstRun || speechMissing;
}

} // namespace kolu
