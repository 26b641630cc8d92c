#include "UI/Components/Theme.h"

#include "Concurrency/TaskHandle.h"
#include "KOLUKit/SetupFlow.h"
#include "Models/PackDownloadError.h"

#include "SetupFixture.h"
#include "SetupViewTestSupport.h"
#include "RequireXDisplay.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// The setup window over fakes, in the light or the dark appearance.
class SetupWindowTest : public SetupFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        KOLU_REQUIRE_X_DISPLAY();
        SetupFixture::SetUp();
        wasDark = Theme::instance()->dark();
        Theme::instance()->setDark(GetParam());
        // What the shell's sign-in hook does: the engines start once signed in.
        account->setOnSignedIn([this] { detach(model->start(), "starting after sign-in"); });
    }

    void open(int shownStep = -1)
    {
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(u":/"_s);
        QQmlComponent component(engine.get(), QUrl(u"qrc:/app/kolu/ui/Setup/SetupWindow.qml"_s));
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
            {{u"account"_s, QVariant::fromValue<QObject *>(account.get())},
             {u"model"_s, QVariant::fromValue<QObject *>(model.get())},
             {u"downloads"_s, QVariant::fromValue<QObject *>(downloads.get())},
             {u"shell"_s, QVariant::fromValue<QObject *>(&shell)},
             {u"shownStep"_s, shownStep}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->show();
        window->requestActivate();
        ASSERT_TRUE(spinUntil([&] { return window->isExposed(); }));
    }

    void TearDown() override
    {
        window.reset();
        engine.reset();
        if (model) {
            Theme::instance()->setDark(wasDark);
            SetupFixture::TearDown();
        }
    }

    // The page now shown once it is `expected` and the one before has faded
    // out, or whatever shows when that does not happen.
    QString settledPage(const QString &expected)
    {
        QQuickItem *area = window->findChild<QQuickItem *>(u"stepArea"_s);
        if (!area)
            return {};
        const auto current = [&] {
            const auto *page = window->property("currentPage").value<QQuickItem *>();
            return page ? page->objectName() : QString();
        };
        spinUntil([&] {
            const auto pages = area->childItems();
            return current() == expected && pages.size() == 1 && pages.first()->opacity() == 1
                   && pages.first()->x() == 0;
        });
        return current();
    }

    QQuickItem *shown(const char *name) { return shownItem(window.get(), QString::fromLatin1(name)); }
    QString textOf(const char *name)
    {
        QQuickItem *item = shown(name);
        return item ? item->property("text").toString() : QString();
    }

    void picture(const QString &name)
    {
        keepPicture(window.get(), name + (GetParam() ? u"-dark.png"_s : u"-light.png"_s));
    }

    // Every shown button lies wholly inside the window.
    void expectButtonsInside()
    {
        const QRectF inside(0, 0, window->width(), window->height());
        for (QQuickItem *item : allItems(window->contentItem())) {
            if (!item->objectName().endsWith(u"Button"_s) || !item->isVisible())
                continue;
            const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            EXPECT_TRUE(inside.contains(box)) << item->objectName().toStdString() << " sticks out";
        }
    }

    bool wasDark = false;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace

// Cancel ends the wait at once, with no warning: the user chose it. So does
// closing the window.
TEST_P(SetupWindowTest, CancelOrClosingEndsTheSignInWait)
{
    for (const bool byClosing : {false, true}) {
        SCOPED_TRACE(byClosing ? "closing the window" : "the Cancel button");
        open();
        ASSERT_EQ(settledPage(u"signInStep"_s), u"signInStep"_s);
        holdSignIn = true;
        clickItem(window.get(), shown("signInButton"));
        ASSERT_TRUE(spinUntil([&] { return account->isSigningIn(); }));
        if (byClosing)
            window->close();
        else
            clickItem(window.get(), shown("signInCancel"));
        ASSERT_TRUE(spinUntil([&] { return !account->isSigningIn(); }));
        EXPECT_FALSE(account->problem());
        EXPECT_FALSE(account->isSignedIn());
        holdSignIn = false;
        signInGate.open = false; // held again on the next round
        window.reset();
        engine.reset();
    }
}

TEST_P(SetupWindowTest, WalksFromSignInToTheFirstQuestion)
{
    open();
    EXPECT_EQ(window->title(), u"Set up KOLU"_s);
    EXPECT_EQ(window->size(), QSize(780, 580));
    ASSERT_EQ(settledPage(u"signInStep"_s), u"signInStep"_s);
    EXPECT_EQ(textOf("signInButton"), u"Continue with Google"_s);
    EXPECT_EQ(shown("signInProblem"), nullptr);
    picture(u"01-sign-in"_s);

    // Return starts the sign-in; while it waits neither Return nor a click starts another.
    holdSignIn = true;
    declineSignIn = true;
    pressKey(window.get(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return account->isSigningIn(); }));
    EXPECT_EQ(textOf("signInButton"), u"Waiting for Google..."_s);
    EXPECT_FALSE(shown("signInButton")->isEnabled());
    pressKey(window.get(), Qt::Key_Return);
    clickItem(window.get(), shown("signInButton"));
    // The address to open by hand, in full, and the way out of the wait.
    ASSERT_NE(shown("signInAddressField"), nullptr);
    EXPECT_EQ(textOf("signInAddressField"), account->signInAddress());
    ASSERT_NE(shown("signInCancel"), nullptr);
    expectButtonsInside();
    picture(u"02-signing-in"_s);
    EXPECT_EQ(signInAttempts, 1);

    // Declined at Google: the warning shows and the button is back.
    signInGate.release();
    ASSERT_TRUE(spinUntil([&] { return !account->isSigningIn(); }));
    ASSERT_NE(shown("signInProblem"), nullptr);
    EXPECT_EQ(shown("signInProblem")->property("message").toString(),
              u"Google sign-in was not allowed. Try again and choose Continue."_s);
    EXPECT_EQ(textOf("signInButton"), u"Continue with Google"_s);
    picture(u"03-sign-in-declined"_s);

    // The second try gets through; the engines start warming up.
    holdSignIn = false;
    declineSignIn = false;
    llm->hold = true;
    clickItem(window.get(), shown("signInButton"));
    ASSERT_TRUE(spinUntil([&] { return model->phaseKind() == AppModel::PhaseKind::WarmingUp; }));
    ASSERT_EQ(settledPage(u"voiceStep"_s), u"voiceStep"_s);
    ASSERT_NE(shown("warmUpPage"), nullptr);
    ASSERT_NE(shown("warmUpOrb"), nullptr);
    EXPECT_NE(shown("warmStep_Thinker"), nullptr);
    EXPECT_EQ(shown("tryAgainButton"), nullptr);
    picture(u"04-warming-up"_s);

    // The start fails: its sentence and Try Again.
    llm->failLoads = true;
    llm->gate.release();
    ASSERT_TRUE(spinUntil([&] { return model->phaseKind() == AppModel::PhaseKind::Failed; }));
    ASSERT_TRUE(spinUntil([&] { return shown("tryAgainButton") != nullptr; }));
    EXPECT_EQ(shown("startProblem")->property("message").toString(), model->phaseText());
    picture(u"05-start-failed"_s);

    // Try Again gets the engines ready, but the speech packs are missing.
    llm->failLoads = false;
    llm->hold = false;
    clickItem(window.get(), shown("tryAgainButton"));
    ASSERT_TRUE(spinUntil([&] { return model->phaseKind() == AppModel::PhaseKind::Ready; }));
    ASSERT_TRUE(spinUntil([&] { return shown("speechDownloadStep") != nullptr; }));
    EXPECT_EQ(settledPage(u"voiceStep"_s), u"voiceStep"_s);
    EXPECT_EQ(textOf("downloadButton"), u"Download"_s);
    ASSERT_NE(shown("thinkerCheckBox"), nullptr);
    picture(u"06-downloads"_s);

    // Tick the Thinker and download everything side by side.
    clickItem(window.get(), shown("thinkerCheckBox"));
    ASSERT_TRUE(shown("thinkerCheckBox")->property("checked").toBool());
    clickItem(window.get(), shown("downloadButton"));
    auto ears = fetchOf(u"fake-stt"_s);
    auto mouth = fetchOf(u"fake-tts"_s);
    auto brain = fetchOf(u"local-thinker"_s);
    ASSERT_TRUE(ears && mouth && brain);
    ears->report(kListenerBytes * 3 / 4);
    mouth->report(kSpeakerBytes / 2);
    brain->report(kThinkerBytes / 3);
    ASSERT_TRUE(spinUntil([&] { return shown("downloadProgress") != nullptr && shown("cancelButton") != nullptr; }));
    EXPECT_EQ(shown("downloadButton"), nullptr);
    EXPECT_FALSE(shown("thinkerCheckBox")->isEnabled());
    // Return does nothing while only Cancel shows.
    const qsizetype fetches = fetcher->calls.size();
    pressKey(window.get(), Qt::Key_Return);
    picture(u"07-downloading"_s);
    EXPECT_EQ(fetcher->calls.size(), fetches);

    // The Speaker's download fails; the Listener and the Thinker install.
    mouth->end(std::make_exception_ptr(PackDownloadError::server(503)));
    ears->end();
    brain->end();
    ASSERT_TRUE(spinUntil([&] { return textOf("downloadButton") == u"Try Again"_s; }));
    ASSERT_NE(shown("downloadProblem"), nullptr);
    EXPECT_EQ(shown("downloadProblem")->property("message").toString(),
              u"The download server answered with an error (503). Please try again later."_s);
    EXPECT_EQ(settledPage(u"voiceStep"_s), u"voiceStep"_s);
    picture(u"08-download-failed"_s);

    // Return retries; once the Speaker is in, the window moves on by itself.
    pressKey(window.get(), Qt::Key_Return);
    auto again = fetchOf(u"fake-tts"_s);
    ASSERT_TRUE(again);
    again->end();
    if (auto thinkerAgain = fetcher->running(u"local-thinker"_s))
        thinkerAgain->end();
    ASSERT_TRUE(spinUntil([&] { return downloads->missingSpeech(model->catalog()).isEmpty(); }))
        << int(downloads->state(u"fake-tts"_s).kind) << " phase " << int(model->phaseKind());
    ASSERT_EQ(settledPage(u"keyboardStep"_s), u"keyboardStep"_s);

    // Before the supervisor's first look: both cards, and no input group
    // offered before anything showed it would help.
    ASSERT_NE(shown("accessCard"), nullptr);
    ASSERT_NE(shown("fnCard"), nullptr);
    EXPECT_EQ(shown("grantSteps"), nullptr);
    expectButtonsInside();
    picture(u"09-keyboard-unknown"_s);

    // Linux gives fn no job of its own: only the access card stays, with the
    // steps once refused keyboards show that the group would open them.
    model->setInputMonitoring(KeyAccess::Denied);
    model->setInputGroupHelps(true);
    model->setFnUsage(FnKeyUsage::DoNothing);
    ASSERT_TRUE(spinUntil([&] { return shown("fnCard") == nullptr && shown("grantSteps") != nullptr; }));
    EXPECT_EQ(shown("grantCommand")->property("text").toString(), u"sudo usermod -aG input $USER"_s);
    EXPECT_EQ(shown("accessHeading")->property("text").toString(), u"Add yourself to the input group"_s);
    expectButtonsInside();
    picture(u"10-keyboard"_s);
    pressKey(window.get(), Qt::Key_Return);
    clickItem(window.get(), shown("reopenButton"));
    EXPECT_EQ(shell.calls, (QStringList{u"requestInputMonitoring"_s, u"relaunch"_s}));

    // The display's keys only, and the group would do better: the page stays
    // and says both.
    model->setInputMonitoring(KeyAccess::X11Only);
    ASSERT_TRUE(spinUntil([&] {
        return shown("accessHeading")->property("text").toString() == u"KOLU hears Right Ctrl through X11"_s;
    }));
    EXPECT_EQ(settledPage(u"keyboardStep"_s), u"keyboardStep"_s);
    EXPECT_TRUE(shown("accessStatus")->property("text").toString().contains(u"under Wayland only over KOLU's own"_s));
    EXPECT_NE(shown("grantSteps"), nullptr);
    expectButtonsInside();
    picture(u"10b-keyboard-x11-group-helps"_s);

    // Keyboards readable: the last page.
    model->setInputMonitoring(KeyAccess::Granted);
    model->setInputGroupHelps(false);
    ASSERT_EQ(settledPage(u"tryItStep"_s), u"tryItStep"_s);
    expectButtonsInside();
    picture(u"11-try-it"_s);

    // Return: the window closes, then the panel comes up for typing.
    pressKey(window.get(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !window->isVisible(); }));
    EXPECT_EQ(shell.calls.last(), u"summonForTyping"_s);
}

TEST_P(SetupWindowTest, GoesBackWhenTheStateRegressesAndSkipsHold)
{
    signIn();
    installSpeech();
    model->setInputMonitoring(KeyAccess::Granted);
    model->setFnUsage(FnKeyUsage::DoNothing);
    startModel();
    open();
    ASSERT_EQ(settledPage(u"tryItStep"_s), u"tryItStep"_s);

    model->setInputMonitoring(KeyAccess::Denied);
    ASSERT_EQ(settledPage(u"keyboardStep"_s), u"keyboardStep"_s);
    clickItem(window.get(), shown("skipKeyboardButton"));
    ASSERT_EQ(settledPage(u"tryItStep"_s), u"tryItStep"_s);

    model->setPhase(AppModel::Phase::failed(u"KOLU could not load its Thinker."_s));
    ASSERT_EQ(settledPage(u"voiceStep"_s), u"voiceStep"_s);
    ASSERT_NE(shown("tryAgainButton"), nullptr);

    account->signOut();
    ASSERT_EQ(settledPage(u"signInStep"_s), u"signInStep"_s);

    // Done only closes the window.
    signIn();
    model->setPhase(AppModel::Phase::ready());
    ASSERT_EQ(settledPage(u"tryItStep"_s), u"tryItStep"_s);
    clickItem(window.get(), shown("doneButton"));
    ASSERT_TRUE(spinUntil([&] { return !window->isVisible(); }));
    EXPECT_TRUE(shell.calls.isEmpty());
}

TEST_P(SetupWindowTest, AShownStepIsAPreview)
{
    model->setInputMonitoring(KeyAccess::Granted);
    model->setFnUsage(FnKeyUsage::DoNothing);
    open(int(SetupStep::Keyboard));
    ASSERT_EQ(settledPage(u"keyboardStep"_s), u"keyboardStep"_s);
    // Signed out, so only shown on request: it still says the real state.
    EXPECT_EQ(shown("accessCard"), nullptr);
    EXPECT_NE(shown("accessGranted"), nullptr);
    EXPECT_EQ(shown("fnCard"), nullptr);

    window.reset();
    open(int(SetupStep::Voice));
    ASSERT_EQ(settledPage(u"voiceStep"_s), u"voiceStep"_s);
    // Not even warming up, yet the download page shows every speech pack.
    ASSERT_NE(shown("speechDownloadStep"), nullptr);
    picture(u"12-voice-preview"_s);
}

TEST_P(SetupWindowTest, IsTheDarkPageWhateverTheDesktopsAppearance)
{
    open();
    ASSERT_EQ(settledPage(u"signInStep"_s), u"signInStep"_s);
    renderFrames(window.get());
    const QImage image = window->grabWindow();
    ASSERT_FALSE(image.isNull());
    // The canvas near the bottom right corner and the page's title text.
    const QColor bottom = image.pixelColor(image.width() - 4, image.height() - 4);
    EXPECT_LT(bottom.lightnessF(), 0.2) << bottom.name().toStdString();
    const QColor dark = Theme::palette(true).ink;
    bool inkFound = false;
    for (QQuickItem *item : allItems(window->contentItem())) {
        if (item->inherits("QQuickText") && item->isVisible() && item->property("color").value<QColor>() == dark)
            inkFound = true;
        EXPECT_NE(item->property("color").value<QColor>(), Theme::palette(false).ink)
            << item->objectName().toStdString() << " has the light ink";
    }
    EXPECT_TRUE(inkFound);
}

INSTANTIATE_TEST_SUITE_P(SetupInEachAppearance, SetupWindowTest, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Dark" : "Light"; });
