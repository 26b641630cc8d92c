/*
 * Loads the real settings QML into a window, drives it with simulated clicks and keys, and checks
 * the texts, switches and recorded shell calls that result. A test first arranges the fixture's
 * packs, selection and account, then calls open(), which hands those objects to the window as
 * initial properties. From then on a change travels from the C++ objects through bindings to the
 * screen, and a click travels back to the fakes. Both can take some event loop turns, so the tests
 * spin or render frames before they look. The tests also save pictures of the form's sections in
 * their different states.
 */
#include "SettingsFixture.h"
#include "SetupViewTestSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// The settings window over fakes and a real settings file, as the window
// router opens it.
class SettingsWindowTest : public SettingsFixture {
protected:
    // Both early exits return before the base class has built anything, so model stays null.
    // GoogleTest still runs TearDown after a skip or a fatal failure here, which is why TearDown
    // tests model before it calls the base class.
    void SetUp() override
    {
        // Without X the test is skipped, unless KOLU_REQUIRE_DISPLAY is set. Then it fails
        // instead, so a run that is meant to have a display cannot pass by skipping everything.
        if (!onXDisplay()) {
            ASSERT_FALSE(qEnvironmentVariableIsSet("KOLU_REQUIRE_DISPLAY")) << "not on X11";
            GTEST_SKIP() << "needs an X display (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        }
        SettingsFixture::SetUp();
    }

    void TearDown() override
    {
        // The order matters. The window's bindings need a living engine, and the window holds
        // plain pointers to the model, account and other objects that the base class takes down
        // last.
        window.reset();
        engine.reset();
        if (model)
            SettingsFixture::TearDown();
    }

    void open()
    {
        // The import path u":/" points into the compiled-in resources, so the QML modules are
        // found in the test binary rather than on disk.
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(u":/"_s);
        QQmlComponent component(engine.get(), QUrl(u"qrc:/app/kolu/ui/Settings/SettingsWindow.qml"_s));
        // Initial properties are set before the component completes, so the first evaluation of
        // the bindings already sees real objects. They are passed as plain QObject pointers and
        // the fixture keeps ownership. The cast gives null when loading failed or the root is not
        // a window, and the assertion below then prints the QML errors.
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
            {{u"model"_s, QVariant::fromValue<QObject *>(model.get())},
             {u"account"_s, QVariant::fromValue<QObject *>(account.get())},
             {u"downloads"_s, QVariant::fromValue<QObject *>(downloads.get())},
             {u"updates"_s, QVariant::fromValue<QObject *>(updates.get())},
             {u"shell"_s, QVariant::fromValue<QObject *>(&settingsShell)}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->show();
        ASSERT_TRUE(spinUntil([&] { return window->isExposed(); }));
        renderFrames(window.get());
    }

    // Gives null when no shown item has that name, and the tests compare with null to prove that
    // something is absent. named() below also finds hidden items, so it suits sections and the
    // form itself.
    QQuickItem *shown(const QString &name) { return shownItem(window.get(), name); }
    QQuickItem *named(const QString &name) { return window->findChild<QQuickItem *>(name); }
    // A null item reads as an empty text. This lets a spinUntil condition ask for the text of a
    // row that has not appeared yet.
    QString textOf(QQuickItem *item) { return item ? item->property("text").toString() : QString(); }

    static bool isShown(QQuickItem *item)
    {
        // An item keeps its own opacity of 1 even inside a parent faded to 0, so checking the item
        // alone would count it as shown. The walk therefore covers each ancestor too. A null item
        // skips the loop and returns true.
        for (QQuickItem *up = item; up; up = up->parentItem()) {
            if (!up->isVisible() || up->opacity() <= 0)
                return false;
        }
        return true;
    }
    // Every text a person can see in the window (scrolled in or not).
    QStringList shownTexts()
    {
        QStringList texts;
        for (QQuickItem *item : allItems(window->contentItem())) {
            if (item->inherits("QQuickText") && isShown(item) && !textOf(item).isEmpty())
                texts << textOf(item);
        }
        return texts;
    }
    // The texts of the shown items of that name, in the order of the form.
    QStringList shownTextsOf(const QString &name)
    {
        QStringList texts;
        for (QQuickItem *item : allItems(window->contentItem())) {
            // Unlike shownTexts(), this keeps empty texts, so the size of the result is the number
            // of shown items with that name.
            if (item->objectName() == name && isShown(item))
                texts << textOf(item);
        }
        return texts;
    }

    // Scrolls the form so that the item's top is on screen, as near the top as it goes.
    void reveal(QQuickItem *item)
    {
        auto *form = qobject_cast<QQuickItem *>(named(u"settingsForm"_s));
        ASSERT_TRUE(form && item);
        // The position is taken relative to the scrolled content, not the window, so it does not
        // depend on where the form is scrolled now.
        const qreal top = item->mapToItem(form->property("contentItem").value<QQuickItem *>(), QPointF()).y();
        // The furthest scroll position, held at 0 when the content is shorter than the form,
        // because std::clamp needs its lower bound not to exceed the upper. With content of 900
        // and a form of 620 it is 280. An item at 400 then asks for 384 and gets 280, while one at
        // 10 asks for -6 and gets 0.
        const qreal most = std::max<qreal>(0, form->property("contentHeight").toReal() - form->height());
        form->setProperty("contentY", std::clamp<qreal>(top - 16, 0, most));
        renderFrames(window.get());
    }
    void click(const QString &name)
    {
        QQuickItem *item = shown(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        // A click goes to a place in the window, so an item below the visible part of the form has
        // to be scrolled in first.
        reveal(item);
        clickItem(window.get(), item);
    }
    void pictureOf(const QString &section)
    {
        reveal(named(section));
        keepPicture(window.get(), u"settings-"_s + section + u".png"_s);
    }
    // Takes a separate picture name, so that one section can be kept in several states without one
    // picture replacing another.
    void pictureOf(const QString &section, const QString &name)
    {
        reveal(named(section));
        keepPicture(window.get(), u"settings-"_s + name + u".png"_s);
    }

    // Declared before the window, so that even plain member destruction, which runs in reverse
    // order, ends the window first.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace

TEST_F(SettingsWindowTest, ShowsEverySectionOverARealModel)
{
    storeSelection(Selection{u"local"_s, u"fake-stt"_s, u"fake-tts"_s});
    installPack(u"local"_s, ModelKind::Llm, u"KOLU Qwen3 4B"_s, u"fake"_s, 5, 32, 4500);
    installPack(u"cloud"_s, ModelKind::Llm, u"KOLU Cloud"_s, u"anthropic"_s, 10);
    installPack(u"listener-fr"_s, ModelKind::Stt, u"KOLU Listening, French"_s);
    startReady();
    signIn();
    model->setMicAvailable(true);
    model->setFallback(ModelKind::Tts, u"The Speaker could not load, so answers show as text."_s);
    // The time is written straight into the fake, so changed() has to be called by hand to
    // announce it. Two hours, 2 * 3600 seconds, is what the text "Last checked 2 hours ago" below
    // relies on.
    updater->lastCheck = QDateTime::currentDateTimeUtc().addSecs(-2 * 3600);
    updater->changed();
    // Put in place while the window was closed: the window scans when it opens.
    installed.packs << ModelPack(fakeManifest(ModelKind::Tts, u"speaker-2"_s));
    open();

    EXPECT_EQ(window->title(), u"KOLU Settings"_s);
    EXPECT_EQ(window->size(), QSize(560, 620));
    const QStringList texts = shownTexts();
    for (const QString &expected :
         {u"Ada L"_s, u"ada@example.org"_s, u"Answer with"_s, u"On this computer"_s, u"Cloud"_s,
          u"Open at login"_s, u"Talk"_s, u"Hold fn or Right Ctrl"_s, u"Stop an answer"_s, u"Listener"_s,
          u"Speaker"_s, u"The Speaker could not load, so answers show as text."_s, u"Version 1.4.2"_s,
          u"Check for Updates..."_s, u"Last checked 2 hours ago"_s}) {
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    }
    // Two Listeners and, after the scan on opening, two Speakers: both rows are pickers.
    int pickers = 0;
    // Each comparison adds 0 or 1 to the count.
    for (QQuickItem *item : allItems(window->contentItem()))
        pickers += item->objectName() == u"speechPicker"_s && item->isVisible();
    EXPECT_EQ(pickers, 2);
    EXPECT_FALSE(texts.contains(u"Microphone is unavailable. Typing still works."_s));

    for (const QString &section : {u"accountSection"_s, u"answersSection"_s, u"startupSection"_s,
                                   u"keyboardSection"_s, u"speechSection"_s, u"permissionsSection"_s,
                                   u"updatesSection"_s})
        pictureOf(section);

    click(u"checkForUpdatesButton"_s);
    EXPECT_EQ(updater->checks, 1);
    // The whole list of calls is compared, so this also proves that opening the window and
    // checking for updates asked nothing of the shell.
    click(u"signOutButton"_s);
    EXPECT_EQ(settingsShell.calls, QStringList{u"signOut"_s});
}

TEST_F(SettingsWindowTest, EscapeClosesTheWindowAndItComesBackAsItWas)
{
    open();
    // Key events need an active window, so Escape is sent after the activation has arrived.
    window->requestActivate();
    ASSERT_TRUE(spinUntil([&] { return window->isActive(); }));
    QQuickItem *form = named(u"settingsForm"_s);
    ASSERT_NE(form, nullptr);
    // Any position other than the starting one would do. A form built anew would come back at 0,
    // so finding 120 again shows that the window was hidden and kept. The form pointer taken here
    // is also used after the reopening.
    form->setProperty("contentY", 120);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return !window->isVisible(); }));

    window->show();
    ASSERT_TRUE(spinUntil([&] { return window->isExposed(); }));
    EXPECT_EQ(form->property("contentY").toReal(), 120);
}

// A Thinker or a Listener that cannot be taken says why in its own row, and
// keeps saying it after the passing notice is gone.
TEST_F(SettingsWindowTest, AChoiceThatCannotBeTakenSaysWhyInItsRow)
{
    storeSelection(Selection{u"cloud"_s, u"fake-stt"_s, u"fake-tts"_s});
    installPack(u"cloud"_s, ModelKind::Llm, u"KOLU Cloud"_s, u"anthropic"_s, 10);
    // This Thinker and the Listener below name the engine "nowhere", and the test expects choosing
    // either to be refused.
    installPack(u"broken"_s, ModelKind::Llm, u"My model"_s, u"nowhere"_s, 5);
    installPack(u"listener-x"_s, ModelKind::Stt, u"Odd Listener"_s, u"nowhere"_s);
    startReady();
    signIn();
    open();
    EXPECT_EQ(shown(u"answerProblem"_s), nullptr);

    click(u"segment0"_s);
    ASSERT_TRUE(spinUntil([&] { return shown(u"answerProblem"_s) != nullptr; }));
    const QString why = textOf(shown(u"answerProblem"_s));
    EXPECT_TRUE(why.startsWith(u"Could not switch: "_s)) << why.toStdString();
    EXPECT_TRUE(why.contains(u"My model"_s)) << why.toStdString();
    // A refused choice leaves the earlier selection in force.
    EXPECT_EQ(model->selection().llm, u"cloud"_s);
    model->show(u"A later notice."_s); // the row keeps its own outcome
    renderFrames(window.get());
    EXPECT_EQ(textOf(shown(u"answerProblem"_s)), why);
    pictureOf(u"answersSection"_s, u"thinker-refused"_s);

    // The Listener's picker offers the two; the other one is chosen.
    QObject *listenerRow = nullptr;
    // The row's model is found by its class name and its kind property, so the test needs neither
    // its header nor a pointer from the window.
    for (QObject *row : window->findChildren<QObject *>()) {
        if (row->inherits("kolu::SpeechPartModel") && row->property("kind").toString() == u"stt"_s)
            listenerRow = row;
    }
    ASSERT_NE(listenerRow, nullptr);
    ASSERT_EQ(listenerRow->property("optionNames").toStringList().size(), 2);
    // Flips between the two indexes, 0 to 1 and 1 to 0. It holds for exactly two options, hence
    // the assertion before it.
    const int other = 1 - listenerRow->property("currentIndex").toInt();
    QMetaObject::invokeMethod(listenerRow, "choose", Q_ARG(int, other));
    ASSERT_TRUE(spinUntil([&] { return !shownTextsOf(u"speechProblem"_s).isEmpty(); }));
    renderFrames(window.get());
    const QStringList rows = shownTextsOf(u"speechProblem"_s);
    // One line and no more: the Speaker's row must not repeat the Listener's problem.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].contains(u"Odd Listener"_s)) << rows[0].toStdString();
    pictureOf(u"speechSection"_s, u"listener-refused"_s);
}

// Before sign-in the account row says so and leads to the sign-in.
TEST_F(SettingsWindowTest, AccountRowBeforeSignInOffersTheSignIn)
{
    open();
    EXPECT_TRUE(shownTexts().contains(u"Not signed in"_s));
    EXPECT_EQ(shown(u"signOutButton"_s), nullptr);
    pictureOf(u"accountSection"_s, u"account-signed-out"_s);
    click(u"signInButton"_s);
    EXPECT_EQ(settingsShell.calls, QStringList{u"showSetup"_s});
}

TEST_F(SettingsWindowTest, LoginSwitchShowsARefusalAndTurnsBack)
{
    open();
    // The refusal is set on the fake shell before the click, so the switch has to return to off by
    // itself and the reason has to appear below it.
    settingsShell.refuse = true;
    QQuickItem *toggle = shown(u"openAtLoginSwitch"_s);
    click(u"openAtLoginSwitch"_s);
    renderFrames(window.get());
    EXPECT_FALSE(toggle->property("checked").toBool());
    EXPECT_EQ(textOf(shown(u"loginError"_s)),
              u"Linux did not allow this change. You can manage it in your desktop's autostart settings."_s);
    pictureOf(u"startupSection"_s, u"login-refused"_s);

    // The same switch is tried again without reopening, which shows that a success also clears the
    // earlier error.
    settingsShell.refuse = false;
    click(u"openAtLoginSwitch"_s);
    renderFrames(window.get());
    EXPECT_TRUE(toggle->property("checked").toBool());
    EXPECT_TRUE(settingsShell.loginItem);
    EXPECT_EQ(shown(u"loginError"_s), nullptr);
    pictureOf(u"startupSection"_s, u"login-on"_s);
}

TEST_F(SettingsWindowTest, OfferedThinkerDownloadsFromTheModeControl)
{
    // The list is replaced, not extended, so the cloud Thinker is the single installed pack and
    // the local one can be offered as a download.
    installed.packs = {ModelPack(ModelManifest::make(u"cloud"_s, ModelKind::Llm, u"KOLU Cloud"_s, u"anthropic"_s, 0,
                                                     8, 1))};
    model->setSelection(Selection{u"cloud"_s, std::nullopt, std::nullopt});
    open();
    pictureOf(u"answersSection"_s, u"thinker-offered"_s);
    EXPECT_EQ(shown(u"thinkerDownloadRow"_s), nullptr);

    // With no local Thinker installed, choosing this segment starts the download itself. fetchOf()
    // waits until that fetch is running.
    click(u"segment0"_s);
    auto fetch = fetchOf(u"local-thinker"_s);
    // Sizes are shown in decimal units, so 600'000'000 bytes read as 600.0 MB.
    fetch->report(600'000'000);
    ASSERT_TRUE(spinUntil([&] { return textOf(shown(u"downloadRowCounts"_s)) == u"600.0 MB of 2.4 GB"_s; }));
    EXPECT_EQ(shown(u"answerSummary"_s), nullptr);
    pictureOf(u"answersSection"_s, u"thinker-downloading"_s);

    // Ends the fetch with an error in place of a result. The status 500 must reach the sentence in
    // the row, and the button must turn into a retry.
    fetch->end(std::make_exception_ptr(PackDownloadError::server(500)));
    ASSERT_TRUE(spinUntil([&] { return shown(u"downloadRowFailureText"_s) != nullptr; }));
    EXPECT_EQ(textOf(shown(u"downloadRowFailureText"_s)),
              u"The download server answered with an error (500). Please try again later."_s);
    EXPECT_EQ(textOf(shown(u"downloadRowButton"_s)), u"Try Again"_s);
    pictureOf(u"answersSection"_s, u"thinker-failed"_s);
}

TEST_F(SettingsWindowTest, SpeechRowsOfferDownloadsAndTheMicrophoneNoteFollowsTheModel)
{
    model->setMicAvailable(false);
    open();
    // Nothing of speech installed: both rows offer the catalog's packs.
    EXPECT_EQ(shownTextsOf(u"downloadTitle"_s), (QStringList{u"Listener"_s, u"Speaker"_s}));
    EXPECT_NE(shown(u"micNote"_s), nullptr);
    pictureOf(u"speechSection"_s, u"speech-offered"_s);
    pictureOf(u"permissionsSection"_s, u"permissions-no-mic"_s);

    // Changed while the window is open, so the note has to go through the binding alone, without a
    // new scan or a reopening.
    model->setMicAvailable(true);
    renderFrames(window.get());
    EXPECT_EQ(shown(u"micNote"_s), nullptr);
}
