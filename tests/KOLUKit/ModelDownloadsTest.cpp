/*
 * Drives ModelDownloads through start, progress, end and cancel, and compares the state it reports
 * with the callbacks it makes. The first group uses a fake fetcher: each fetch is recorded as a
 * call object, and the test reports progress and ends it by hand. The second group puts the pack
 * downloader behind the manager and serves files from a loopback server. Progress and results take
 * effect while the main thread handles events, so the tests spin or drain posted events before
 * they read a state.
 */
#include "KOLUKit/ModelDownloads.h"

#include "Base/NetworkError.h"
#include "Concurrency/Cancellation.h"
#include "HttpTestServer.h"
#include "Models/PackDownloadError.h"
#include "FakePackFetcher.h"
#include "TestAsync.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <coroutine>
#include <thread>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

using State = ModelDownloads::State;

// The pack has a single file, so that file's size is also the pack's total: "brain" with 2000
// starts out as downloading {0, 2000}.
DownloadablePack packOf(const QString &id, ModelKind kind, qint64 size = 1000)
{
    return DownloadablePack{id, kind, id, {{u"model.bin"_s, size, QString(64, u'0')}}};
}

// Members are initialised in the order they are declared, and the initializer of downloads reads
// both catalog and fetcher, so these two have to stay above it.
class ModelDownloadsTest : public ::testing::Test {
protected:
    // Shared with the manager, so a test can look at the recorded calls and switch honoursCancel
    // while the manager uses the same fetcher.
    std::shared_ptr<FakeFetcher> fetcher = std::make_shared<FakeFetcher>();
    // Two Llm and two Stt packs let the tests tell "the first of its kind" from "all of its kind".
    // The order matters, because CatalogViews expects results in catalogue order.
    DownloadCatalog catalog{QUrl(u"https://packs.example/v1/"_s),
                            {packOf(u"ears"_s, ModelKind::Stt, 400), packOf(u"brain"_s, ModelKind::Llm, 2000),
                             packOf(u"voice"_s, ModelKind::Tts, 300), packOf(u"brain2"_s, ModelKind::Llm),
                             packOf(u"ears-de"_s, ModelKind::Stt)}};
    std::unique_ptr<ModelDownloads> downloads =
        std::make_unique<ModelDownloads>(catalog, u"/models"_s, fetcher);
    QList<QString> installed;
    // Pack id first, then the full report text, which is longer than the sentence kept in the
    // state.
    QList<std::pair<QString, QString>> failed;
    // Counts statesChanged signals, so a test can show that a call had no visible effect by
    // comparing the count before and after.
    int changes = 0;

    void SetUp() override
    {
        downloads->setOnInstalled([this](const DownloadablePack &pack) { installed.append(pack.id); });
        downloads->setOnFailed(
            [this](const DownloadablePack &pack, const QString &text) { failed.append({pack.id, text}); });
        QObject::connect(downloads.get(), &ModelDownloads::statesChanged, [this] { ++changes; });
    }

    // Starts the pack and waits until its fetch has begun.
    std::shared_ptr<FetchCall> started(const QString &id)
    {
        // Taken before start(), so a fetch left over from an earlier attempt at the same pack does
        // not satisfy the wait below.
        const qsizetype before = fetcher->calls.size();
        downloads->start(id);
        EXPECT_TRUE(spinUntil([&] { return fetcher->calls.size() > before; })) << "no fetch for " << id.toStdString();
        // A fatal assertion cannot be used in a function that returns a value, so a timeout goes
        // on to this line. With no call recorded, an empty one is returned, and the caller does
        // not dereference null.
        return fetcher->calls.isEmpty() ? std::make_shared<FetchCall>() : fetcher->calls.last();
    }
    // Waits for the end of a download, whatever its outcome. The condition already holds for a
    // pack that was never started, so it only means something after started().
    bool settled(const QString &id)
    {
        return spinUntil([&] { return !downloads->isRunning(id); });
    }
};

} // namespace

// A total of zero or below gives the fraction 0 instead of a division: {10, -5} is 0.0, while {50,
// 200} is 0.25. Idle and failed states count as 0 as well.
TEST(ModelDownloadsState, FractionAndIsDownloading)
{
    const struct Case {
        State state;
        double fraction;
        bool downloading;
    } cases[] = {
        {State::idle(), 0.0, false},
        {State::downloading({50, 200}), 0.25, true},
        {State::downloading({0, 0}), 0.0, true},
        {State::downloading({10, -5}), 0.0, true},
        {State::downloading({300, 300}), 1.0, true},
        {State::failed(u"x"_s), 0.0, false},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(c.state.fraction(), c.fraction) << c.state.progress.done << "/" << c.state.progress.total;
        EXPECT_EQ(c.state.isDownloading(), c.downloading);
    }
}

// The local model is the first Llm pack in the catalogue, so "brain" wins over "brain2". Speech
// packs are the Stt and Tts ones, in catalogue order.
TEST_F(ModelDownloadsTest, CatalogViews)
{
    ASSERT_TRUE(downloads->localModel());
    EXPECT_EQ(downloads->localModel()->id, u"brain"_s);
    QStringList speech;
    for (const DownloadablePack &pack : downloads->speech())
        speech.append(pack.id);
    EXPECT_EQ(speech, (QStringList{u"ears"_s, u"voice"_s, u"ears-de"_s}));

    const auto installedPack = [](const QString &id, ModelKind kind) {
        return ModelPack(ModelManifest::make(id, kind, id, u"engine"_s, 0, 8, 100));
    };
    // The installed packs are passed in as a catalogue, so each expectation below reads as "with
    // these installed, these are still missing".
    const auto missingIds = [&](QList<ModelPack> packs) {
        QStringList ids;
        for (const DownloadablePack &pack : downloads->missingSpeech(ModelCatalog{std::move(packs), {}}))
            ids.append(pack.id);
        return ids;
    };
    EXPECT_EQ(missingIds({}), (QStringList{u"ears"_s, u"voice"_s, u"ears-de"_s}));
    // Missing is decided by kind, not by id: an installed "other-tts" covers "voice". In the same
    // way one Stt pack with an unrelated id covers both "ears" and "ears-de" in the next check.
    EXPECT_EQ(missingIds({installedPack(u"other-tts"_s, ModelKind::Tts)}), (QStringList{u"ears"_s, u"ears-de"_s}));
    EXPECT_EQ(missingIds({installedPack(u"a"_s, ModelKind::Stt), installedPack(u"b"_s, ModelKind::Tts)}),
              QStringList());
    // An installed Llm pack covers no speech kind, so the whole speech list stays missing.
    EXPECT_EQ(missingIds({installedPack(u"brain"_s, ModelKind::Llm)}),
              (QStringList{u"ears"_s, u"voice"_s, u"ears-de"_s}));

    // Without an Llm pack in the catalogue there is no local model, so callers have to test the
    // result before they use it.
    EXPECT_FALSE(ModelDownloads(DownloadCatalog{QUrl(u"https://x.example"_s), {packOf(u"e"_s, ModelKind::Stt)}},
                                u"/m"_s, fetcher)
                     .localModel());
}

TEST_F(ModelDownloadsTest, UnknownPackChangesNothing)
{
    downloads->start(u"nope"_s);
    // Gives a wrongly started fetch the chance to show up; checked straight after start(), an
    // empty call list would prove little.
    drainPosted();
    EXPECT_TRUE(fetcher->calls.isEmpty());
    EXPECT_EQ(downloads->state(u"nope"_s), State::idle());
    EXPECT_FALSE(downloads->isRunning(u"nope"_s));
    EXPECT_EQ(changes, 0);
}

TEST_F(ModelDownloadsTest, StartFetchesOncePerPackAndPacksRunSideBySide)
{
    EXPECT_EQ(downloads->state(u"brain"_s), State::idle());

    const auto brain = started(u"brain"_s);
    // The total is known before the first report, because it comes from the file sizes in the
    // catalogue.
    EXPECT_EQ(downloads->state(u"brain"_s), State::downloading({0, 2000}));
    EXPECT_EQ(brain->pack, catalog.pack(u"brain"_s));
    EXPECT_EQ(brain->baseURL, catalog.baseURL);
    EXPECT_EQ(brain->models, u"/models"_s);

    brain->progress({700, 2000});
    // Had this begun a new download, the state would fall back to {0, 2000} and a third call would
    // be recorded. Instead 700 survives and the count stays at two.
    downloads->start(u"brain"_s); // joins the running download
    const auto ears = started(u"ears"_s);
    drainPosted();

    ASSERT_EQ(fetcher->calls.size(), 2);
    EXPECT_EQ(ears->pack.id, u"ears"_s);
    EXPECT_EQ(downloads->state(u"brain"_s), State::downloading({700, 2000})) << "the second start reset nothing";
    EXPECT_TRUE(downloads->isRunning(u"brain"_s));
    EXPECT_TRUE(downloads->isRunning(u"ears"_s));

    // Ending a call without an error means the fetch succeeded, which the manager treats as an
    // install.
    ears->end();
    ASSERT_TRUE(settled(u"ears"_s));
    EXPECT_TRUE(downloads->isRunning(u"brain"_s)) << "one pack's end leaves the other running";
    EXPECT_EQ(installed, QList<QString>{u"ears"_s});
}

TEST_F(ModelDownloadsTest, ProgressFromAnyThreadIsAppliedOnTheMainThread)
{
    const auto call = started(u"brain"_s);
    QThread *main = QThread::currentThread();
    QList<QThread *> notifiedOn;
    // Connected without a context object, the lambda runs directly in the thread that emits the
    // signal. The recorded thread is therefore the emitter's own, which is what the test wants to
    // know.
    QObject::connect(downloads.get(), &ModelDownloads::statesChanged, [&] { notifiedOn.append(QThread::currentThread()); });

    std::thread worker([call] {
        call->progress({500, 2000});
        call->progress({1500, 2000});
    });
    // Both reports have been made once the worker is joined, so the wait below depends only on the
    // main thread handling them. The later report wins: 1500 of 2000 is 0.75.
    worker.join();

    EXPECT_TRUE(spinUntil([&] { return downloads->state(u"brain"_s) == State::downloading({1500, 2000}); }));
    EXPECT_DOUBLE_EQ(downloads->state(u"brain"_s).fraction(), 0.75);
    // Keeps the loop below from passing just because no notification was recorded.
    ASSERT_FALSE(notifiedOn.isEmpty());
    for (QThread *thread : notifiedOn)
        EXPECT_EQ(thread, main);

    // The same progress again is no change.
    const int before = changes;
    call->progress({1500, 2000});
    drainPosted();
    EXPECT_EQ(changes, before);
}

// The state has to be settled before the callback runs, so that a shell which reads it there, or
// starts the pack again, does not find the finished download still running.
TEST_F(ModelDownloadsTest, InstalledPackGoesIdleBeforeTheShellHearsOfIt)
{
    const auto call = started(u"voice"_s);
    // Both start with values that fail the checks below, an empty optional and true, so a callback
    // that never stored anything cannot pass.
    std::optional<State> stateSeen;
    bool runningSeen = true;
    // Replaces the callback set in SetUp, so it has to fill the installed list itself.
    downloads->setOnInstalled([&](const DownloadablePack &pack) {
        installed.append(pack.id);
        stateSeen = downloads->state(pack.id);
        runningSeen = downloads->isRunning(pack.id);
    });

    call->end();
    ASSERT_TRUE(spinUntil([&] { return !installed.isEmpty(); }));

    EXPECT_EQ(installed, QList<QString>{u"voice"_s});
    EXPECT_EQ(stateSeen, State::idle());
    EXPECT_FALSE(runningSeen);
    EXPECT_TRUE(failed.isEmpty());
    // A finished pack can be fetched again.
    started(u"voice"_s);
    EXPECT_EQ(fetcher->calls.size(), 2);
}

// The state holds only the sentence meant for the user, while the failure callback gets that
// sentence with the error's own text in brackets. For a 503 the report ends in "Please try again
// later. (server(503))". Pack errors have sentences of their own, network errors share the one
// about the lost connection, and everything else, even an exception that is not an Error, gets the
// general one.
TEST_F(ModelDownloadsTest, FailuresShowTheirSentenceAndReportTheErrorsOwnText)
{
    const QString lost = u"The download stopped because the connection was lost. Try again to carry on where it stopped."_s;
    const QString general = u"The download did not finish. Try again to carry on where it stopped."_s;
    const struct Case {
        const char *what;
        std::exception_ptr error;
        QString sentence;
        QString own;
    } cases[] = {
        {"server status", std::make_exception_ptr(PackDownloadError::server(503)),
         u"The download server answered with an error (503). Please try again later."_s, u"server(503)"_s},
        {"damaged file", std::make_exception_ptr(PackDownloadError::damaged(u"w/model.bin"_s)),
         u"A downloaded file was damaged. Please try again."_s, u"damaged(\"w/model.bin\")"_s},
        {"invalid pack", std::make_exception_ptr(PackDownloadError::invalidPack(u"a file path climbs folders"_s)),
         u"This model pack is not valid, so it was not installed."_s, u"invalidPack(\"a file path climbs folders\")"_s},
        {"network", std::make_exception_ptr(NetworkError(QNetworkReply::RemoteHostClosedError, u"Connection closed"_s)),
         lost, u"Connection closed"_s},
        {"network timeout", std::make_exception_ptr(NetworkError(QNetworkReply::TimeoutError, u"Timed out"_s)), lost,
         u"Timed out"_s},
        {"anything else", std::make_exception_ptr(Error(u"Could not write the file"_s)), general,
         u"Could not write the file"_s},
        {"not even an Error", std::make_exception_ptr(std::runtime_error("bad_alloc-ish")), general,
         u"bad_alloc-ish"_s},
    };
    // Each round reuses the same pack, so from the second case on it also shows that a failed pack
    // can be started again and takes the new sentence.
    for (const Case &c : cases) {
        // Emptied for each round, since the size check below expects exactly one report per
        // failure.
        failed.clear();
        const auto call = started(u"ears"_s);
        call->progress({100, 400});
        call->end(c.error);
        ASSERT_TRUE(settled(u"ears"_s)) << c.what;
        EXPECT_EQ(downloads->state(u"ears"_s), State::failed(c.sentence)) << c.what;
        ASSERT_EQ(failed.size(), 1) << c.what;
        EXPECT_EQ(failed[0].first, u"ears"_s);
        EXPECT_EQ(failed[0].second, c.sentence + u" ("_s + c.own + u")"_s) << c.what;
    }
    EXPECT_TRUE(installed.isEmpty());
}

// Here the state takes the error's description word for word, and only the bracketed part of the
// report carries the exact byte count, 1500000000.
TEST_F(ModelDownloadsTest, NotEnoughSpaceNamesTheNeededBytes)
{
    const auto call = started(u"ears"_s);
    const PackDownloadError error = PackDownloadError::notEnoughSpace(1'500'000'000);
    call->fail(error);
    ASSERT_TRUE(settled(u"ears"_s));
    EXPECT_EQ(downloads->state(u"ears"_s), State::failed(error.description()));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0].second, error.description() + u" (notEnoughSpace(neededBytes: 1500000000))"_s);
}

TEST_F(ModelDownloadsTest, RetryAfterAFailureStartsAgainFromZero)
{
    auto call = started(u"brain"_s);
    call->progress({1200, 2000});
    // Lets the 1200 bytes reach the state before the failure, so the retry really has an old value
    // to reset.
    drainPosted();
    call->fail(PackDownloadError::server(500));
    ASSERT_TRUE(settled(u"brain"_s));

    // The failed attempt's call object stays in the variable above, because the test reports
    // through it once more after the retry has begun.
    const auto retry = started(u"brain"_s);
    EXPECT_EQ(downloads->state(u"brain"_s), State::downloading({0, 2000}));
    // A report of the failed attempt that comes late leaves the new one alone.
    call->progress({1900, 2000});
    drainPosted();
    EXPECT_EQ(downloads->state(u"brain"_s), State::downloading({0, 2000}));
    // The new attempt's own reports still count, so late ones are told apart by attempt and not by
    // pack id, which is the same for both.
    retry->progress({10, 2000});
    drainPosted();
    EXPECT_EQ(downloads->state(u"brain"_s), State::downloading({10, 2000}));
}

// Nobody ends this call by hand: the stop request alone makes the fake give up, as honoursCancel
// is left at its default. The outcome is idle, with neither callback made.
TEST_F(ModelDownloadsTest, CancelEndsIdleAndIsNeverAFailure)
{
    const auto call = started(u"ears"_s);
    call->progress({200, 400});
    drainPosted();

    downloads->cancel(u"ears"_s);
    EXPECT_TRUE(call->token.stop_requested());
    ASSERT_TRUE(settled(u"ears"_s));

    EXPECT_EQ(downloads->state(u"ears"_s), State::idle());
    EXPECT_TRUE(failed.isEmpty());
    EXPECT_TRUE(installed.isEmpty());
}

// cancel() is not called here. The error code OperationCanceledError is enough to end idle without
// a report, unlike the other network errors above.
TEST_F(ModelDownloadsTest, ACancelledNetworkRequestIsACancellation)
{
    const auto call = started(u"ears"_s);
    call->fail(NetworkError(QNetworkReply::OperationCanceledError, u"Operation canceled"_s));
    ASSERT_TRUE(settled(u"ears"_s));
    EXPECT_EQ(downloads->state(u"ears"_s), State::idle());
    EXPECT_TRUE(failed.isEmpty());
}

// Cancelling is a request, and the pack counts as running until its fetch ends. With honoursCancel
// off the fetch ignores the request, which holds that in-between state open for the checks.
TEST_F(ModelDownloadsTest, StateStaysDownloadingUntilTheFetcherGivesUp)
{
    fetcher->honoursCancel = false;
    const auto call = started(u"voice"_s);
    downloads->cancel(u"voice"_s);
    drainPosted();
    EXPECT_TRUE(downloads->state(u"voice"_s).isDownloading());
    EXPECT_TRUE(downloads->isRunning(u"voice"_s));
    downloads->start(u"voice"_s); // still running: no second fetch
    drainPosted();
    EXPECT_EQ(fetcher->calls.size(), 1);

    // Success wins over an earlier cancel: the fetch ended without an error, so the pack is
    // reported as installed.
    call->end(); // finished despite the request
    ASSERT_TRUE(settled(u"voice"_s));
    EXPECT_EQ(installed, QList<QString>{u"voice"_s});
    EXPECT_EQ(downloads->state(u"voice"_s), State::idle());
}

// Covers three packs that are not running: one that failed, one never started and one not in the
// catalogue. The failed one keeps its state, so cancel() does not clear an error message.
TEST_F(ModelDownloadsTest, CancelWithoutARunningDownloadDoesNothing)
{
    const auto call = started(u"ears"_s);
    call->fail(PackDownloadError::server(502));
    ASSERT_TRUE(settled(u"ears"_s));
    const int before = changes;

    downloads->cancel(u"ears"_s);
    downloads->cancel(u"voice"_s);
    downloads->cancel(u"nope"_s);
    drainPosted();

    EXPECT_EQ(downloads->state(u"ears"_s).kind, State::Kind::Failed);
    EXPECT_EQ(downloads->state(u"voice"_s), State::idle());
    EXPECT_EQ(changes, before);
}

// Reports can arrive after the result. Applied blindly, they would put a finished or failed pack
// back to downloading with no fetch left to end it.
TEST_F(ModelDownloadsTest, ProgressAfterTheEndLeavesTheFinalState)
{
    const auto done = started(u"voice"_s);
    const auto broken = started(u"ears"_s);
    done->end();
    broken->fail(Error(u"disk gone"_s));
    ASSERT_TRUE(settled(u"voice"_s) && settled(u"ears"_s));

    done->progress({300, 300});
    broken->progress({50, 400});
    drainPosted();

    EXPECT_EQ(downloads->state(u"voice"_s), State::idle());
    EXPECT_EQ(downloads->state(u"ears"_s).kind, State::Kind::Failed);
}

TEST_F(ModelDownloadsTest, AManagerThatIsGoneStopsItsDownloadsAndHearsNothing)
{
    // Keeps the fetch open after the stop request, so that it can still report to a manager that
    // has been destroyed.
    fetcher->honoursCancel = false;
    const auto call = started(u"brain"_s);
    bool called = false;
    downloads->setOnInstalled([&](const DownloadablePack &) { called = true; });
    downloads->setOnFailed([&](const DownloadablePack &, const QString &) { called = true; });

    downloads.reset();
    // Destroying the manager asks its running fetch to stop. The call keeps its own token, so this
    // can be read after the manager is gone.
    EXPECT_TRUE(call->token.stop_requested());
    call->progress({5, 2000});
    call->fail(Error(u"late"_s));
    drainPosted();
    // The second pass picks up events that were posted while the first one was handling its own.
    drainPosted();
    EXPECT_FALSE(called);
}

// The pack downloader behind the manager, against a loopback server.
class ModelDownloadsWithDownloaderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    HttpTestServer server;
    // The downloader gets a plain pointer to this object, so it has to outlive each manager. It
    // does, because the managers are locals of the test bodies and the fixture's members are
    // destroyed later.
    QNetworkAccessManager session;

    void SetUp() override
    {
        // A fatal failure in SetUp skips the test body, so no test runs without a folder or a
        // server.
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(server.isListening());
        // A proxy configured on the machine must not get between the test and its loopback server.
        session.setProxy(QNetworkProxy::NoProxy);
    }
    std::unique_ptr<ModelDownloads> manager(const DownloadablePack &pack)
    {
        return std::make_unique<ModelDownloads>(DownloadCatalog{server.baseUrl(), {pack}}, dir.path(),
                                                std::make_shared<PackDownloaderFetcher>(PackDownloader(
                                                    &session, [](const QString &) { return std::nullopt; })));
    }
};

TEST_F(ModelDownloadsWithDownloaderTest, InstallsThePackWithProgress)
{
    // A speech pack passes the pack checks only with its settings block.
    const QByteArray manifest = ModelManifest::make(u"ears"_s, ModelKind::Stt, u"Ears"_s, u"pocketsphinx"_s, 1, 8, 50,
                                                    std::nullopt, std::nullopt, SpeechSettings{})
                                    .encode();
    const QByteArray weights(200'000, 'w');
    // Size and SHA-256 are computed from the very bytes that are served, so the catalogue entry
    // matches the download. Edit the content and both follow.
    const auto file = [](const QString &path, const QByteArray &bytes) {
        return DownloadablePack::File{path, bytes.size(),
                                      QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())};
    };
    const DownloadablePack pack{u"ears"_s, ModelKind::Stt, u"Ears"_s,
                                {file(u"manifest.json"_s, manifest), file(u"model.bin"_s, weights)}};
    // Files are requested below the base URL as pack id, then file path, so these paths have to
    // follow the ids and names in the pack.
    server.serveFile("/ears/manifest.json", manifest);
    server.serveFile("/ears/model.bin", weights);
    auto downloads = manager(pack);
    QList<State> seen;
    // Reads the state at the moment of each signal, which gives the whole sequence and not just
    // the final value.
    QObject::connect(downloads.get(), &ModelDownloads::statesChanged,
                     [&] { seen.append(downloads->state(u"ears"_s)); });
    QList<QString> installed;
    downloads->setOnInstalled([&](const DownloadablePack &p) { installed.append(p.id); });
    QList<QString> failures;
    downloads->setOnFailed([&](const DownloadablePack &, const QString &text) { failures.append(text); });

    downloads->start(u"ears"_s);
    // Waits for either outcome, so a failure ends the wait early and the next check prints its
    // text.
    ASSERT_TRUE(spinUntil([&] { return !installed.isEmpty() || !failures.isEmpty(); }, 20'000));
    EXPECT_EQ(failures, QList<QString>());
    EXPECT_EQ(installed, QList<QString>{u"ears"_s});

    EXPECT_TRUE(QFile::exists(dir.path() + u"/ears/model.bin"_s));
    EXPECT_EQ(downloads->state(u"ears"_s), State::idle());
    ASSERT_GE(seen.size(), 2);
    EXPECT_EQ(seen.first(), State::downloading({0, pack.totalBytes()}));
    EXPECT_EQ(seen.last(), State::idle());
    // The full amount, manifest and weights together, has to be reported before the pack turns
    // idle, so a progress bar can reach its end.
    EXPECT_TRUE(seen.contains(State::downloading({pack.totalBytes(), pack.totalBytes()})));
}

// The same wording as in the fake fetcher's 503 case, but here the error comes from a real HTTP
// reply.
TEST_F(ModelDownloadsWithDownloaderTest, ServerErrorFailsWithItsSentence)
{
    const DownloadablePack pack{u"voice"_s, ModelKind::Tts, u"Voice"_s, {{u"a.bin"_s, 10, QString(64, u'a')}}};
    server.serveFile("/voice/a.bin", QByteArray(10, 'x'), HttpFileOptions{.status = 503});
    auto downloads = manager(pack);
    QList<QString> reports;
    downloads->setOnFailed([&](const DownloadablePack &, const QString &text) { reports.append(text); });

    downloads->start(u"voice"_s);
    ASSERT_TRUE(spinUntil([&] { return !reports.isEmpty(); }, 20'000));

    const QString sentence = u"The download server answered with an error (503). Please try again later."_s;
    EXPECT_EQ(downloads->state(u"voice"_s), State::failed(sentence));
    EXPECT_EQ(reports, QList<QString>{sentence + u" (server(503))"_s});
}

TEST_F(ModelDownloadsWithDownloaderTest, CancelStopsARunningTransfer)
{
    // The catalogue promises 50,000,000 bytes while the server sends at most 100, so the transfer
    // cannot complete before the cancel.
    const DownloadablePack pack{u"voice"_s, ModelKind::Tts, u"Voice"_s, {{u"a.bin"_s, 50'000'000, QString(64, u'a')}}};
    // The transfer stalls after its first bytes: it is still running when
    // cancelled, however fast or slow the machine is.
    server.serveFile("/voice/a.bin", QByteArray(100, 'x'), HttpFileOptions{.stall = true});
    auto downloads = manager(pack);
    bool failedCalled = false;
    downloads->setOnFailed([&](const DownloadablePack &, const QString &) { failedCalled = true; });

    downloads->start(u"voice"_s);
    // Cancelling only after some bytes were counted makes sure it hits a transfer under way and
    // not one still connecting.
    ASSERT_TRUE(spinUntil([&] { return downloads->state(u"voice"_s).progress.done > 0; }, 20'000));
    downloads->cancel(u"voice"_s);
    ASSERT_TRUE(spinUntil([&] { return !downloads->isRunning(u"voice"_s); }, 20'000));

    EXPECT_EQ(downloads->state(u"voice"_s), State::idle());
    EXPECT_FALSE(failedCalled);
}
