/*
 * Tests starting a fresh process in place of the running one. The relaunch tests pass a command
 * and a counting quit callback, along with an idle model kept in a temporary directory. Success
 * must quit once and leave no notice, while failure must leave the count alone and set the notice.
 * The rest checks the command built for this program and the text copied when key access is not
 * granted.
 */
#include "App/AppRelauncher.h"
#include "App/TalkKeyController.h"

#include "FakeEngines.h"
#include "IdleAppModel.h"
#include "TestAsync.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

class TalkKeyRelaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        model = makeIdleAppModel(dir);
    }

    // Declared before the model, so it is destroyed after it.
    QTemporaryDir dir;
    std::unique_ptr<AppModel> model;
    int quits = 0;
    std::function<void()> quit = [this] { ++quits; };
};

} // namespace

TEST_F(TalkKeyRelaunchTest, QuitsOnlyOnceTheNewProcessHasReallyStarted)
{
    const QString proof = dir.filePath(u"started"_s);
    // With `sh -c`, the argument after the script becomes $0, so the path needs no escaping inside
    // the script.
    const AppRelauncher::Command command{u"/bin/sh"_s, {u"-c"_s, u"echo started > \"$0\""_s, proof}};
    EXPECT_TRUE(AppRelauncher::relaunch(*model, command, quit));
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(model->hasNotice());
    // The program that ran is the one asked for.
    EXPECT_TRUE(spinUntil([&] { return QFile(proof).size() > 0; }));
}

TEST_F(TalkKeyRelaunchTest, WhenTheNewProcessCannotStartKOLUKeepsRunningAndSaysSo)
{
    const QString notExecutable = dir.filePath(u"kolu"_s);
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a program");
    file.close();
    // A path that does not exist, a file without execute permission and an empty program name.
    for (const QString &program : {dir.filePath(u"missing/kolu"_s), notExecutable, QString()}) {
        SCOPED_TRACE(program.toStdString());
        // Cleared so that a notice left by the previous round cannot pass for this one's.
        model->setNotice(std::nullopt);
        EXPECT_FALSE(AppRelauncher::relaunch(*model, {program, {}}, quit));
        EXPECT_EQ(quits, 0);
        EXPECT_EQ(model->notice(), AppRelauncher::failureNotice());
    }
}

TEST_F(TalkKeyRelaunchTest, TheNewProcessIsThisProgramToldWhichProcessItReplaces)
{
    const auto command = AppRelauncher::ownCommand();
    EXPECT_EQ(command.program, QCoreApplication::applicationFilePath());
    EXPECT_EQ(command.arguments,
              (QStringList{u"--replaces"_s, QString::number(QCoreApplication::applicationPid())}));
}

TEST(InputMonitoring, WithoutAccessTheGrantCommandIsCopiedAndWithAccessNothing)
{
    struct Case {
        KeyAccess access;
        QStringList copied;
    } const cases[] = {
        {KeyAccess::Granted, {}},
        {KeyAccess::Denied, {u"sudo usermod -aG input $USER"_s}},
        {KeyAccess::Unknown, {u"sudo usermod -aG input $USER"_s}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.access));
        QStringList copied;
        InputMonitoring::request(c.access, [&](const QString &text) { copied.append(text); });
        EXPECT_EQ(copied, c.copied);
    }
}
