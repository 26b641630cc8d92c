/*
 * Renders TalkKeyPermissionRows in a real window and checks which parts appear as the AppModel
 * changes. The fixture builds a small QML scene around the rows, hands it the model and a
 * recording shell, and waits until the window is exposed. Each test then writes to the model,
 * renders frames so that bindings and layout catch up, and looks items up by name, where null
 * means not shown. Clicks are checked through the calls the shell recorded, and several states are
 * also kept as pictures.
 */
#include "UI/Components/Theme.h"

#include "IdleAppModel.h"
#include "SetupFixture.h"
#include "SetupViewTestSupport.h"
#include "RequireXDisplay.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// The 56 added to the height and taken from the width is a margin of 28 on each side, so the rows
// are 576 - 56 = 520 wide. The scene's height follows the rows as blocks come and go.
constexpr auto kScene = R"(
import QtQuick
import app.kolu.ui

ThemeBackground {
    required property QtObject appModel
    required property QtObject appShell
    width: 576
    height: rows.implicitHeight + 56
    TalkKeyPermissionRows {
        id: rows
        x: 28
        y: 28
        width: parent.width - 56
        model: appModel
        shell: appShell
    }
}
)";

class TalkKeyPermissionRowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KOLU_REQUIRE_X_DISPLAY();
        ASSERT_TRUE(dir.isValid());
        model = makeIdleAppModel(dir);
        engine = std::make_unique<QQmlEngine>();
        // Lets the engine find the app.kolu.ui module in the compiled-in resources instead of on
        // disk.
        engine->addImportPath(u":/"_s);
        QQmlComponent component(engine.get());
        component.setData(kScene, QUrl(u"qrc:/tests/RowsScene.qml"_s));
        // Required properties must have values at creation, so model and shell are passed in here;
        // setting them afterwards would be too late. A failed creation, or a root that is no
        // QQuickItem, gives null, which the next check reports with the component's errors.
        scene.reset(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{u"appModel"_s, QVariant::fromValue<QObject *>(model.get())},
             {u"appShell"_s, QVariant::fromValue<QObject *>(&shell)}})));
        ASSERT_TRUE(scene) << component.errorString().toStdString();
        window = std::make_unique<QQuickWindow>();
        // This sets only the visual parent. The scene still belongs to its unique_ptr, not to the
        // window.
        scene->setParentItem(window->contentItem());
        window->resize(576, 420);
        window->show();
        ASSERT_TRUE(spinUntil([&] { return window->isExposed(); }));
    }

    // Items go before the window that shows them, and the engine last, since it must outlive the
    // objects it created. gtest also calls this after a set-up that stopped early, when resetting
    // an empty pointer does nothing.
    void TearDown() override
    {
        scene.reset();
        window.reset();
        engine.reset();
    }

    QQuickItem *shown(const char *name) { return shownItem(scene.get(), QString::fromLatin1(name)); }

    void picture(const QString &name)
    {
        // The scene's height changes with the visible rows, so the window is matched to it before
        // each picture.
        window->resize(576, int(scene->height()));
        keepPicture(window.get(), name);
    }

    QTemporaryDir dir;
    std::unique_ptr<AppModel> model;
    FakeShell shell;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickItem> scene;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace

TEST_F(TalkKeyPermissionRowsTest, ShowOnlyWhatNeedsFixingAndFollowTheModel)
{
    // Before the first look: both blocks, without the group's steps.
    renderFrames(window.get());
    EXPECT_NE(shown("accessFix"), nullptr);
    EXPECT_NE(shown("fnBlock"), nullptr);
    EXPECT_EQ(shown("accessGranted"), nullptr);
    EXPECT_EQ(shown("copyCommandButton"), nullptr);
    picture(u"rows-unknown.png"_s);

    model->setInputMonitoring(KeyAccess::Denied);
    model->setInputGroupHelps(true);
    renderFrames(window.get());
    // Fn usage is still Unknown at this point, so the fn block is up along with the group's steps
    // and all three buttons can be clicked in one go.
    clickItem(window.get(), shown("copyCommandButton"));
    clickItem(window.get(), shown("keyboardSettingsButton"));
    clickItem(window.get(), shown("reopenButton"));
    EXPECT_EQ(shell.calls,
              (QStringList{u"requestInputMonitoring"_s, u"openKeyboardSettings"_s, u"relaunch"_s}));

    model->setFnUsage(FnKeyUsage::DoNothing);
    renderFrames(window.get());
    EXPECT_NE(shown("accessFix"), nullptr);
    EXPECT_NE(shown("fallbackNote"), nullptr);
    EXPECT_EQ(shown("fnBlock"), nullptr);
    picture(u"rows-denied.png"_s);

    model->setInputMonitoring(KeyAccess::Granted);
    model->setInputGroupHelps(false);
    renderFrames(window.get());
    EXPECT_EQ(shown("accessFix"), nullptr);
    EXPECT_NE(shown("accessGranted"), nullptr);
    picture(u"rows-granted.png"_s);
}

// Each way of hearing the keys, with the input group offered only where it helps.
TEST_F(TalkKeyPermissionRowsTest, SayWhichSourceWorks)
{
    // With fn free the fn block stays away, and the pictures differ only in the access part.
    model->setFnUsage(FnKeyUsage::DoNothing);
    const struct {
        const char *picture;
        KeyAccess access;
        bool groupHelps;
        QString heading;
        bool steps;
        bool fallback;
    } cases[] = {
        {"rows-x11-group-helps.png", KeyAccess::X11Only, true, u"KOLU hears Right Ctrl through X11"_s, true, false},
        {"rows-x11.png", KeyAccess::X11Only, false, u"KOLU hears Right Ctrl through X11"_s, false, false},
        {"rows-none.png", KeyAccess::Denied, false, u"KOLU cannot hear the talk key here"_s, false, false},
        {"rows-none-group-helps.png", KeyAccess::Denied, true, u"Add yourself to the input group"_s, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.picture);
        model->setInputMonitoring(c.access);
        model->setInputGroupHelps(c.groupHelps);
        renderFrames(window.get());
        // The next lines dereference the looked-up items, so a missing heading must end the test
        // here instead of crashing it.
        ASSERT_NE(shown("accessHeading"), nullptr);
        EXPECT_EQ(shown("accessHeading")->property("text").toString(), c.heading);
        // Compared in full with the shared copy function, given the same two inputs as the model.
        EXPECT_EQ(shown("accessStatus")->property("text").toString(),
                  TalkKeyCopy::accessStatus(c.access, c.groupHelps));
        // The steps and their copy button must come and go together, so both are held to the same
        // flag.
        EXPECT_EQ(shown("grantSteps") != nullptr, c.steps);
        EXPECT_EQ(shown("copyCommandButton") != nullptr, c.steps);
        EXPECT_EQ(shown("fallbackNote") != nullptr, c.fallback);
        picture(QString::fromLatin1(c.picture));
    }
}

TEST_F(TalkKeyPermissionRowsTest, ReopenIsOfferedOnlyWhenTheShellCanRelaunch)
{
    // Denied with a helpful group is the state in which the reopen button can otherwise be
    // clicked, so its absence below comes from the shell alone.
    model->setInputMonitoring(KeyAccess::Denied);
    model->setInputGroupHelps(true);
    shell.canRelaunch = false;
    // The shell's answer is read when it is handed over.
    scene->setProperty("appShell", QVariant::fromValue<QObject *>(nullptr));
    // Handing over the same pointer again would be no change for QML and would re-evaluate
    // nothing, hence the null in between.
    scene->setProperty("appShell", QVariant::fromValue<QObject *>(&shell));
    renderFrames(window.get());
    EXPECT_EQ(shown("reopenButton"), nullptr);
    EXPECT_NE(shown("copyCommandButton"), nullptr);
}
