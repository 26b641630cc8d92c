/*
 * Builds a complete setup environment in a temporary directory, with fake engines and
 * test-controlled downloads and sign-ins. The `installed` catalog is the shared state: the
 * application model reads it through a callback, install() adds to it and refreshes the model, and
 * the download manager's hook calls install() when a pack is finished. Waiting work is held by a
 * Gate, which parks one coroutine until the test releases it through the event loop. SetUp creates
 * the model, the account and then the downloads, and TearDown removes the downloads first, since
 * their hook reaches into the model.
 */
#pragma once

// The objects the setup window reads, over fakes the test drives: an account
// whose web sign-in the test answers, an application model over fake engines
// and a catalog of installed packs the test fills, a download manager whose
// fetches the test ends, and a shell that counts its calls.

#include "Concurrency/Cancellation.h"
#include "Concurrency/EventLoop.h"
#include "KOLUKit/Account.h"
#include "KOLUKit/AppModel.h"
#include "KOLUKit/ModelDownloads.h"
#include "Keychain/InMemoryTokenStore.h"

#include "FakeEngines.h"
#include "FakePackFetcher.h"
#include "TestAsync.h"

#include <QDate>
#include <QObject>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <utility>

namespace kolu::testing {

// The app shell as the setup window calls it: every call is recorded in order.
class FakeShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canRelaunch MEMBER canRelaunch CONSTANT)

public:
    // These are invokable so that QML can call them by name. Each one just adds its own name to
    // `calls`, so a test can compare both the calls and their order.
    Q_INVOKABLE void summonForTyping() { calls << QStringLiteral("summonForTyping"); }
    Q_INVOKABLE void requestInputMonitoring() { calls << QStringLiteral("requestInputMonitoring"); }
    Q_INVOKABLE void relaunch() { calls << QStringLiteral("relaunch"); }
    Q_INVOKABLE void showTalkKeySetup() { calls << QStringLiteral("showTalkKeySetup"); }
    Q_INVOKABLE void openKeyboardSettings() { calls << QStringLiteral("openKeyboardSettings"); }

    QStringList calls;
    // The property is declared CONSTANT and has no change signal, so a test has to set it before
    // the page reads it. A later change would not update a binding.
    bool canRelaunch = true;
};

// Counts a signal's emissions while it lives.
class EmitCount {
public:
    // The lambda takes no arguments, which Qt accepts for a signal with any parameters, so one
    // class serves them all.
    template<typename Sender, typename Signal>
    EmitCount(Sender *sender, Signal signal)
        : m_connection(QObject::connect(sender, signal, [this] { ++m_count; }))
    {
    }
    // The lambda holds a pointer to this object, so the connection has to end with it. For the
    // same reason copying is deleted: a copy would not be counted into, and its destruction would
    // cut the original's connection.
    ~EmitCount() { QObject::disconnect(m_connection); }
    EmitCount(const EmitCount &) = delete;
    EmitCount &operator=(const EmitCount &) = delete;
    [[nodiscard]] int count() const { return m_count; }

private:
    int m_count = 0;
    QMetaObject::Connection m_connection;
};

// Holds an awaiting coroutine until released.
struct Gate {
    // Stays true after a release, so later waits pass straight through until a test sets it back
    // to false.
    bool open = false;
    // Room for one coroutine, so a gate serves one waiter at a time.
    std::coroutine_handle<> waiter;
    void release()
    {
        open = true;
        // The handle is taken out before it is posted, so a second release cannot resume the same
        // coroutine twice. Resuming from the event loop lets release() return first, and the
        // coroutine does not run inside the caller's stack.
        if (auto h = std::exchange(waiter, {}))
            postToCurrentThread([h] { h.resume(); });
    }
    struct Awaiter {
        Gate *gate;
        [[nodiscard]] bool await_ready() const { return gate->open; }
        void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
        void await_resume() const {}
    };
    // The awaiter keeps a pointer to the gate, so the gate must outlive whatever waits on it.
    [[nodiscard]] Awaiter wait() { return Awaiter{this}; }
};

// A Thinker whose load waits for the test while `hold` is set, and fails
// while `failLoads` is set.
class HeldLanguageModel : public FakeLanguageModel {
public:
    QCoro::Task<> load() override
    {
        // Read once, when the load begins. Clearing `hold` later does not free a waiting load;
        // that takes gate.release().
        if (hold)
            co_await gate.wait();
        // Checked after the wait, so a test can decide while the load is held whether it will
        // fail.
        if (failLoads)
            throw std::runtime_error("the Thinker's weights are damaged");
        co_await FakeLanguageModel::load();
    }
    bool hold = false;
    bool failLoads = false;
    Gate gate;
};

// Makes a pack of a single file, so the pack's total is exactly `size` and the expected sums stay
// simple.
inline DownloadablePack downloadable(const QString &id, ModelKind kind, qint64 size)
{
    return DownloadablePack{id, kind, id, {{QStringLiteral("model.bin"), size, QString(64, u'0')}}};
}

class SetupFixture : public ::testing::Test {
protected:
    // The three sizes differ, so a wrong total shows which pack was left out or counted twice.
    static constexpr qint64 kListenerBytes = 40'000'000;
    static constexpr qint64 kSpeakerBytes = 25'000'000;
    static constexpr qint64 kThinkerBytes = 2'400'000'000;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // An ini file in the temporary directory keeps the tests away from the user's own settings
        // and from each other's.
        settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("KOLU.conf")), QSettings::IniFormat);
        // Each maker returns the fixture's own shared object, so the engine the application model
        // uses is the one the test can hold, fail or inspect.
        factory.llm.insert(QStringLiteral("fake"), [this](const ModelPack &) { return llm; });
        factory.stt.insert(QStringLiteral("fake"), [this](const ModelPack &) { return stt; });
        factory.tts.insert(QStringLiteral("fake"), [this](const ModelPack &) { return tts; });
        installed.packs << ModelPack(fakeManifest(ModelKind::Llm));

        // The callback gives the current `installed` on each call, which is why a change needs
        // refreshCatalog() and no new model. The clock is fixed at noon UTC on one day, so nothing
        // that depends on the date varies between runs.
        model = std::make_unique<AppModel>(
            factory, output, voice, Preferences(settings), HardwareProfile{QStringLiteral("Test CPU"), 16, false},
            [this] { return installed; }, [] { return QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC); });
        account = std::make_unique<Account>(
            std::make_shared<InMemoryTokenStore>(), Preferences(settings),
            [this](QUrl) -> QCoro::Task<QUrl> {
                // Counted before any waiting or failing, so cancelled and declined attempts are
                // included.
                ++signInAttempts;
                if (holdSignIn)
                    co_await signInGate.wait();
                // The flag is cleared as it is read, so a cancel ends one attempt and the next
                // starts fresh.
                if (std::exchange(cancelledSignIn, false))
                    throw SignInError::cancelled();
                if (declineSignIn)
                    throw SignInError::declined();
                // The query is form encoded: %40 stands for @ and + for a space.
                co_return QUrl(QStringLiteral("kolu://auth?token=tok-1&email=ada%40example.org&name=Ada+L"));
            },
            [](QString) -> QCoro::Task<> { co_return; }, KOLUServer(QUrl(QStringLiteral("https://backend.test"))));
        // What the shell's cancel does: the waiting sign-in ends as cancelled.
        account->setCancelSignIn([this] {
            // Without this return, a cancel with no sign-in waiting would leave the flag set and
            // the gate open, and the next attempt would end as cancelled.
            if (!signInGate.waiter)
                return; // nothing is waiting to be cancelled
            cancelledSignIn = true;
            signInGate.release();
        });
        // The Thinker stands between the two speech packs here, so a list that shows it last has
        // ordered it by itself.
        downloads = std::make_unique<ModelDownloads>(
            DownloadCatalog{QUrl(QStringLiteral("https://packs.test/v1/")),
                            {downloadable(QStringLiteral("fake-stt"), ModelKind::Stt, kListenerBytes),
                             downloadable(QStringLiteral("local-thinker"), ModelKind::Llm, kThinkerBytes),
                             downloadable(QStringLiteral("fake-tts"), ModelKind::Tts, kSpeakerBytes)}},
            dir.filePath(QStringLiteral("Models")), fetcher);
        // What the shell's install hook does that the page can see.
        downloads->setOnInstalled([this](const DownloadablePack &pack) { install(pack.kind, pack.id); });
    }

    void TearDown() override
    {
        // The model can be null when SetUp stopped at its first assertion, and its pipeline can be
        // absent, so both are tested. A running pipeline is interrupted before the model that owns
        // it goes away.
        downloads.reset();
        if (model && model->pipeline())
            model->pipeline()->interrupt();
        model.reset();
        account.reset();
    }

    void install(ModelKind kind, const QString &id)
    {
        // Adds without looking for the same id, so installing a pack twice lists it twice.
        installed.packs << ModelPack(fakeManifest(kind, id));
        if (model)
            model->refreshCatalog();
    }
    void installSpeech()
    {
        install(ModelKind::Stt, QStringLiteral("fake-stt"));
        install(ModelKind::Tts, QStringLiteral("fake-tts"));
    }
    void signIn()
    {
        // Meant for a sign-in that succeeds. With `declineSignIn` set, or `holdSignIn` set and the
        // gate closed, the wait below runs out and the test fails.
        account->startSignIn();
        ASSERT_TRUE(spinUntil([&] { return account->isSignedIn(); }));
    }
    void startModel()
    {
        runSync(model->start());
    }
    // Starts the fetch list's packs through `start` and waits for each fetch.
    std::shared_ptr<FetchCall> fetchOf(const QString &id)
    {
        // EXPECT is used because ASSERT cannot return from a function with a result. If no fetch
        // appears, the failure is recorded and the caller gets null.
        EXPECT_TRUE(spinUntil([&] { return fetcher->running(id) != nullptr; })) << "no fetch for " << id.toStdString();
        return fetcher->running(id);
    }

    // Declared first and so destroyed last, after the settings and the downloads that use paths
    // inside it.
    QTemporaryDir dir;
    std::shared_ptr<QSettings> settings;
    EngineFactory factory;
    ModelCatalog installed;
    std::shared_ptr<HeldLanguageModel> llm = std::make_shared<HeldLanguageModel>();
    std::shared_ptr<FakeSpeechToText> stt = std::make_shared<FakeSpeechToText>();
    std::shared_ptr<FakeTextToSpeech> tts = std::make_shared<FakeTextToSpeech>();
    std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
    std::shared_ptr<FakeVoiceInput> voice = std::make_shared<FakeVoiceInput>();
    std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<Account> account;
    std::unique_ptr<ModelDownloads> downloads;
    FakeShell shell;
    int signInAttempts = 0;
    // These switches are read when a sign-in runs, so a test sets them before it starts one.
    bool holdSignIn = false;
    bool declineSignIn = false;
    bool cancelledSignIn = false;
    Gate signInGate;
};

} // namespace kolu::testing
