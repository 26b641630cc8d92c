#include "UI/Components/TalkKeyAccessModel.h"

#include "IdleAppModel.h"
#include "SetupFixture.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

class TalkKeyAccessModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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
    const QString emoji = u"On this computer, pressing fn opens emoji as well. In your desktop's keyboard settings, "
                          u"remove that shortcut so fn only talks to KOLU."_s;
    const struct Case {
        KeyAccess access;
        FnKeyUsage fn;
        bool preview;
        bool fix;
        bool fnBlock;
        QString note;
    } cases[] = {
        // Before the supervisor's first look both are unknown.
        {KeyAccess::Unknown, FnKeyUsage::Unknown, false, true, true, emoji},
        {KeyAccess::Granted, FnKeyUsage::DoNothing, false, false, false, u"The fn key is free for KOLU."_s},
        {KeyAccess::Denied, FnKeyUsage::DoNothing, false, true, false, u"The fn key is free for KOLU."_s},
        {KeyAccess::Granted, FnKeyUsage::Dictation, false, false, true, TalkKeyCopy::fnSettingNote(FnKeyUsage::Dictation)},
        {KeyAccess::Granted, FnKeyUsage::DoNothing, true, true, false, u"The fn key is free for KOLU."_s},
        {KeyAccess::Denied, FnKeyUsage::EmojiAndSymbols, true, true, true, emoji},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.access) << "/" << int(c.fn) << " preview " << c.preview);
        model->setInputMonitoring(c.access);
        model->setFnUsage(c.fn);
        access.setPreview(c.preview);
        EXPECT_EQ(access.accessGranted(), c.access == KeyAccess::Granted);
        EXPECT_EQ(access.showsAccessFix(), c.fix);
        EXPECT_EQ(access.showsFnBlock(), c.fnBlock);
        EXPECT_EQ(access.fnNote(), c.note);
    }
}

TEST_F(TalkKeyAccessModelTest, FollowsTheSupervisorsWrites)
{
    EmitCount changes(&access, &TalkKeyAccessModel::viewChanged);
    model->setInputMonitoring(KeyAccess::Granted);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(access.accessGranted());
    model->setFnUsage(FnKeyUsage::DoNothing);
    EXPECT_EQ(changes.count(), 2);
    EXPECT_FALSE(access.showsFnBlock());
    // A model that goes away leaves the rows as a fresh model would.
    model.reset();
    EXPECT_FALSE(access.accessGranted());
}

TEST_F(TalkKeyAccessModelTest, FixesGoThroughTheShell)
{
    access.copyGrantCommand();
    access.relaunch();
    access.openKeyboardSettings();
    EXPECT_EQ(shell.calls,
              (QStringList{u"requestInputMonitoring"_s, u"relaunch"_s, u"openKeyboardSettings"_s}));
    EXPECT_EQ(access.grantCommand(), u"sudo usermod -aG input $USER"_s);
    EXPECT_TRUE(access.canRelaunch());
    shell.canRelaunch = false;
    EXPECT_FALSE(access.canRelaunch());

    // Without a shell, or one that lacks the method, nothing happens.
    QObject plain;
    access.setShell(&plain);
    access.copyGrantCommand();
    EXPECT_FALSE(access.canRelaunch());
    access.setShell(nullptr);
    access.relaunch();
    EXPECT_EQ(shell.calls.size(), 3);
}
