/*
 * Tests how a second start of the program passes its URL, or the bare fact that it was started, to
 * the copy already running, and which copy may own the Unix socket between them. A listening
 * SingleInstance turns what arrives into signals, which the tests record in local variables and
 * wait for with spinUntil. One hand-off goes through a real second process, which runs a test of
 * this same binary; elsewhere tryHandOff is called directly.
 */
#include "App/SingleInstance.h"

#include "HandOffProcess.h"

#include <gtest/gtest.h>

#include "TestAsync.h"

#include <QEventLoop>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kolu;
using namespace kolu::testing;

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    // Has to stay above socketPath, whose initializer uses it, as members are initialized in order
    // of declaration.
    QTemporaryDir dir;
    QString socketPath = dir.filePath(QStringLiteral("kolu.socket"));
};

// The second process: runs only when the parent test starts this binary for it.
TEST(SingleInstanceSecondProcess, HandsItsUrlOver)
{
    const QByteArray url = qgetenv(HandOffProcess::urlVariable);
    const QByteArray socket = qgetenv(HandOffProcess::socketVariable);
    // The socket variable alone decides; an empty URL is a valid case, the bare start.
    if (socket.isEmpty())
        GTEST_SKIP() << "runs only as the second process of a hand-off test";
    EXPECT_TRUE(SingleInstance::tryHandOff(QString::fromUtf8(url), QString::fromUtf8(socket)));
}

TEST_F(SingleInstanceTest, SecondProcessHandsItsUrlOrItsBareStartToTheFirst)
{
    SingleInstance first(socketPath);
    ASSERT_TRUE(first.listen());
    QStringList received;
    int startedAgain = 0;
    QObject::connect(&first, &SingleInstance::urlReceived, [&](const QString &url) { received.append(url); });
    QObject::connect(&first, &SingleInstance::startedAgain, [&] { ++startedAgain; });

    struct Case {
        const char *what;
        QString url;
        QStringList urls;
        int starts;
    };
    // Holds percent escapes and a plus sign, which must arrive exactly as sent, not decoded.
    const QString url = QStringLiteral("kolu://auth?token=t%20k+1&email=a%40b&name=%C3%89");
    const Case cases[] = {
        {"a sign-in callback", url, {url}, 0},
        {"started again without a URL", QString(), {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        received.clear();
        startedAgain = 0;
        HandOffProcess second(c.url, socketPath);
        // The process may end before or after the signal is heard, so both are awaited. Either
        // signal will do here, so that a wrong one fails the comparisons below instead of using up
        // the wait.
        ASSERT_TRUE(spinUntil([&] { return second.hasFinished() && (!received.isEmpty() || startedAgain > 0); }));
        EXPECT_EQ(second.exitCode(), 0) << second.output().toStdString();
        EXPECT_EQ(received, c.urls);
        EXPECT_EQ(startedAgain, c.starts);
    }
}

TEST_F(SingleInstanceTest, SocketIsPrivateToTheUser)
{
    SingleInstance first(socketPath);
    ASSERT_TRUE(first.listen());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(socketPath).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_uid, getuid());
    EXPECT_EQ(info.st_mode & (S_IRWXG | S_IRWXO), 0u);
}

TEST_F(SingleInstanceTest, OnlyOneInstanceListens)
{
    SingleInstance first(socketPath);
    ASSERT_TRUE(first.listen());
    QStringList received;
    QObject::connect(&first, &SingleInstance::urlReceived, [&](const QString &url) { received.append(url); });
    SingleInstance second(socketPath);
    // listen() returns false for two reasons that failure() tells apart: an empty text means that
    // another instance holds the socket, any other text is the cause of a real failure.
    EXPECT_FALSE(second.listen());
    EXPECT_TRUE(second.failure().isEmpty()); // another KOLU: no failure to report
    EXPECT_TRUE(first.isListening());
    // The name still leads to the first instance.
    EXPECT_TRUE(SingleInstance::tryHandOff(QStringLiteral("kolu://still-first"), socketPath));
    ASSERT_TRUE(spinUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{QStringLiteral("kolu://still-first")});
}

TEST_F(SingleInstanceTest, SocketLeftByADeadInstanceIsReplaced)
{
    // A bound socket file that nobody listens on, as a crash leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroed, so that the copied path ends in a zero byte; the path must be shorter than sun_path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    // Closing the descriptor does not remove the file that bind() made, and that leftover is what
    // listen() must cope with next.
    ASSERT_TRUE(QFile::exists(socketPath));

    SingleInstance first(socketPath);
    EXPECT_TRUE(first.listen());
}

// A socket that cannot be made for any other reason is a failure with its
// cause, which the program reports instead of exiting as a second copy.
TEST_F(SingleInstanceTest, ASocketThatCannotBeMadeIsAFailureWithItsReason)
{
    SingleInstance instance(dir.filePath(QStringLiteral("no-such-folder/kolu.socket")));
    EXPECT_FALSE(instance.listen());
    EXPECT_FALSE(instance.isListening());
    EXPECT_TRUE(instance.failure().contains(QStringLiteral("no-such-folder"))) << qPrintable(instance.failure());
}

TEST_F(SingleInstanceTest, HandOffWithoutARunningInstanceFails)
{
    EXPECT_FALSE(SingleInstance::tryHandOff(QStringLiteral("kolu://x"), socketPath));
}

TEST_F(SingleInstanceTest, BadPeersAreDroppedWithoutAUrl)
{
    SingleInstance first(socketPath);
    // A peer that never finishes its line is dropped when this time runs out, so a short one keeps
    // the loop below quick.
    first.setReadTimeout(std::chrono::milliseconds(50));
    ASSERT_TRUE(first.listen());
    // Counts both signals: a peer that sends nothing must not pass for a bare start either.
    int received = 0;
    QObject::connect(&first, &SingleInstance::urlReceived, [&] { ++received; });
    QObject::connect(&first, &SingleInstance::startedAgain, [&] { ++received; });

    struct Case {
        const char *what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"no line end, never finishes", QByteArrayLiteral("kolu://x?token=t")},
        {"longer than allowed", QByteArray(SingleInstance::maxUrlBytes + 10, 'a')},
        {"nothing at all", QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QLocalSocket peer;
        peer.connectToServer(socketPath);
        ASSERT_TRUE(peer.waitForConnected(kHangLimitMs));
        peer.write(c.bytes);
        peer.flush();
        // The peer does not close its own end, so this state means that the instance dropped it.
        EXPECT_TRUE(spinUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
    }
    EXPECT_EQ(received, 0);
    // The instance still serves a good peer afterwards.
    EXPECT_TRUE(SingleInstance::tryHandOff(QStringLiteral("kolu://ok"), socketPath));
    EXPECT_TRUE(spinUntil([&] { return received == 1; }));
}

TEST_F(SingleInstanceTest, UrlThatCannotTravelAsOneLineIsNotHandedOver)
{
    SingleInstance first(socketPath);
    ASSERT_TRUE(first.listen());
    QStringList received;
    QObject::connect(&first, &SingleInstance::urlReceived, [&](const QString &url) { received.append(url); });
    // Still true: an instance runs, so the caller must not become another.
    EXPECT_TRUE(SingleInstance::tryHandOff(QStringLiteral("kolu://x?token=a\nkolu://y?token=b"), socketPath));
    // The good URL sent afterwards gives the test something to wait for. With this one alone in
    // the list, neither half of the two-line URL was passed on.
    EXPECT_TRUE(SingleInstance::tryHandOff(QStringLiteral("kolu://last"), socketPath));
    ASSERT_TRUE(spinUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{QStringLiteral("kolu://last")});
}

} // namespace
