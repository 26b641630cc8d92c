/*
 * These tests drive a SetupViewModel through fake account, model, downloads and shell objects and
 * check which setup page it picks. The choice runs in a fixed order: signed out gives SignIn, then
 * the first of Voice and Keyboard that is neither done nor skipped, then TryIt. Tests change the
 * shared fixture objects and read the result back from the view model, either afresh or through
 * its change signals. Later tests cover a step forced from outside, the rail's labels and ticks,
 * and the order of closing the window and calling the shell.
 */
#include "UI/Setup/SetupViewModel.h"

#include "SetupFixture.h"

#include <gtest/gtest.h>

#include <set>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

class SetupViewModelTest : public SetupFixture {
protected:
    // The view model gets plain pointers to objects the fixture holds. Each test keeps its view
    // model as a local, so it is destroyed before them.
    void wire(SetupViewModel &vm)
    {
        vm.setAccount(account.get());
        vm.setModel(model.get());
        vm.setDownloads(downloads.get());
        vm.setShell(&shell);
    }
};

// Names the one speech pack a case leaves out: NoListener drops the Stt pack and NoSpeaker the Tts
// pack.
enum class Speech { Installed, NoListener, NoSpeaker };

} // namespace

TEST_F(SetupViewModelTest, ChoosesThePageFromLiveState)
{
    using Kind = AppModel::PhaseKind;
    // Each row is a full state plus the steps skipped in it. In "failed start, voice skipped", the
    // failed phase would give Voice, but that is skipped, so the denied key access decides and
    // Keyboard is expected. With Keyboard skipped as well, nothing is left to hold the window back
    // and TryIt follows.
    const struct Case {
        const char *what;
        bool signedIn;
        Kind phase;
        Speech speech;
        KeyAccess access;
        FnKeyUsage fn;
        std::set<SetupStep> skipped;
        SetupStep expected;
    } cases[] = {
        {"signed out, all else done", false, Kind::Ready, Speech::Installed, KeyAccess::Granted,
         FnKeyUsage::DoNothing, {}, SetupStep::SignIn},
        {"signed out, every later step skipped", false, Kind::Failed, Speech::NoListener, KeyAccess::Denied,
         FnKeyUsage::Unknown, {SetupStep::Voice, SetupStep::Keyboard}, SetupStep::SignIn},
        {"engines idle", true, Kind::Idle, Speech::Installed, KeyAccess::Granted, FnKeyUsage::DoNothing, {},
         SetupStep::Voice},
        {"engines warming", true, Kind::WarmingUp, Speech::Installed, KeyAccess::Granted, FnKeyUsage::DoNothing, {},
         SetupStep::Voice},
        {"no models", true, Kind::NoModels, Speech::Installed, KeyAccess::Granted, FnKeyUsage::DoNothing, {},
         SetupStep::Voice},
        {"failed start", true, Kind::Failed, Speech::Installed, KeyAccess::Granted, FnKeyUsage::DoNothing, {},
         SetupStep::Voice},
        {"ready, Listener pack missing", true, Kind::Ready, Speech::NoListener, KeyAccess::Granted,
         FnKeyUsage::DoNothing, {}, SetupStep::Voice},
        {"ready, Speaker pack missing", true, Kind::Ready, Speech::NoSpeaker, KeyAccess::Granted,
         FnKeyUsage::DoNothing, {}, SetupStep::Voice},
        {"talk key not readable", true, Kind::Ready, Speech::Installed, KeyAccess::Denied, FnKeyUsage::DoNothing,
         {}, SetupStep::Keyboard},
        {"key access not known yet", true, Kind::Ready, Speech::Installed, KeyAccess::Unknown,
         FnKeyUsage::DoNothing, {}, SetupStep::Keyboard},
        {"fn setting not known", true, Kind::Ready, Speech::Installed, KeyAccess::Granted, FnKeyUsage::Unknown, {},
         SetupStep::Keyboard},
        {"fn has a job of its own", true, Kind::Ready, Speech::Installed, KeyAccess::Granted,
         FnKeyUsage::ChangeInputSource, {}, SetupStep::Keyboard},
        {"done", true, Kind::Ready, Speech::Installed, KeyAccess::Granted, FnKeyUsage::DoNothing, {},
         SetupStep::TryIt},
        {"failed start, voice skipped", true, Kind::Failed, Speech::Installed, KeyAccess::Denied,
         FnKeyUsage::DoNothing, {SetupStep::Voice}, SetupStep::Keyboard},
        {"failed start, voice and keyboard skipped", true, Kind::Failed, Speech::NoListener, KeyAccess::Denied,
         FnKeyUsage::DoNothing, {SetupStep::Voice, SetupStep::Keyboard}, SetupStep::TryIt},
        {"keyboard skipped, voice not ready", true, Kind::WarmingUp, Speech::Installed, KeyAccess::Denied,
         FnKeyUsage::DoNothing, {SetupStep::Keyboard}, SetupStep::Voice},
        {"voice ready, keyboard skipped", true, Kind::Ready, Speech::Installed, KeyAccess::Denied,
         FnKeyUsage::Unknown, {SetupStep::Keyboard}, SetupStep::TryIt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The account carries over from row to row, so it is switched only where a row differs
        // from the one before.
        if (c.signedIn && !account->isSignedIn())
            signIn();
        if (!c.signedIn && account->isSignedIn())
            account->signOut();
        // The list is rebuilt for each row and the Llm pack is always in it, so only a speech pack
        // can be missing. The catalog is refreshed once the list is complete, before the view
        // model reads it.
        installed.packs = {ModelPack(fakeManifest(ModelKind::Llm))};
        if (c.speech != Speech::NoListener)
            installed.packs << ModelPack(fakeManifest(ModelKind::Stt));
        if (c.speech != Speech::NoSpeaker)
            installed.packs << ModelPack(fakeManifest(ModelKind::Tts));
        model->refreshCatalog();
        // A failed phase carries a sentence, so it is built by its own function; the other kinds
        // take an empty second value.
        model->setPhase(c.phase == Kind::Failed ? AppModel::Phase::failed(u"Broken."_s)
                                                : AppModel::Phase{c.phase, {}});
        model->setInputMonitoring(c.access);
        model->setFnUsage(c.fn);

        // Skips live in the view model, so a new one per row keeps them from leaking into the
        // next. Creating it after the state is set also tests the first reading, not a reaction to
        // changes.
        SetupViewModel vm;
        wire(vm);
        for (SetupStep step : c.skipped)
            vm.skip(int(step));
        EXPECT_EQ(vm.setupStep(), c.expected);
        EXPECT_FALSE(vm.preview());
    }
}

TEST_F(SetupViewModelTest, MovesOnAndBackByItselfAsTheStateChanges)
{
    SetupViewModel vm;
    wire(vm);
    QList<SetupStep> seen;
    // The handler reads the step while the signal is being sent, so the list also proves that the
    // new value is in place by then.
    QObject::connect(&vm, &SetupViewModel::stepChanged, [&] { seen << vm.setupStep(); });
    ASSERT_EQ(vm.setupStep(), SetupStep::SignIn);

    signIn();
    EXPECT_EQ(seen, QList<SetupStep>{SetupStep::Voice});

    // The engines warm up and get ready, but the speech packs are missing.
    llm->hold = true;
    // The load waits at the gate, which keeps the model in WarmingUp long enough to check. The
    // gate must be released before runSync, which would otherwise wait for a load that cannot end.
    auto starting = model->start();
    ASSERT_TRUE(spinUntil([&] { return model->phaseKind() == AppModel::PhaseKind::WarmingUp; }));
    EXPECT_EQ(vm.setupStep(), SetupStep::Voice);
    llm->gate.release();
    runSync(std::move(starting));
    ASSERT_EQ(model->phaseKind(), AppModel::PhaseKind::Ready);
    EXPECT_EQ(vm.setupStep(), SetupStep::Voice);

    // Installing the packs is what moves it on.
    installSpeech();
    EXPECT_EQ(vm.setupStep(), SetupStep::Keyboard);
    // Readable keys are only half of the keyboard step; the fn setting is still unknown, so the
    // page stays.
    model->setInputMonitoring(KeyAccess::Granted);
    EXPECT_EQ(vm.setupStep(), SetupStep::Keyboard);
    model->setFnUsage(FnKeyUsage::DoNothing);
    EXPECT_EQ(vm.setupStep(), SetupStep::TryIt);

    // And it goes back when the state regresses.
    model->setInputMonitoring(KeyAccess::Denied);
    EXPECT_EQ(vm.setupStep(), SetupStep::Keyboard);
    // Voice and Keyboard are now both undone, and the earlier one wins.
    model->setPhase(AppModel::Phase::failed(u"Broken."_s));
    EXPECT_EQ(vm.setupStep(), SetupStep::Voice);
    account->signOut();
    EXPECT_EQ(vm.setupStep(), SetupStep::SignIn);

    // Six entries and no more: changes that left the page alone, such as warming up or granting
    // access with fn unknown, sent no signal.
    EXPECT_EQ(seen, (QList<SetupStep>{SetupStep::Voice, SetupStep::Keyboard, SetupStep::TryIt, SetupStep::Keyboard,
                                      SetupStep::Voice, SetupStep::SignIn}));
}

TEST_F(SetupViewModelTest, SkipsLastForTheWindowAndOnlyForwardSteps)
{
    signIn();
    model->setPhase(AppModel::Phase::failed(u"Broken."_s));
    SetupViewModel vm;
    wire(vm);
    ASSERT_EQ(vm.setupStep(), SetupStep::Voice);
    vm.skip(int(SetupStep::Voice));
    EXPECT_EQ(vm.setupStep(), SetupStep::Keyboard);
    vm.skip(int(SetupStep::Keyboard));
    EXPECT_EQ(vm.setupStep(), SetupStep::TryIt);
    // The phase changes again: the skips still hold.
    model->setPhase(AppModel::Phase::warmingUp());
    EXPECT_EQ(vm.setupStep(), SetupStep::TryIt);
    // Signing in cannot be skipped, and nonsense is ignored.
    vm.skip(int(SetupStep::SignIn));
    // The steps run from 0 to 3, so 9 names none. Signing out next is what shows that the skip of
    // SignIn had no effect.
    vm.skip(9);
    account->signOut();
    EXPECT_EQ(vm.setupStep(), SetupStep::SignIn);

    // A new window starts with nothing skipped.
    signIn();
    // The first view model is still alive and wired to the same account and model, so the
    // differing answers show that skips belong to one view model and not to the shared state.
    SetupViewModel fresh;
    wire(fresh);
    EXPECT_EQ(fresh.setupStep(), SetupStep::Voice);
}

TEST_F(SetupViewModelTest, AShownStepWinsOverTheStateAndMakesThePagesPreviews)
{
    SetupViewModel vm;
    wire(vm);
    EmitCount previews(&vm, &SetupViewModel::shownStepChanged);
    vm.setShownStep(int(SetupStep::Keyboard));
    // The account is signed out here, so the state alone would give SignIn.
    EXPECT_EQ(vm.setupStep(), SetupStep::Keyboard);
    EXPECT_TRUE(vm.preview());
    signIn();
    installSpeech();
    model->setPhase(AppModel::Phase::ready());
    EXPECT_EQ(vm.setupStep(), SetupStep::Keyboard);

    vm.setShownStep(-1);
    EXPECT_FALSE(vm.preview());
    // The page is unchanged but its source is not: signed in, with speech installed and the
    // engines ready, the state now leads to Keyboard by itself.
    EXPECT_EQ(vm.setupStep(), SetupStep::Keyboard);
    vm.setShownStep(12); // no such step: follow the state
    EXPECT_EQ(vm.shownStep(), -1);
    // Setting Keyboard and then -1 are the two changes. 12 is turned into -1, which is already the
    // value, so it sends nothing.
    EXPECT_EQ(previews.count(), 2);
}

TEST_F(SetupViewModelTest, RailNamesEachStepAndItsProgress)
{
    SetupViewModel vm;
    // Read before wire(), so the titles need no account or model.
    EXPECT_EQ(vm.stepTitles(), (QStringList{u"Sign in"_s, u"Voice"_s, u"fn or Right Ctrl key"_s, u"Try it"_s}));
    wire(vm);
    signIn();
    // The spoken number is the index plus one. "current" wins over "done": step 0 is done in both
    // of its rows, yet on page 0 it reads as current. An index past the last step gives an empty
    // string.
    const struct Case {
        int step;
        int current;
        QString label;
    } cases[] = {
        {0, 1, u"Step 1, Sign in, done"_s},
        {1, 1, u"Step 2, Voice, current"_s},
        {2, 1, u"Step 3, fn or Right Ctrl key"_s},
        {3, 3, u"Step 4, Try it, current"_s},
        {0, 0, u"Step 1, Sign in, current"_s},
        {4, 0, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vm.railLabel(c.step, c.current), c.label) << c.step << " on " << c.current;
}

// Passing a step is not doing it: skipped, or with no way to hear the keys,
// the rail does not tick it.
TEST_F(SetupViewModelTest, OnlyStepsReallyDoneAreTicked)
{
    SetupViewModel vm;
    wire(vm);
    EmitCount changes(&vm, &SetupViewModel::doneStepsChanged);
    signIn();
    EXPECT_EQ(vm.doneSteps(), QList<int>{int(SetupStep::SignIn)});
    vm.skip(int(SetupStep::Voice));
    model->setFnUsage(FnKeyUsage::DoNothing);
    model->setInputMonitoring(KeyAccess::Denied);
    model->setInputGroupHelps(true);
    EXPECT_EQ(vm.setupStep(), SetupStep::Keyboard);
    vm.skip(int(SetupStep::Keyboard));
    EXPECT_EQ(vm.setupStep(), SetupStep::TryIt);
    // Voice and Keyboard were both passed by skipping, so only the sign-in counts.
    EXPECT_EQ(vm.doneSteps(), QList<int>{int(SetupStep::SignIn)});
    EXPECT_EQ(vm.railLabel(int(SetupStep::Keyboard), int(SetupStep::TryIt)), u"Step 3, fn or Right Ctrl key"_s);

    // The fn setting is already DoNothing, so access and group alone decide. X11Only counts as
    // done only when joining the group would not help.
    const struct {
        const char *name;
        KeyAccess access;
        bool groupHelps;
        bool done;
    } cases[] = {
        {"keyboards readable", KeyAccess::Granted, false, true},
        {"X11 keys, and the group could do better", KeyAccess::X11Only, true, false},
        {"X11 keys, nothing better to be had", KeyAccess::X11Only, false, true},
        {"no key heard, nothing to join", KeyAccess::Denied, false, false},
        {"not looked yet", KeyAccess::Unknown, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model->setInputMonitoring(c.access);
        model->setInputGroupHelps(c.groupHelps);
        EXPECT_EQ(vm.doneSteps().contains(int(SetupStep::Keyboard)), c.done);
    }
    // A lower bound, because the two setters run one after the other and a row can pass through a
    // mixed state. X11Only, for one, is set while groupHelps is still false from the row before.
    EXPECT_GT(changes.count(), 2);
}

TEST_F(SetupViewModelTest, TryItNowClosesTheWindowBeforeTheShellShowsThePanel)
{
    SetupViewModel vm;
    wire(vm);
    // The starting text tells a signal that never came from one that came before any shell call,
    // which leaves an empty list.
    QStringList callsWhenClosed{u"not closed"_s};
    QObject::connect(&vm, &SetupViewModel::closeRequested, [&] { callsWhenClosed = shell.calls; });
    vm.tryItNow();
    EXPECT_EQ(callsWhenClosed, QStringList());
    EXPECT_EQ(shell.calls, QStringList{u"summonForTyping"_s});

    shell.calls.clear();
    EmitCount closes(&vm, &SetupViewModel::closeRequested);
    // Finishing closes the window too, but unlike tryItNow() it leaves the shell alone.
    vm.finish();
    EXPECT_EQ(closes.count(), 1);
    EXPECT_TRUE(shell.calls.isEmpty());
}

TEST_F(SetupViewModelTest, AShellWithoutTheMethodIsSkipped)
{
    SetupViewModel vm;
    // A plain QObject has no summonForTyping method. The close request must still go out, as it
    // must with no shell at all.
    QObject notAShell;
    vm.setShell(&notAShell);
    EmitCount closes(&vm, &SetupViewModel::closeRequested);
    vm.tryItNow();
    EXPECT_EQ(closes.count(), 1);
    vm.setShell(nullptr);
    vm.tryItNow();
    EXPECT_EQ(closes.count(), 2);
}
