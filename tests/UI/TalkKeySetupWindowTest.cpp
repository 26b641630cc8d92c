/*
 * Loads the complete talk-key window from its QML resource and runs each test in both the light
 * and the dark appearance. The fixture switches the shared Theme before the window is built and
 * puts the old setting back afterwards. The tests change the AppModel, render, and check that
 * blocks appear or vanish, that the window's height follows, and that Done closes it by click or
 * by Return.
 */
#include "UI/Components/Theme.h"

#include "IdleAppModel.h"
#include "SettingsFixture.h"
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

// The talk-key window as the window router opens it, in the light or the
// dark appearance.
class TalkKeySetupWindowTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        KOLU_REQUIRE_X_DISPLAY();
        ASSERT_TRUE(dir.isValid());
        // Theme is one instance for the whole process, so its setting is remembered before it is
        // changed; otherwise later tests would inherit this one's appearance.
        wasDark = Theme::instance()->dark();
        Theme::instance()->setDark(GetParam());
        model = makeIdleAppModel(dir);
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(u":/"_s);
        QQmlComponent component(engine.get(), QUrl(u"qrc:/app/kolu/ui/TalkKey/TalkKeySetupWindow.qml"_s));
        // The window is itself the root object of the QML file, so there is no separate scene to
        // attach. Anything but a QQuickWindow casts to null and fails the check below.
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
            {{u"model"_s, QVariant::fromValue<QObject *>(model.get())},
             {u"shell"_s, QVariant::fromValue<QObject *>(&shell)}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->show();
        window->requestActivate();
        ASSERT_TRUE(spinUntil([&] { return window->isExposed(); }));
        renderFrames(window.get());
    }

    void TearDown() override
    {
        window.reset();
        engine.reset();
        // An empty model means the set-up may have stopped before wasDark was read, and its
        // default false must not overwrite the theme.
        if (model)
            Theme::instance()->setDark(wasDark);
    }

    QQuickItem *shown(const char *name) { return shownItem(window.get(), QString::fromLatin1(name)); }
    void picture(const QString &name)
    {
        // The suffix keeps the two runs of a test from writing to the same picture.
        keepPicture(window.get(), name + (GetParam() ? u"-dark.png"_s : u"-light.png"_s));
    }
    // The window's height follows its content: nothing sticks out at the bottom.
    void expectContentFits()
    {
        // The Done button stands for the end of the content. Its bottom edge must lie at least 28
        // and less than 100 above the window's lower edge: in a window 400 high, above 300 and up
        // to 372.
        QQuickItem *done = shown("doneButton");
        ASSERT_NE(done, nullptr);
        const QRectF box = done->mapRectToScene(QRectF(0, 0, done->width(), done->height()));
        EXPECT_LE(box.bottom(), window->height() - 28);
        EXPECT_GT(box.bottom(), window->height() - 100) << "space left under the content";
    }

    QTemporaryDir dir;
    bool wasDark = false;
    std::unique_ptr<AppModel> model;
    SettingsShell shell;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace

TEST_P(TalkKeySetupWindowTest, ShowsWhatNeedsFixingAndFitsItsContent)
{
    EXPECT_EQ(window->title(), u"Set up the talk key"_s);
    EXPECT_EQ(window->width(), 520);
    // Looks through the object tree by object name, so unlike shown() it does not depend on the
    // title being visible.
    auto *title = window->findChild<QQuickItem *>(u"talkKeyTitle"_s);
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("text").toString(), u"Hold fn or Right Ctrl to talk"_s);

    // Before the first look both blocks show.
    EXPECT_NE(shown("accessFix"), nullptr);
    EXPECT_NE(shown("fnBlock"), nullptr);
    expectContentFits();
    picture(u"talkkey-unknown"_s);
    // Kept from the state with both blocks, to show below that the window shrinks once they are
    // gone.
    const int tall = window->height();

    model->setInputMonitoring(KeyAccess::Granted);
    model->setFnUsage(FnKeyUsage::DoNothing);
    renderFrames(window.get());
    EXPECT_EQ(shown("accessFix"), nullptr);
    EXPECT_EQ(shown("fnBlock"), nullptr);
    EXPECT_NE(shown("accessGranted"), nullptr);
    EXPECT_LT(window->height(), tall);
    expectContentFits();
    picture(u"talkkey-granted"_s);

    // This comes last because it hides the window, and nothing could be rendered or clicked
    // afterwards.
    clickItem(window.get(), shown("doneButton"));
    EXPECT_FALSE(window->isVisible());
}

TEST_P(TalkKeySetupWindowTest, ReturnPressesDoneWhereverTheFocusIs)
{
    model->setInputMonitoring(KeyAccess::Denied);
    model->setInputGroupHelps(true);
    model->setFnUsage(FnKeyUsage::DoNothing);
    renderFrames(window.get());
    // A fix button takes the focus when clicked.
    clickItem(window.get(), shown("copyCommandButton"));
    EXPECT_EQ(shell.calls, QStringList{u"requestInputMonitoring"_s});
    // Makes sure the copy click left the window open, so that its closing below can only come from
    // Return.
    ASSERT_TRUE(window->isVisible());
    pressKey(window.get(), Qt::Key_Return);
    EXPECT_FALSE(window->isVisible());
}

// The parameter feeds Theme::setDark, so false is the Light run and true the Dark one; the lambda
// puts these words into the test names instead of an index.
INSTANTIATE_TEST_SUITE_P(TalkKeyWindow, TalkKeySetupWindowTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Dark" : "Light"; });
