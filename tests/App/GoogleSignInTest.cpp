/*
 * Checks the browser sign-in, from opening the start page to receiving the "kolu" callback URL.
 * The small tests call handleCallback directly and watch a coroutine's result through a shared
 * Outcome. GoogleSignIn holds at most one waiting attempt, which ends by a callback, a cancel, a
 * timeout, a newer attempt or the destruction of the object. The larger fixture joins a local HTTP
 * server, a second process and the single-instance socket, so that a callback travels the whole
 * way into Account and its token store. Results may arrive through the event loop, so the tests
 * spin it before they look at them.
 */
#include "App/GoogleSignIn.h"

#include "App/SingleInstance.h"
#include "HandOffProcess.h"
#include "HttpTestServer.h"
#include "Keychain/InMemoryTokenStore.h"
#include "KOLUKit/Account.h"
#include "LogCapture.h"
#include "TestAsync.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

using namespace kolu;
using namespace kolu::testing;

namespace {

// The %40 in the address stays encoded here: authenticate returns the URL as it came, and the
// tests compare it whole.
const QString kCallback = QStringLiteral("kolu://auth?token=secret-1&email=a%40b&name=Ada");

// Outcome of one authenticate() call, filled when it ends.
struct Outcome {
    // Set last, after url or error, so a test that has seen done may read both.
    bool done = false;
    std::optional<QUrl> url;
    std::optional<SignInError> error;
};

// Takes the task by value so that the coroutine frame owns it for the whole wait. The outcome is
// shared because the frame may still write to it after the caller has moved on.
QCoro::Task<> record(QCoro::Task<QUrl> task, std::shared_ptr<Outcome> outcome)
{
    try {
        outcome->url = co_await task;
    } catch (const SignInError &error) {
        // Only SignInError is caught. With another exception done stays false, and the test's wait
        // for it cannot succeed.
        outcome->error = error;
    }
    outcome->done = true;
}

std::shared_ptr<Outcome> start(GoogleSignIn &signIn, const QUrl &url = QUrl(QStringLiteral("https://b.test/auth/google/start")))
{
    auto outcome = std::make_shared<Outcome>();
    // The returned Task is dropped on purpose. A QCoro coroutine starts running at the call and
    // goes on without its Task object, so the browser function has already been called when start
    // returns.
    record(signIn.authenticate(url), outcome);
    return outcome;
}

class GoogleSignInTest : public ::testing::Test {
protected:
    QList<QUrl> opened;
    bool browserOpens = true;
    // Declared after opened and browserOpens, which the lambda uses, so both exist before the
    // session does and outlive it.
    GoogleSignIn signIn{[this](const QUrl &url) {
        opened.append(url);
        return browserOpens;
    }};
};

TEST_F(GoogleSignInTest, OpensTheStartPageAndReturnsTheCallback)
{
    auto outcome = start(signIn);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://b.test/auth/google/start"))});
    EXPECT_TRUE(signIn.isWaiting());
    EXPECT_TRUE(signIn.handleCallback(kCallback));
    EXPECT_FALSE(signIn.isWaiting());
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->url, QUrl(kCallback));
}

TEST_F(GoogleSignInTest, AcceptsOneCallbackPerAttemptAndNoneWithoutOne)
{
    LogCapture logs;
    EXPECT_FALSE(signIn.handleCallback(kCallback)); // nothing started

    auto outcome = start(signIn);
    // Neither a foreign scheme nor an upper-case "KOLU" is taken as a callback, and neither one
    // uses up the attempt: the wait goes on.
    EXPECT_FALSE(signIn.handleCallback(QStringLiteral("https://evil.test/?token=x&email=y")));
    EXPECT_FALSE(signIn.handleCallback(QStringLiteral("KOLU://auth?token=x&email=y")));
    EXPECT_TRUE(signIn.isWaiting());
    EXPECT_TRUE(signIn.handleCallback(kCallback));
    // The attempt ended with the first accepted callback, so a second one is refused and cannot
    // replace the result.
    EXPECT_FALSE(signIn.handleCallback(QStringLiteral("kolu://auth?token=second&email=c%40d")));
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->url, QUrl(kCallback));

    const auto messages = logs.in(QStringLiteral("signin"));
    // Four callbacks were refused above, and the log must hold at least as many lines, none of
    // which may quote a URL with its token.
    EXPECT_GE(messages.size(), 4);
    for (const auto &m : messages) {
        EXPECT_FALSE(m.text.contains(QStringLiteral("token"))) << m.text.toStdString();
        EXPECT_FALSE(m.text.contains(QStringLiteral("secret"))) << m.text.toStdString();
    }
}

TEST_F(GoogleSignInTest, CancelEndsTheWaitAsCancelledAndLaterCallbacksAreIgnored)
{
    auto outcome = start(signIn);
    signIn.cancel();
    EXPECT_FALSE(signIn.isWaiting());
    EXPECT_FALSE(signIn.handleCallback(kCallback));
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->error, SignInError::cancelled());
    EXPECT_FALSE(outcome->url);
}

// No 10-minute wait for a browser that never came: the failure is told at
// once, and the address opened by hand still signs in.
TEST_F(GoogleSignInTest, BrowserThatDoesNotOpenIsToldAtOnceAndTheWaitGoesOn)
{
    int failures = 0;
    // Connected before start, because the signal is emitted while authenticate makes its first,
    // synchronous step.
    QObject::connect(&signIn, &GoogleSignIn::browserFailed, [&] { ++failures; });
    browserOpens = false;
    auto outcome = start(signIn);
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(signIn.isWaiting());
    EXPECT_TRUE(signIn.handleCallback(kCallback));
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->url, QUrl(kCallback));

    signIn.browserFailedToOpen(); // a late report with nothing waiting
    EXPECT_EQ(failures, 1);
}

TEST_F(GoogleSignInTest, NewAttemptEndsTheOldOneAsCancelled)
{
    auto first = start(signIn);
    // Starting again needs no cancel first. The callback that follows belongs to the second
    // attempt alone.
    auto second = start(signIn);
    EXPECT_TRUE(signIn.handleCallback(kCallback));
    ASSERT_TRUE(spinUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(first->error, SignInError::cancelled());
    EXPECT_EQ(second->url, QUrl(kCallback));
}

TEST(GoogleSignInTimeout, WaitWithoutCallbackEndsAsFailed)
{
    // The second argument is the longest wait. One millisecond lets the timeout pass while
    // spinUntil runs the event loop.
    GoogleSignIn signIn([](const QUrl &) { return true; }, std::chrono::milliseconds(1));
    auto outcome = start(signIn);
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->error, SignInError::failed());
    EXPECT_FALSE(signIn.isWaiting());
    EXPECT_FALSE(signIn.handleCallback(kCallback));
}

TEST(GoogleSignInLifetime, DestroyingTheSessionEndsTheWaitAsCancelled)
{
    auto signIn = std::make_unique<GoogleSignIn>([](const QUrl &) { return true; });
    auto outcome = start(*signIn);
    // Destroyed while the coroutine is still suspended in authenticate. The wait must end with an
    // error, not hang or resume into a dead object.
    signIn.reset();
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->error, SignInError::cancelled());
}

// Cancel in the window reaches the waiting sign-in through the account; a
// browser that failed is said while the wait goes on, and cancelling clears it.
TEST(GoogleSignInAccount, CancellingTheWaitLeavesNoProblem)
{
    QTemporaryDir dir;
    GoogleSignIn signIn([](const QUrl &) { return false; });
    Account account(std::make_shared<InMemoryTokenStore>(), Preferences(dir.filePath(QStringLiteral("p.ini"))),
                    [&signIn](QUrl url) { return signIn.authenticate(url); }, {});
    account.setCancelSignIn([&signIn] { signIn.cancel(); });
    QObject::connect(&signIn, &GoogleSignIn::browserFailed, &account, &Account::browserFailed);
    EXPECT_FALSE(account.signInAddress().isEmpty());

    // Runs up to the wait before it returns, so the browser has already failed and the problem is
    // set when the next lines look.
    QCoro::Task<> running = account.signIn();
    ASSERT_TRUE(signIn.isWaiting());
    EXPECT_TRUE(account.isSigningIn());
    EXPECT_EQ(account.problem(), Account::noBrowserProblem);
    account.cancelSignIn();
    // Cancelling only ends the wait. The account's own coroutine has to run to its end before its
    // state is checked.
    runSync(std::move(running));
    EXPECT_FALSE(signIn.isWaiting());
    EXPECT_FALSE(account.problem());
    EXPECT_FALSE(account.isSigningIn());
    EXPECT_FALSE(account.isSignedIn());
}

// The whole sign-in: the test plays the browser. It loads the backend's start
// page, follows its redirect to a "kolu" URL and hands that to the running
// instance from a second process, as the desktop's scheme handler would.
class WholeSignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Stands in for the backend: it answers the start page with a redirect whose Location
        // carries the token, as a real sign-in would end.
        http.route("/auth/google/start", [](const HttpRequest &, std::shared_ptr<HttpResponder> r) {
            r->respond(302, {}, {{"Location", "kolu://auth?token=tok-42&email=ada%40example.org&name=Ada+Lovelace"}});
        });
        ASSERT_TRUE(instance.listen());
        // From here on, URLs that reach the instance's socket are passed to the session. Without
        // this the second process would deliver its URL and the sign-in would keep waiting.
        signIn.listenTo(instance);
    }

    bool browse(const QUrl &url)
    {
        QNetworkRequest request(url);
        // The network stack cannot load a "kolu" URL, so the redirect is not followed. Its
        // Location header is read by hand and given to the second process.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            reply->deleteLater();
            const QString location = QString::fromUtf8(reply->rawHeader("Location"));
            handOffs.push_back(std::make_unique<HandOffProcess>(location, socketPath));
        });
        // Reports only that the request was sent. The redirect arrives later, from the event loop.
        return true;
    }

    QTemporaryDir dir;
    // Member order matters: dir comes first because this path is made from it, and http, instance
    // and signIn precede account, which is built from them or calls them.
    QString socketPath = dir.filePath(QStringLiteral("kolu.socket"));
    HttpTestServer http;
    QNetworkAccessManager network;
    std::vector<std::unique_ptr<HandOffProcess>> handOffs;
    SingleInstance instance{socketPath};
    GoogleSignIn signIn{[this](const QUrl &url) { return browse(url); }};
    std::shared_ptr<InMemoryTokenStore> store = std::make_shared<InMemoryTokenStore>();
    Account account{store, Preferences(dir.filePath(QStringLiteral("p.ini"))),
                    [this](QUrl url) { return signIn.authenticate(url); }, {}, KOLUServer(http.baseUrl())};
};

TEST_F(WholeSignInTest, RunningInstanceSignsIn)
{
    int signedIn = 0;
    account.setOnSignedIn([&] { ++signedIn; });

    // Drives everything: the page request, the redirect, the second process and the socket all
    // advance in this one event loop.
    runSync(account.signIn());

    EXPECT_EQ(http.requestsFor("/auth/google/start").size(), 1);
    EXPECT_EQ(signedIn, 1);
    EXPECT_EQ(account.email(), QStringLiteral("ada@example.org"));
    // The query had "Ada+Lovelace" and "ada%40example.org": the plus is read as a space and %40 as
    // @.
    EXPECT_EQ(account.name(), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(store->token(), QStringLiteral("tok-42"));
    ASSERT_EQ(handOffs.size(), 1u);
    // The sign-in can finish before the second process has exited, so its exit code is read only
    // after this wait.
    ASSERT_TRUE(spinUntil([&] { return handOffs[0]->hasFinished(); }));
    EXPECT_EQ(handOffs[0]->exitCode(), 0) << handOffs[0]->output().toStdString();
}

TEST_F(WholeSignInTest, CallbackArrivingWithoutAnAttemptChangesNothing)
{
    int received = 0;
    QObject::connect(&instance, &SingleInstance::urlReceived, [&] { ++received; });
    HandOffProcess stray(QStringLiteral("kolu://auth?token=forged&email=eve%40x"), socketPath);
    ASSERT_TRUE(spinUntil([&] { return stray.hasFinished() && received == 1; }));
    // Delivery and acceptance are separate: the second process succeeds once its URL is handed
    // over, even though no attempt was waiting to use it.
    EXPECT_EQ(stray.exitCode(), 0) << stray.output().toStdString();
    EXPECT_FALSE(account.isSignedIn());
    EXPECT_FALSE(store->token());
    EXPECT_FALSE(signIn.isWaiting());
}

} // namespace
