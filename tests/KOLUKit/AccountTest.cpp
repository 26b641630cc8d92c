#include "KOLUKit/Account.h"
#include "KOLUKit/ReportSender.h"

#include "HttpTestServer.h"
#include "Keychain/InMemoryTokenStore.h"
#include "LogCapture.h"
#include "TestAsync.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>

#include <coroutine>
#include <stdexcept>

using namespace kolu;
using namespace kolu::testing;

namespace {

const QString kSignedInCallback = QStringLiteral("kolu://auth?token=tok-1&email=ada%40example.org&name=Ada+L");

// A store whose save and remove fail on demand and count their calls.
class FlakyTokenStore final : public TokenStore {
public:
    explicit FlakyTokenStore(std::optional<QString> stored = std::nullopt) : m_stored(std::move(stored)) {}
    [[nodiscard]] std::optional<QString> token() const override
    {
        // Counted even though token() is const, hence the mutable counter.
        ++reads;
        return m_stored;
    }
    void save(const QString &token) override
    {
        // Counts the attempt before it can fail, so a rejected save still shows up as 1.
        ++saves;
        if (failSaves)
            throw TokenStoreError::keychain(-1, QStringLiteral("locked"));
        // Reached only when no failure is injected. If trimmedOrThrow throws, the assignment does
        // not happen and the previous token stays.
        m_stored = trimmedOrThrow(token);
    }
    void remove() override
    {
        ++removes;
        // Counts down the failures still to come: with 1, the first call throws and the second
        // erases the token; with 100, two calls both throw and 98 remain.
        if (removeFailures > 0) {
            --removeFailures;
            throw TokenStoreError::keychain(-2, QStringLiteral("locked"));
        }
        m_stored.reset();
    }
    bool failSaves = false;
    int removeFailures = 0;
    int saves = 0;
    int removes = 0;
    mutable int reads = 0;

private:
    std::optional<QString> m_stored;
};

// Holds an awaiting coroutine until release().
struct Gate {
    // Stays true after release(), so a later wait() passes straight through.
    bool open = false;
    // Room for one suspended coroutine; a second one waiting at the same time would overwrite the
    // first handle.
    std::coroutine_handle<> waiter;
    void release()
    {
        // Opened before resuming, so the resumed coroutine no longer blocks if it waits again. The
        // handle is also taken out of waiter first, because resuming the same suspension twice is
        // undefined behaviour.
        open = true;
        if (auto h = std::exchange(waiter, {}))
            h.resume();
    }
    // Awaiting copies the awaitable: the awaiter refers back to the gate.
    struct Awaiter {
        // Points at the original gate, which therefore has to stay in place and outlive the
        // awaiting coroutine.
        Gate *gate;
        [[nodiscard]] bool await_ready() const { return gate->open; }
        // Returning void means the coroutine always suspends here, and control goes back to
        // whoever started or resumed it.
        void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
        void await_resume() const {}
    };
    [[nodiscard]] Awaiter wait() { return Awaiter{this}; }
};

class AccountTest : public ::testing::Test {
protected:
    // Each call builds a new Preferences on the same prefs.ini, so a test can check what an
    // account wrote, or prepare what the next account will find.
    Preferences preferences() { return Preferences(dir.filePath(QStringLiteral("prefs.ini"))); }

    // Authenticate that records its URL and answers with `outcome`.
    Account::Authenticate answering(std::function<QUrl()> outcome)
    {
        // The URL is recorded before the outcome runs, so a failing window still counts as opened.
        // An exception from outcome() is caught in the task and surfaces where the task is
        // awaited. The coroutine reads its captures through the closure, which must live until it
        // finishes.
        return [this, outcome](QUrl start) -> QCoro::Task<QUrl> {
            opened.append(start);
            co_return outcome();
        };
    }

    std::unique_ptr<Account> make(std::shared_ptr<TokenStore> store, Account::Authenticate authenticate)
    {
        // The sign-out callback is a coroutine that starts at once and never suspends, so the
        // token is in remoteSignOuts as soon as the callback has been called.
        return std::make_unique<Account>(
            std::move(store), preferences(), std::move(authenticate),
            [this](QString token) -> QCoro::Task<> {
                remoteSignOuts.append(token);
                co_return;
            },
            server);
    }

    QTemporaryDir dir;
    // Supplies the sign-in URL to compare with; the fixture's own callbacks send nothing to it.
    KOLUServer server{QUrl(QStringLiteral("https://backend.test"))};
    QList<QUrl> opened;
    QStringList remoteSignOuts;
};

TEST_F(AccountTest, RestoresTheIdentityOnlyWithAUsableStoredToken)
{
    struct Case {
        const char *what;
        std::optional<QString> token;
        std::optional<QString> email;
        std::optional<QString> name;
        std::optional<QString> expectedEmail;
        std::optional<QString> expectedName;
    };
    // The rows separate an empty name, which is restored as empty, from an absent one, which stays
    // absent. The last three hold tokens that are present but not sendable, and they give the same
    // result as having no token.
    const Case cases[] = {
        {"token, e-mail, name", "tok", "a@b", "Ada", "a@b", "Ada"},
        {"token, e-mail, empty name", "tok", "a@b", "", "a@b", ""},
        {"token, e-mail, no name", "tok", "a@b", std::nullopt, "a@b", std::nullopt},
        {"token without e-mail", "tok", std::nullopt, "Ada", std::nullopt, std::nullopt},
        {"no token", std::nullopt, "a@b", "Ada", std::nullopt, std::nullopt},
        {"token with a space", "to k", "a@b", "Ada", std::nullopt, std::nullopt},
        {"token with a line break", "tok\r\nx: y", "a@b", "Ada", std::nullopt, std::nullopt},
        {"token with a non-ASCII letter", QStringLiteral("t\u00F6k"), "a@b", "Ada", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The file is shared by all rows, so both values are written each time, with nullopt
        // replacing what the previous row left behind.
        Preferences prefs = preferences();
        prefs.setAccountEmail(c.email);
        prefs.setAccountName(c.name);
        auto account = make(std::make_shared<InMemoryTokenStore>(c.token), answering([] { return QUrl(); }));
        EXPECT_EQ(account->email(), c.expectedEmail);
        EXPECT_EQ(account->name(), c.expectedName);
        // Being signed in follows the e-mail alone; a missing or empty name does not matter.
        EXPECT_EQ(account->isSignedIn(), c.expectedEmail.has_value());
        EXPECT_FALSE(account->isSigningIn());
        EXPECT_FALSE(account->problem());
        // A usable token is given out even when no identity could be restored. In the row without
        // e-mail, expectedEmail is unset but !c.email is true, so a token is expected; in the "no
        // token" row both sides are false.
        EXPECT_EQ(account->sessionToken().has_value(), c.expectedEmail.has_value() || !c.email);
        // Restoring never removes what is stored.
        EXPECT_EQ(prefs.accountEmail(), c.email);
    }
}

TEST_F(AccountTest, SessionTokenIsOnlyGivenOutWhenSendable)
{
    // The authenticate callback is left empty here because nothing signs in. The temporary account
    // lives until the end of the full expression, long enough for the call.
    EXPECT_EQ(make(std::make_shared<InMemoryTokenStore>(QStringLiteral("tok")), {})->sessionToken(),
              QStringLiteral("tok"));
    EXPECT_FALSE(make(std::make_shared<InMemoryTokenStore>(QStringLiteral("t k")), {})->sessionToken());
    EXPECT_FALSE(make(std::make_shared<InMemoryTokenStore>(), {})->sessionToken());
}

TEST_F(AccountTest, TheStoreIsReadOnceNotForEveryReport)
{
    // A keyring lookup can block: reports ask for the token all the time.
    auto store = std::make_shared<FlakyTokenStore>(QStringLiteral("tok"));
    auto account = make(store, {});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(account->sessionToken(), QStringLiteral("tok"));
    // The single read covers construction and the five calls together, so the later answers come
    // from memory.
    EXPECT_EQ(store->reads, 1);
    account->signOut();
    EXPECT_FALSE(account->sessionToken());
    // Sign-out must also clear the remembered token; the empty answer above came without asking
    // the store again.
    EXPECT_EQ(store->reads, 1);
}

TEST_F(AccountTest, SignInStoresTheIdentityAndCallsOnSignedInWhileStillSigningIn)
{
    auto store = std::make_shared<InMemoryTokenStore>();
    auto account = make(store, answering([] { return QUrl(kSignedInCallback); }));
    int emailChanges = 0;
    QObject::connect(account.get(), &Account::emailChanged, [&] { ++emailChanges; });
    int calls = 0;
    // Pins the order inside signIn(): the identity is already set when the callback runs, while
    // isSigningIn drops to false only afterwards.
    account->setOnSignedIn([&] {
        ++calls;
        EXPECT_TRUE(account->isSignedIn());
        EXPECT_TRUE(account->isSigningIn());
        EXPECT_EQ(account->name(), QStringLiteral("Ada L"));
    });

    runSync(account->signIn());

    EXPECT_EQ(opened, QList<QUrl>{server.signInStart()});
    EXPECT_EQ(calls, 1);
    // Going from no e-mail to the new one has to notify once, not once per stored field.
    EXPECT_EQ(emailChanges, 1);
    EXPECT_FALSE(account->isSigningIn());
    EXPECT_FALSE(account->problem());
    EXPECT_EQ(account->email(), QStringLiteral("ada@example.org"));
    EXPECT_EQ(store->token(), QStringLiteral("tok-1"));
    EXPECT_EQ(account->sessionToken(), QStringLiteral("tok-1"));
    // Read through a fresh Preferences, so this checks the stored values and not the account's own
    // copy.
    EXPECT_EQ(preferences().accountEmail(), QStringLiteral("ada@example.org"));
    EXPECT_EQ(preferences().accountName(), QStringLiteral("Ada L"));
}

TEST_F(AccountTest, SignInWithoutNameKeepsAnEmptyNameAcrossARestart)
{
    auto store = std::make_shared<InMemoryTokenStore>();
    auto account = make(store, answering([] { return QUrl(QStringLiteral("kolu://a?token=t&email=e%40x")); }));
    runSync(account->signIn());
    EXPECT_EQ(account->name(), QString(""));
    // A second account on the same store and preferences file plays the part of the restarted
    // program.
    auto restarted = make(store, {});
    EXPECT_EQ(restarted->email(), QStringLiteral("e@x"));
    // Has to be an ASSERT, since the next line dereferences the optional.
    ASSERT_TRUE(restarted->name());
    EXPECT_TRUE(restarted->name()->isEmpty());
}

TEST_F(AccountTest, FailedSignInsLeaveTheirSentenceAndChangeNothingElse)
{
    const QString failed = SignInError::failed().message();
    struct Case {
        const char *what;
        std::function<QUrl()> outcome;
        std::optional<QString> problem;
    };
    // The first five rows throw from the window, the other four return a callback URL that must be
    // rejected. Closing the window is the user's choice and leaves no problem, whereas an unknown
    // exception falls back to the general failure sentence. In the last row %0A decodes to a line
    // feed, which makes the token unsendable.
    const Case cases[] = {
        {"window closed", [] () -> QUrl { throw SignInError::cancelled(); }, std::nullopt},
        {"window declined", [] () -> QUrl { throw SignInError::declined(); }, SignInError::declined().message()},
        {"window failed", [] () -> QUrl { throw SignInError::failed(); }, failed},
        {"window keychain", [] () -> QUrl { throw SignInError::keychain(); }, SignInError::keychain().message()},
        {"other error", [] () -> QUrl { throw std::runtime_error("boom"); }, failed},
        {"callback without token", [] { return QUrl(QStringLiteral("kolu://a?email=e%40x")); }, failed},
        {"callback access denied", [] { return QUrl(QStringLiteral("kolu://a?error=access_denied")); },
         SignInError::declined().message()},
        {"callback with a wrong scheme", [] { return QUrl(QStringLiteral("https://a?token=t&email=e")); }, failed},
        {"callback token not sendable", [] { return QUrl(QStringLiteral("kolu://a?token=t%0Ax&email=e")); }, failed},
    };
    // Each failure runs from both starting states, because a failed attempt must neither sign
    // anybody in nor disturb an existing session.
    for (const bool signedInBefore : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (signedInBefore ? ", signed in before" : ", signed out before"));
            Preferences prefs = preferences();
            // Rewritten for each case, since the preferences file outlives the loop iteration.
            prefs.setAccountEmail(signedInBefore ? std::optional<QString>(QStringLiteral("old@x")) : std::nullopt);
            prefs.setAccountName(signedInBefore ? std::optional<QString>(QStringLiteral("Old")) : std::nullopt);
            auto store = std::make_shared<InMemoryTokenStore>(
                signedInBefore ? std::optional<QString>(QStringLiteral("old-token")) : std::nullopt);
            auto account = make(store, answering(c.outcome));
            int calls = 0;
            account->setOnSignedIn([&] { ++calls; });

            runSync(account->signIn());

            EXPECT_EQ(account->problem(), c.problem);
            EXPECT_FALSE(account->isSigningIn());
            EXPECT_EQ(calls, 0);
            EXPECT_EQ(account->isSignedIn(), signedInBefore);
            // The old token must survive, so signing in may not clear the store before the new
            // callback has been accepted.
            EXPECT_EQ(store->token(),
                      signedInBefore ? std::optional<QString>(QStringLiteral("old-token")) : std::nullopt);
            EXPECT_EQ(prefs.accountEmail(),
                      signedInBefore ? std::optional<QString>(QStringLiteral("old@x")) : std::nullopt);
        }
    }
}

TEST_F(AccountTest, TokenThatCannotBeSavedGivesTheKeyringSentence)
{
    auto store = std::make_shared<FlakyTokenStore>();
    store->failSaves = true;
    auto account = make(store, answering([] { return QUrl(kSignedInCallback); }));
    int calls = 0;
    account->setOnSignedIn([&] { ++calls; });

    runSync(account->signIn());

    // A failed save is not repeated, unlike a failed removal, which gets a second try.
    EXPECT_EQ(store->saves, 1);
    EXPECT_EQ(account->problem(), SignInError::keychain().message());
    // With no token stored, the identity must not appear either, in the account or in the
    // preferences; otherwise a restart would find an e-mail without its token.
    EXPECT_FALSE(account->email());
    EXPECT_FALSE(preferences().accountEmail());
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(account->isSigningIn());
}

TEST_F(AccountTest, SecondSignInWhileOneRunsChangesNothing)
{
    Gate gate;
    int windows = 0;
    auto account = make(std::make_shared<InMemoryTokenStore>(), [&](QUrl) -> QCoro::Task<QUrl> {
        ++windows;
        co_await gate.wait();
        co_return QUrl(kSignedInCallback);
    });
    // Runs up to the closed gate and returns with the sign-in pending. The task is kept so that it
    // can be awaited at the end.
    QCoro::Task<> first = account->signIn();
    ASSERT_TRUE(account->isSigningIn());
    // Connected after the first sign-in has begun, so its own signals are not counted and any
    // change comes from the second call.
    int changes = 0;
    QObject::connect(account.get(), &Account::isSigningInChanged, [&] { ++changes; });
    QObject::connect(account.get(), &Account::problemChanged, [&] { ++changes; });

    // Finishes although the gate is still closed, which shows that the second call returns early
    // instead of waiting for the first.
    runSync(account->signIn());

    EXPECT_EQ(windows, 1);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(account->isSigningIn());
    // Resumes the first sign-in from inside release(); runSync then waits for whatever is left of
    // it.
    gate.release();
    runSync(std::move(first));
    EXPECT_TRUE(account->isSignedIn());
    EXPECT_FALSE(account->isSigningIn());
}

TEST_F(AccountTest, NewSignInClearsTheLastProblemBeforeTheWindowOpens)
{
    bool fail = true;
    // Starts with a value so that a window that never opened could not pass for a cleared problem.
    std::optional<QString> problemWhenOpened = QStringLiteral("not looked at");
    // The lambda cannot name account inside the initializer that deduces its type, so it goes
    // through this pointer, which must be set before the first signIn().
    Account *self = nullptr;
    auto account = make(std::make_shared<InMemoryTokenStore>(), [&](QUrl) -> QCoro::Task<QUrl> {
        // Read before the throw, so after the second run it holds what the second window saw, not
        // the problem left by the first.
        problemWhenOpened = self->problem();
        if (fail)
            throw SignInError::failed();
        co_return QUrl(kSignedInCallback);
    });
    self = account.get();
    runSync(account->signIn());
    ASSERT_TRUE(account->problem());
    fail = false;
    runSync(account->signIn());
    EXPECT_FALSE(problemWhenOpened);
    EXPECT_FALSE(account->problem());
}

TEST_F(AccountTest, SignOutTellsTheBackendAndForgetsTheIdentity)
{
    auto store = std::make_shared<InMemoryTokenStore>();
    auto account = make(store, answering([] { return QUrl(kSignedInCallback); }));
    runSync(account->signIn());
    account->signOut();

    // The backend gets the token that was in use, so signOut() has to take hold of it before
    // forgetting it.
    EXPECT_EQ(remoteSignOuts, QStringList{QStringLiteral("tok-1")});
    EXPECT_FALSE(store->token());
    EXPECT_FALSE(account->email());
    EXPECT_FALSE(account->name());
    EXPECT_FALSE(account->sessionToken());
    EXPECT_FALSE(preferences().accountEmail());
    EXPECT_FALSE(preferences().accountName());
}

TEST_F(AccountTest, SignOutWithoutAUsableTokenSendsNothingButClearsEverything)
{
    // Covers an empty store and one whose token contains a space. The second must not be sent, yet
    // it still has to be removed from the store.
    for (const std::optional<QString> &token : {std::optional<QString>(), std::optional<QString>(QStringLiteral("a b"))}) {
        SCOPED_TRACE(token.value_or(QStringLiteral("<none>")).toStdString());
        remoteSignOuts.clear();
        preferences().setAccountEmail(QStringLiteral("a@b"));
        preferences().setAccountName(QStringLiteral("A"));
        auto store = std::make_shared<InMemoryTokenStore>(token);
        auto account = make(store, {});
        account->signOut();
        EXPECT_TRUE(remoteSignOuts.isEmpty());
        EXPECT_FALSE(store->token());
        EXPECT_FALSE(preferences().accountEmail());
        EXPECT_FALSE(preferences().accountName());
    }
}

TEST_F(AccountTest, RemovalThatFailsOnceIsRetried)
{
    auto store = std::make_shared<FlakyTokenStore>(QStringLiteral("tok"));
    // One failure is used up by the first attempt and the second succeeds, which gives two calls
    // and an empty store.
    store->removeFailures = 1;
    auto account = make(store, {});
    account->signOut();
    EXPECT_EQ(store->removes, 2);
    EXPECT_FALSE(store->token());
}

TEST_F(AccountTest, RemovalThatKeepsFailingLeavesTheTokenUnusedForTheRun)
{
    LogCapture logs;
    auto store = std::make_shared<FlakyTokenStore>(QStringLiteral("stuck-7f3e"));
    // Far more failures than signOut() makes attempts, so the token cannot be removed.
    store->removeFailures = 100;
    preferences().setAccountEmail(QStringLiteral("a@b"));
    auto account = make(store, answering([] { return QUrl(kSignedInCallback); }));
    ASSERT_TRUE(account->isSignedIn());

    account->signOut();

    // Removal is tried twice and then given up, without an exception reaching the caller.
    EXPECT_EQ(store->removes, 2);
    EXPECT_EQ(store->token(), QStringLiteral("stuck-7f3e")); // still in the store ...
    EXPECT_FALSE(account->sessionToken());            // ... but never used again
    EXPECT_FALSE(account->isSignedIn());
    bool said = false;
    // The log has to mention that the store now counts as empty, but must not quote the token that
    // is stuck in it.
    for (const auto &m : logs.in(QStringLiteral("account"))) {
        said = said || m.text.contains(QStringLiteral("counts as empty"));
        EXPECT_FALSE(m.text.contains(QStringLiteral("stuck-7f3e")));
    }
    EXPECT_TRUE(said);

    // A second sign-out does not hand the stuck token to the backend.
    account->signOut();
    // Still the one entry from the first sign-out; the second call added nothing.
    EXPECT_EQ(remoteSignOuts, QStringList{QStringLiteral("stuck-7f3e")});

    // A new sign-in overwrites it and makes the store usable again.
    runSync(account->signIn());
    // FlakyTokenStore's save() does not look at removeFailures, so the new token replaces the
    // stuck one even though removal would still fail.
    EXPECT_EQ(account->sessionToken(), QStringLiteral("tok-1"));
}

TEST_F(AccountTest, LogsNeverCarryTheTokenOrTheCallbackQuery)
{
    LogCapture logs;
    const QString secret = QStringLiteral("s3cr3t-token");
    // The empty e-mail makes this callback fail after its token and name have been parsed from the
    // URL, one path on which they could slip into a message.
    auto account = make(std::make_shared<FlakyTokenStore>(), answering([&] {
        return QUrl(QStringLiteral("kolu://a?token=%1&email=&name=Zed").arg(secret));
    }));
    runSync(account->signIn());
    ASSERT_TRUE(account->problem());
    auto store = std::make_shared<FlakyTokenStore>();
    // The second path: the callback is complete, but storing its token fails.
    store->failSaves = true;
    auto second = make(store, answering([&] { return QUrl(QStringLiteral("kolu://a?token=%1&email=e").arg(secret)); }));
    runSync(second->signIn());
    ASSERT_TRUE(second->problem());
    // Without at least one captured message the loop below would pass without checking anything.
    EXPECT_FALSE(logs.in(QStringLiteral("account")).isEmpty());
    for (const auto &m : logs.in(QStringLiteral("account"))) {
        EXPECT_FALSE(m.text.contains(secret)) << m.text.toStdString();
        EXPECT_FALSE(m.text.contains(QStringLiteral("Zed"))) << m.text.toStdString();
    }
}

// The account's sign-out through the backend's sender, against a loopback server.
class BackendSignOutTest : public ::testing::Test {
protected:
    HttpTestServer http;
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
    // Initialized from http, so it has to be declared after it: members are constructed in
    // declaration order.
    KOLUServer server{http.baseUrl()};
};

TEST_F(BackendSignOutTest, AccountSignOutReachesTheBackend)
{
    QTemporaryDir dir;
    // Answers with an empty 200 so that the sign-out request can complete.
    http.route("/v1/logout", [](const kolu::testing::HttpRequest &, std::shared_ptr<HttpResponder> r) { r->respond(200, {}); });
    // A lambda cannot capture a member by name, so the shared pointer is copied to a local first.
    // The closure's copy keeps the network manager alive as long as the account holds the
    // callback.
    auto network = this->network;
    auto logout = server.logout();
    Account account(std::make_shared<InMemoryTokenStore>(QStringLiteral("tok-9")),
                    Preferences(dir.filePath(QStringLiteral("p.ini"))), {},
                    [network, logout](QString token) { return ReportSender::signOut(network.get(), logout, token); },
                    server);
    QEventLoop loop;
    // Connected before signOut() so that the arrival of the request cannot be missed.
    QObject::connect(&http, &HttpTestServer::requestReceived, &loop, &QEventLoop::quit);
    account.signOut();
    // Calling quit() on a loop that is not running has no effect, so the loop is entered only if
    // the request has not arrived yet.
    if (http.requests().isEmpty())
        loop.exec();
    // Has to be an ASSERT, since the next line indexes the first request.
    ASSERT_EQ(http.requests().size(), 1);
    EXPECT_EQ(http.requests()[0].header("authorization"), QByteArray("Bearer tok-9"));
}

} // namespace
