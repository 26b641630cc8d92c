/*
 * Checks, without any QML, how TalkKeyAccessModel turns an AppModel's key access, input group and
 * fn usage values into flags and texts for the rows. The fixture joins a real but idle AppModel, a
 * FakeShell that records calls, and the access model under test. Two table tests write a state
 * into the AppModel and read the derived answers back. The other two cover change signals,
 * including the loss of the model, and the actions passed on to the shell.
 */
#include "UI/Components/TalkKeyAccessModel.h"

#include "IdleAppModel.h"
#include "SetupFixture.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// Tests write to model and read from access, which was handed a raw pointer to it. Members are
// destroyed in reverse order, so access goes before the shell and the model it points to.
class TalkKeyAccessModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here ends the set-up and gtest skips the test body, so no test
        // dereferences an empty model.
        ASSERT_TRUE(dir.isValid());
        model = makeIdleAppModel(dir);
        access.setModel(model.get());
        access.setShell(&shell);
    }

    QTemporaryDir dir;
    std::unique_ptr<AppModel> model;
    FakeShell shell;
    TalkKeyAccessModel access;
};

} // namespace

TEST_F(TalkKeyAccessModelTest, ShowsWhatStillNeedsFixing)
{
    // One text serves two rows: fn usage that is still Unknown is worded as if fn opened emoji.
    const QString emoji = u"On this computer, pressing fn opens emoji as well. In your desktop's keyboard settings, "
                          u"remove that shortcut so fn only talks to KOLU."_s;
    const struct Case {
        KeyAccess access;
        FnKeyUsage fn;
        bool fix;
        bool fnBlock;
        QString note;
    } cases[] = {
        // Before the supervisor's first look both are unknown.
        {KeyAccess::Unknown, FnKeyUsage::Unknown, true, true, emoji},
        {KeyAccess::Granted, FnKeyUsage::DoNothing, false, false, u"The fn key is free for KOLU."_s},
        {KeyAccess::Denied, FnKeyUsage::DoNothing, true, false, u"The fn key is free for KOLU."_s},
        {KeyAccess::X11Only, FnKeyUsage::DoNothing, true, false, u"The fn key is free for KOLU."_s},
        {KeyAccess::Granted, FnKeyUsage::Dictation, false, true, TalkKeyCopy::fnSettingNote(FnKeyUsage::Dictation)},
        {KeyAccess::Denied, FnKeyUsage::EmojiAndSymbols, true, true, emoji},
    };
    for (const Case &c : cases) {
        // The enums are cast to int, so a failing row is named by its two numeric values.
        SCOPED_TRACE(::testing::Message() << int(c.access) << "/" << int(c.fn));
        // The same model serves every row, so both values are written each time and nothing is
        // left over from the row before.
        model->setInputMonitoring(c.access);
        model->setFnUsage(c.fn);
        // X11Only does not count as granted, although the key is heard then, so its row still
        // expects the fix to show.
        EXPECT_EQ(access.accessGranted(), c.access == KeyAccess::Granted);
        EXPECT_EQ(access.showsAccessFix(), c.fix);
        EXPECT_EQ(access.showsFnBlock(), c.fnBlock);
        // The note is checked in rows without the fn block too: with DoNothing it says that the
        // key is free.
        EXPECT_EQ(access.fnNote(), c.note);
    }
}

// The three ways the keys can be heard, each with and without the input
// group as a way to do better: which words show, and whether the steps do.
TEST_F(TalkKeyAccessModelTest, SaysWhichSourceWorksAndOffersTheGroupOnlyWhereItHelps)
{
    const QString limits = u"The key works while an X11 session runs, and under Wayland only over KOLU's own windows."_s;
    const struct Case {
        const char *name;
        KeyAccess access;
        bool groupHelps;
        QString heading;
        QString statusStart;
        bool advice;
        bool fallback;
    } cases[] = {
        {"keyboards readable", KeyAccess::Granted, false, {}, {}, false, false},
        // Another node refused beside a readable keyboard changes nothing.
        {"keyboards readable, one refused", KeyAccess::Granted, true, {}, {}, false, false},
        {"X11 keys, group would help", KeyAccess::X11Only, true, u"KOLU hears Right Ctrl through X11"_s,
         limits + u" Joining the input group makes it work everywhere"_s, true, false},
        {"X11 keys, no keyboard node or root", KeyAccess::X11Only, false, u"KOLU hears Right Ctrl through X11"_s,
         limits, false, false},
        {"nothing, group would help", KeyAccess::Denied, true, u"Add yourself to the input group"_s,
         TalkKeyCopy::permissionWhy(), true, true},
        {"nothing, nothing to join", KeyAccess::Denied, false, u"KOLU cannot hear the talk key here"_s,
         u"No keyboard here can be read and there is no X11 display"_s, false, false},
        {"not looked yet", KeyAccess::Unknown, false, u"KOLU cannot hear the talk key here"_s,
         u"No keyboard here can be read"_s, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model->setInputMonitoring(c.access);
        // Access and group help are set independently. With Denied, true gives advice and
        // fallback, while false gives neither; with Granted, true changes nothing.
        model->setInputGroupHelps(c.groupHelps);
        EXPECT_EQ(access.x11Only(), c.access == KeyAccess::X11Only);
        EXPECT_EQ(access.showsGrantAdvice(), c.advice);
        EXPECT_EQ(access.showsFallback(), c.fallback);
        // The Granted rows leave heading and statusStart empty, so their texts are not compared.
        if (c.access == KeyAccess::Granted)
            continue;
        EXPECT_EQ(access.accessHeading(), c.heading);
        // Only the start is compared, which lets a row give the opening words and leave out what
        // follows.
        EXPECT_TRUE(access.accessStatus().startsWith(c.statusStart)) << access.accessStatus().toStdString();
        // The X11 limits are said whenever, and only when, X11 is what works.
        EXPECT_EQ(access.accessStatus().contains(u"Wayland"_s), c.access == KeyAccess::X11Only);
    }
}

TEST_F(TalkKeyAccessModelTest, FollowsTheSupervisorsWrites)
{
    // Counting starts here, after the fixture has attached the model, so the set-up adds nothing
    // to the numbers below.
    EmitCount changes(&access, &TalkKeyAccessModel::viewChanged);
    model->setInputMonitoring(KeyAccess::Granted);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(access.accessGranted());
    model->setFnUsage(FnKeyUsage::DoNothing);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_FALSE(access.showsFnBlock());
    model->setInputMonitoring(KeyAccess::X11Only);
    model->setInputGroupHelps(true);
    // Two writes since the count of 2, access and then group help, each add one signal: 2 + 2 = 4.
    EXPECT_EQ(changes.count(), 4);
    EXPECT_TRUE(access.showsGrantAdvice());
    // A model that goes away leaves the rows as a fresh model would.
    model.reset();
    EXPECT_FALSE(access.accessGranted());
}

TEST_F(TalkKeyAccessModelTest, FixesGoThroughTheShell)
{
    access.copyGrantCommand();
    access.relaunch();
    access.openKeyboardSettings();
    // The list is compared in call order, and it shows that copyGrantCommand reaches the shell as
    // requestInputMonitoring.
    EXPECT_EQ(shell.calls,
              (QStringList{u"requestInputMonitoring"_s, u"relaunch"_s, u"openKeyboardSettings"_s}));
    EXPECT_EQ(access.grantCommand(), u"sudo usermod -aG input $USER"_s);
    EXPECT_TRUE(access.canRelaunch());
    // No second setShell follows, so the getter has to ask the shell again on each call instead of
    // keeping the earlier true.
    shell.canRelaunch = false;
    EXPECT_FALSE(access.canRelaunch());

    // Without a shell, or one that lacks the method, nothing happens.
    QObject plain;
    access.setShell(&plain);
    access.copyGrantCommand();
    EXPECT_FALSE(access.canRelaunch());
    access.setShell(nullptr);
    access.relaunch();
    // Still the three calls from the top of the test: neither the copy on the plain object nor the
    // relaunch without a shell reached the old one.
    EXPECT_EQ(shell.calls.size(), 3);
}
