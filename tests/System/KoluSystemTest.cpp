// The real program against a backend on this machine, as a user meets it:
// started, signed in through the browser and the "kolu" scheme handler,
// warmed up with the built-in packs, asked questions through the keyboard
// and the microphone, heard answering, and quit. See SystemFixture.h for
// the private desktop each case runs in.

#include "SystemFixture.h"
#include "LateSoundServer.h"
#include "KOLUKit/SoundNotice.h"
#include "TestAsync.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>

using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

int residentKilobytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toInt();
    }
    return -1;
}

} // namespace

TEST_F(KoluSystemTest, SignsInThroughTheSchemeHandlerWarmsUpComesForwardWhenStartedAgainAndQuitsCleanly)
{
    start();

    // Nobody is signed in: nothing starts, and a stray callback is ignored.
    EXPECT_EQ(runAgain({u"kolu://auth?token=stray&email=x%40y.z&name=X"_s}), 0);
    ASSERT_FALSE(spinUntil([&] { return backend.launchReport().has_value(); }, 1500));

    // The setup window is open at the sign-in step. Closed, it comes back
    // with the keyboard when KOLU is started again.
    ASSERT_TRUE(spinUntil([&] { return focusedWindow() > 1; }, 30000)) << "the setup window never took the keyboard";
    const unsigned long setup = focusedWindow();
    x->press(XServer::keysymAltL, true);
    x->type(XServer::keysymF4);
    x->press(XServer::keysymAltL, false);
    ASSERT_TRUE(spinUntil([&] { return focusedWindow() != setup; }, 10000)) << "the setup window did not close";
    const unsigned long closed = focusedWindow();
    EXPECT_EQ(runAgain({}), 0);
    ASSERT_TRUE(spinUntil([&] { return focusedWindow() > 1 && focusedWindow() != closed; }, 20000))
        << "started again, KOLU showed nothing";

    // Signed in through the browser: the sign-in page is the backend's, and
    // the engines warm up with the built-in packs.
    QElapsedTimer sinceSignIn;
    sinceSignIn.start();
    signInUntilReady();
    if (HasFatalFailure())
        return;
    const QUrl signInPage(openedAddresses().value(0));
    EXPECT_EQ(signInPage.host(), u"127.0.0.1"_s);
    EXPECT_EQ(signInPage.port(), int(backend.port()));
    EXPECT_EQ(signInPage.path(), u"/auth/google/start"_s);

    // Start to ready, and the memory it then holds: reported, not judged.
    RecordProperty("sign_in_to_ready_ms", int(sinceSignIn.elapsed()));
    RecordProperty("resident_kb_when_ready", residentKilobytes(kolu.processId()));
    std::cout << "signed in to ready: " << sinceSignIn.elapsed() << " ms, resident "
              << residentKilobytes(kolu.processId()) / 1024 << " MB" << std::endl;
    const QJsonObject report = *backend.launchReport();
    EXPECT_EQ(report.value(u"detail"_s).toObject().value(u"answers"_s).toString(), u"thinker-cloud"_s);
    bool bearer = false;
    for (const HttpRequest &request : backend.server.requestsFor("/v1/events"))
        bearer = bearer || request.header("authorization") == "Bearer session-token-1";
    EXPECT_TRUE(bearer);

    // Signed in, a start without a URL hands over and goes; the running one
    // stays and opens its field, which takes what is typed at once.
    openComposerByStartingAgain();
    EXPECT_EQ(kolu.state(), QProcess::Running);
    ASSERT_TRUE(x->typeText(u"what is the capital of france"_s));
    x->type(XServer::keysymReturn);
    ASSERT_TRUE(spinUntil([&] { return !backend.questions().isEmpty(); }, 30000)) << "no question reached the backend";
    EXPECT_TRUE(backend.questions().first().contains("what is the capital of france"));

    // Quitting ends the process cleanly. KOLU itself waits at most 8 s for
    // the models; the bound here only ends a process that never quits.
    ::kill(pid_t(kolu.processId()), SIGTERM);
    ASSERT_TRUE(kolu.waitForFinished(60000)) << "KOLU did not quit";
    EXPECT_EQ(kolu.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kolu.exitCode(), 0);
}

TEST_F(KoluSystemTest, ATypedQuestionIsAskedHeardStoredAndReported)
{
    ASSERT_TRUE(startRecording());
    start();
    signInUntilReady();
    if (HasFatalFailure())
        return;
    backend.answer = u"The capital of France is Paris."_s;

    // A tap of the talk key opens the field, which takes what is typed at once.
    openComposerByTappingTheTalkKey();
    ASSERT_TRUE(x->typeText(u"what is the capital of france"_s));
    const qint64 returned = clock.elapsed();
    x->type(XServer::keysymReturn);

    ASSERT_TRUE(spinUntil([&] { return !backend.questions().isEmpty(); }, 30000)) << "no question reached the backend";
    EXPECT_EQ(backend.askedTexts().first(), u"what is the capital of france"_s);
    expectAnswered(u"what is the capital of france"_s, returned, "Return");
}

TEST_F(KoluSystemTest, ASpokenQuestionIsAskedHeardStoredAndReported)
{
    ASSERT_TRUE(startRecording());
    start();
    signInUntilReady();
    if (HasFatalFailure())
        return;
    backend.answer = u"About one point four billion people live in China."_s;
    const QStringList words{u"people"_s, u"live"_s, u"china"_s};

    // Held, the talk key opens the microphone; the question is spoken into it.
    x->press(XServer::keysymControlR, true);
    ASSERT_TRUE(spinUntil([&] { return microphoneStreams() > 0; }, 20000)) << "holding the talk key opened no microphone";
    const bool spoken = speakIntoMicrophone(u"How many people live in China?"_s);
    // What was played still passes the server's buffers: the recorder hears it end.
    const bool settled = spinUntil([&] { return recorder->quietFor(300); }, 10000);
    const qint64 released = clock.elapsed();
    x->press(XServer::keysymControlR, false);
    ASSERT_TRUE(spoken) << "espeak-ng or paplay failed";
    ASSERT_TRUE(settled) << "the question never went quiet";

    ASSERT_TRUE(spinUntil([&] { return !backend.questions().isEmpty(); }, 30000)) << "no question reached the backend";
    // What the recogniser heard of the spoken question went out as it. The
    // synthetic voice through the null sink is recognised only in part.
    const QString asked = backend.askedTexts().first();
    std::cout << "heard \"" << asked.toStdString() << "\"" << std::endl;
    const auto heard = std::count_if(words.begin(), words.end(),
                                     [&](const QString &word) { return asked.contains(word, Qt::CaseInsensitive); });
    EXPECT_GE(heard, 1) << "asked \"" << asked.toStdString() << "\"";
    expectAnswered(asked, released, "Key release");
}

TEST_F(KoluSystemTest, WithoutASoundServerTheUserIsToldAndAServerStartedLaterIsHeard)
{
    // The sound server the program is pointed at is not there yet.
    LateSoundServer sound(scratch.filePath(u"late-sound"_s));
    environment.insert(u"PULSE_SERVER"_s, sound.address());
    start();
    signInUntilReady();
    if (HasFatalFailure())
        return;
    backend.answer = u"The capital of France is Paris."_s;

    openComposerByStartingAgain();
    ASSERT_TRUE(x->typeText(u"what is the capital of france"_s));
    x->type(XServer::keysymReturn);
    ASSERT_TRUE(spinUntil([&] { return !backend.questions().isEmpty(); }, 30000)) << "no question reached the backend";
    EXPECT_TRUE(spinUntil([&] { return logSays(u"Notice: "_s + kolu::SoundNotice::text()); }, 30000))
        << "nobody was told that the answer could not be heard";

    // Once there is a sound server, the next answer is heard on it, with no restart.
    ASSERT_TRUE(sound.start()) << "the late sound server did not start";
    ASSERT_TRUE(spinUntil([&] { return !backend.turnReports().isEmpty(); }, 30000));
    const unsigned long panel = focusedWindow();
    x->type(XServer::keysymEscape);
    ASSERT_TRUE(spinUntil([&] { return focusedWindow() != panel; }, 10000)) << "Escape did not close the panel";
    openComposerByStartingAgain();
    ASSERT_TRUE(x->typeText(u"and of spain"_s));
    x->type(XServer::keysymReturn);
    ASSERT_TRUE(spinUntil([&] { return backend.questions().size() == 2; }, 30000));
    EXPECT_TRUE(spinUntil([&] { return sound.heardSomething(); }, 30000)) << "the answer was not heard on the new server";
}
