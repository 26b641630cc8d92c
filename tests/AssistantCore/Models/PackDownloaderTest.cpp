/*
 * Runs the pack downloader against a local server and checks what ends up on disk, which requests
 * were sent and which error came back. Files are first collected in a hidden staging folder,
 * checked against the listed size and digest, and moved into place as a whole pack once its
 * manifest proves valid. The fixture shares the server, the models folder and the progress reports
 * between its helpers: publish a pack, optionally spoil an answer or stage some bytes, download,
 * then inspect. Most failure tests put a working pack in place first and require that it survives.
 */
#include "Models/PackDownloader.h"

#include "Base/NetworkError.h"

#include "Concurrency/Cancellation.h"
#include "HttpTestServer.h"
#include "Models/PackDownloadError.h"
#include "PackTestFiles.h"
#include "TestAsync.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// Bytes that differ from one position to the next, so a misplaced byte changes the digest.
QByteArray patterned(qsizetype size, char seed = 0)
{
    // Multiplying by the odd number 131 visits all 256 byte values before repeating, and i / 251
    // shifts the pattern so that later blocks differ from earlier ones. With seed 0 the bytes
    // begin 0, 131, 6 (262 - 256). Another seed moves every byte, giving data of the same size
    // with another digest.
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251 + seed) & 0xff);
    return bytes;
}

// Members are initialised in the order declared: models needs dir, and downloader needs session.
// They are destroyed in reverse, so the downloader goes before the session it points to.
class PackDownloaderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Not const, because table tests point it to a new folder for each case. The path helpers
    // below read it at each call and follow along.
    QString models = dir.path() + u"/Models"_s;
    HttpTestServer server;
    QNetworkAccessManager session;
    std::optional<qint64> freeSpace; // unknown unless a test sets it
    // The callback reads the member each time it is asked, so a test can set the free space after
    // the downloader was built. An empty value means unknown and does not stop a download.
    PackDownloader downloader{&session, [this](const QString &) { return freeSpace; }};
    QList<PackDownloader::Progress> reports;
    // Lets a test act in the middle of a transfer, for example to request a stop.
    std::function<void(PackDownloader::Progress)> onProgress;

    const QByteArray weights = patterned(300'000);
    const QByteArray vocab = "hello world\n";

    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        session.setProxy(QNetworkProxy::NoProxy);
    }

    // Publishes the files under /<id>/ and lists them in a catalog entry.
    DownloadablePack publish(const QString &id, const QList<std::pair<QString, QByteArray>> &files)
    {
        DownloadablePack pack{id, ModelKind::Stt, id, {}};
        for (const auto &[path, bytes] : files) {
            // Size and digest come from the bytes given here. A test that later serves other bytes
            // under the same path leaves this listing unchanged, and that is how a damaged
            // download is staged.
            pack.files.append({path, bytes.size(), sha256Hex(bytes)});
            server.serveFile(filePath(id, path), bytes);
        }
        return pack;
    }
    // A working pack: manifest, weights and a vocabulary.
    DownloadablePack publishPack(const QString &id = u"voice"_s)
    {
        // The order matters to the tests: files are fetched one after another, so a failure in the
        // weights comes after the manifest is complete and before the vocabulary is requested.
        return publish(id, {{u"manifest.json"_s, manifestBytes(manifestJson(id, ModelKind::Stt))},
                            {u"weights/model.bin"_s, weights},
                            {u"vocab.txt"_s, vocab}});
    }
    static QByteArray filePath(const QString &id, const QString &path) { return ('/' + id + '/' + path).toUtf8(); }

    void download(const DownloadablePack &pack, std::stop_token token = {})
    {
        // Waits for the asynchronous download to end and lets its error out as an exception.
        // Reports are added to the list and not cleared here, so a test with several downloads
        // must clear them itself.
        runSync(downloader.download(pack, server.baseUrl(), models,
                                    [this](PackDownloader::Progress p) {
                                        reports.append(p);
                                        // Calling an empty std::function would throw
                                        // std::bad_function_call into the download.
                                        if (onProgress)
                                            onProgress(p);
                                    },
                                    token));
    }
    // The error a download ends with; fails the test when it succeeds.
    std::exception_ptr failureOf(const DownloadablePack &pack, std::stop_token token = {})
    {
        try {
            download(pack, std::move(token));
        } catch (...) {
            return std::current_exception();
        }
        // Marks the test as failed but lets it go on. The null pointer returned next is accepted
        // by packErrorOf, which gives no value for it.
        ADD_FAILURE() << "the download succeeded";
        return nullptr;
    }
    static std::optional<PackDownloadError> packErrorOf(const std::exception_ptr &error)
    {
        try {
            // An exception_ptr can be examined just by throwing it again. A null one must be
            // skipped, since rethrowing it is undefined, and errors of other types end as no
            // value.
            if (error)
                std::rethrow_exception(error);
        } catch (const PackDownloadError &e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }

    // Mirrors the downloader's staging layout. Tests write here to imitate an earlier attempt and
    // look here for what a failed one left behind.
    QString staged(const QString &id, const QString &path) const { return models + u"/.downloads/"_s + id + u'/' + path; }
    QString installed(const QString &id, const QString &path) const { return models + u'/' + id + u'/' + path; }

    // A working installed pack that a failed download must leave alone.
    void installWorkingPack(const QString &id)
    {
        // This pack has weights of its own and no vocab.txt, so both a replaced file and a newly
        // added one would show up in the check below.
        writePack(models, id, manifestJson(id, ModelKind::Stt));
        writeFile(installed(id, u"weights/model.bin"_s), "the working weights");
    }
    void expectWorkingPackUntouched(const QString &id)
    {
        EXPECT_EQ(readFile(installed(id, u"weights/model.bin"_s)), "the working weights");
        EXPECT_EQ(allEntries(models + u'/' + id), (QStringList{u"manifest.json"_s, u"weights"_s}));
    }
};

} // namespace

TEST_F(PackDownloaderTest, DownloadsEveryFileAndMovesThePackIntoPlace)
{
    const DownloadablePack pack = publishPack();
    installWorkingPack(u"voice"_s); // an installed pack is replaced by the fresh download

    download(pack);

    EXPECT_EQ(readFile(installed(u"voice"_s, u"weights/model.bin"_s)), weights);
    EXPECT_EQ(readFile(installed(u"voice"_s, u"vocab.txt"_s)), vocab);
    // The staging folder itself remains after a successful download, but the pack's folder inside
    // it has moved away.
    EXPECT_EQ(allEntries(models), (QStringList{u".downloads"_s, u"voice"_s}));
    EXPECT_TRUE(allEntries(models + u"/.downloads"_s).isEmpty());

    ASSERT_EQ(server.requests().size(), 3);
    for (const HttpRequest &r : server.requests()) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_FALSE(r.header("Range")) << r.path.constData();
        EXPECT_FALSE(r.header("Cookie"));
    }
    ASSERT_FALSE(reports.isEmpty());
    EXPECT_EQ(reports.last(), (PackDownloader::Progress{pack.totalBytes(), pack.totalBytes()}));
    // Progress may repeat a value, as it does at the end, but must not run backwards.
    for (qsizetype i = 1; i < reports.size(); ++i)
        EXPECT_LE(reports[i - 1].done, reports[i].done) << "report " << i;
}

TEST_F(PackDownloaderTest, FilesAlreadyStagedWithTheRightDigestNeedNoRequest)
{
    const DownloadablePack pack = publishPack();
    writeFile(staged(u"voice"_s, u"manifest.json"_s), manifestBytes(manifestJson(u"voice"_s, ModelKind::Stt)));
    writeFile(staged(u"voice"_s, u"weights/model.bin"_s), weights);
    writeFile(staged(u"voice"_s, u"vocab.txt"_s), vocab);

    download(pack);

    EXPECT_TRUE(server.requests().isEmpty());
    const qint64 m = pack.files[0].size;
    const qint64 total = pack.totalBytes();
    // Each file found complete adds its whole size at once, and a last report follows when the
    // pack is done. With a manifest of m bytes the values are m, m + 300000, m + 300012 and m +
    // 300012 again.
    EXPECT_EQ(reports, (QList<PackDownloader::Progress>{{m, total}, {m + weights.size(), total}, {total, total}, {total, total}}));
    EXPECT_EQ(readFile(installed(u"voice"_s, u"weights/model.bin"_s)), weights);
}

TEST_F(PackDownloaderTest, ResumesAfterADroppedConnectionAndEndsWithTheRightDigest)
{
    const DownloadablePack pack = publishPack();
    installWorkingPack(u"voice"_s);
    // The answer breaks off after 100000 of 300000 bytes, in the second of three files.
    server.serveFile(filePath(u"voice"_s, u"weights/model.bin"_s), weights, {.dropAfter = 100'000});

    const std::exception_ptr dropped = failureOf(pack);

    EXPECT_FALSE(packErrorOf(dropped)) << describe(dropped).toStdString(); // the transport's own error
    // A network error, so that the user is told the connection was lost.
    EXPECT_THROW(std::rethrow_exception(dropped), NetworkError);
    // How much reached the disk before the connection went depends on timing, so the size is read
    // from the file and used below in place of a fixed number.
    const qint64 partial = QFileInfo(staged(u"voice"_s, u"weights/model.bin"_s)).size();
    EXPECT_GT(partial, 0);
    EXPECT_LE(partial, 100'000);
    expectWorkingPackUntouched(u"voice"_s);

    server.serveFile(filePath(u"voice"_s, u"weights/model.bin"_s), weights);
    server.clearRequests();
    download(pack);

    const QList<HttpRequest> requests = server.requests();
    // One request continues the weights and one fetches the vocabulary, which the first attempt
    // never reached.
    ASSERT_EQ(requests.size(), 2); // the manifest was complete already
    EXPECT_EQ(requests[0].path, filePath(u"voice"_s, u"weights/model.bin"_s));
    // The first missing byte has the same number as the count of bytes present: with 65536 bytes
    // on disk, numbers 0 to 65535 are there and the request is for 65536 onwards.
    EXPECT_EQ(requests[0].header("Range"), "bytes=" + QByteArray::number(partial) + '-');
    EXPECT_EQ(readFile(installed(u"voice"_s, u"weights/model.bin"_s)), weights);
}

TEST_F(PackDownloaderTest, TakesTheWholeFileWhenTheServerIgnoresTheRange)
{
    const DownloadablePack pack = publishPack();
    // Staged bytes that are not even the file's: only a restart from byte 0 gets the digest right.
    writeFile(staged(u"voice"_s, u"weights/model.bin"_s), QByteArray(1000, 'z'));
    server.serveFile(filePath(u"voice"_s, u"weights/model.bin"_s), weights, {.ignoreRange = true});

    download(pack);

    // The downloader did ask to continue, but the answer carries the file from its beginning.
    // Appending it would give 301000 bytes with 1000 wrong ones in front, so the staged bytes have
    // to be dropped.
    EXPECT_EQ(server.requestsFor(filePath(u"voice"_s, u"weights/model.bin"_s)).first().header("Range"), "bytes=1000-");
    EXPECT_EQ(readFile(installed(u"voice"_s, u"weights/model.bin"_s)), weights);
}

TEST_F(PackDownloaderTest, StagedFilesThatCannotBeResumedStartOver)
{
    struct Case {
        const char *name;
        QByteArray staged;
    };
    // Neither file leaves a rest to ask for: one has 300004 bytes, the other exactly 300000 with
    // every byte changed. A range starting at or past the end would bring nothing useful, so the
    // file is fetched anew without a Range header.
    const QList<Case> cases{
        {"longer than listed", weights + "tail"},
        {"listed size, wrong digest", patterned(weights.size(), 7)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const DownloadablePack pack = publishPack();
        writeFile(staged(u"voice"_s, u"weights/model.bin"_s), c.staged);
        server.clearRequests();

        download(pack);

        const QList<HttpRequest> requests = server.requestsFor(filePath(u"voice"_s, u"weights/model.bin"_s));
        ASSERT_EQ(requests.size(), 1);
        EXPECT_FALSE(requests.first().header("Range"));
        EXPECT_EQ(readFile(installed(u"voice"_s, u"weights/model.bin"_s)), weights);
    }
}

TEST_F(PackDownloaderTest, AMisbehavingServerNeverTouchesTheInstalledPack)
{
    const QByteArray path = filePath(u"voice"_s, u"weights/model.bin"_s);
    struct Case {
        const char *name;
        std::function<void(HttpTestServer &)> misbehave;
        std::optional<PackDownloadError> expected; // nothing: the transport's error
        // Tells whether a file must exist at the staged path afterwards, not how much it holds.
        // Damaged content is removed, because a later attempt would otherwise continue from bad
        // bytes; after a refused or broken transfer the file may stay.
        bool partialStays;
    };
    // A body that ends properly after 1000 bytes is a damaged file, while a connection cut after
    // 5000 is the transport's error and can be resumed. The oversized and endless bodies must be
    // stopped at the listed 300000 bytes, or they could fill the disk.
    const QList<Case> cases{
        {"not found", [&](HttpTestServer &s) { s.serveFile(path, weights, {.status = 404}); },
         PackDownloadError::server(404), true},
        {"server error", [&](HttpTestServer &s) { s.serveFile(path, weights, {.status = 500}); },
         PackDownloadError::server(500), true},
        {"right size, wrong bytes", [&](HttpTestServer &s) { s.serveFile(path, patterned(weights.size(), 9)); },
         PackDownloadError::damaged(u"weights/model.bin"_s), false},
        {"longer than listed", [&](HttpTestServer &s) { s.serveFile(path, weights + patterned(5'000'000)); },
         PackDownloadError::damaged(u"weights/model.bin"_s), false},
        {"shorter than listed", [&](HttpTestServer &s) { s.serveFile(path, weights.left(1000)); },
         PackDownloadError::damaged(u"weights/model.bin"_s), false},
        {"endless body", [&](HttpTestServer &s) { s.serveFile(path, weights, {.endless = true}); },
         PackDownloadError::damaged(u"weights/model.bin"_s), false},
        {"partial answer to a whole request",
         [&](HttpTestServer &s) {
             // The bytes are right, but status 206 answers a range and none was asked for. The
             // downloader judges the status before the content and reports it as a server error.
             s.route(path, [&](const HttpRequest &, std::shared_ptr<HttpResponder> r) { r->respond(206, weights); });
         },
         PackDownloadError::server(206), true},
        {"connection dropped", [&](HttpTestServer &s) { s.serveFile(path, weights, {.dropAfter = 5000}); },
         std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps staged files of one case from being resumed in the
        // next.
        QTemporaryDir caseDir;
        models = caseDir.path() + u"/Models"_s;
        const DownloadablePack pack = publishPack();
        installWorkingPack(u"voice"_s);
        // Has to follow publishPack, which serves the good weights under the same path and would
        // undo the misbehaviour.
        c.misbehave(server);

        const std::exception_ptr error = failureOf(pack);

        EXPECT_EQ(packErrorOf(error), c.expected) << describe(error).toStdString();
        expectWorkingPackUntouched(u"voice"_s);
        const QFileInfo partial(staged(u"voice"_s, u"weights/model.bin"_s));
        EXPECT_EQ(partial.exists(), c.partialStays);
        EXPECT_LE(partial.size(), weights.size());
        EXPECT_TRUE(QFileInfo(staged(u"voice"_s, u"manifest.json"_s)).isFile()); // earlier files stay
        // Nothing beyond the listed size was ever written, however much the server sent.
        for (const PackDownloader::Progress &p : reports)
            EXPECT_LE(p.done, p.total);
        // The list belongs to the fixture, so without this the next case would check these reports
        // again.
        reports.clear();
    }
    EXPECT_EQ(PackDownloadError::server(404).description(),
              u"The download server answered with an error (404). Please try again later."_s);
    EXPECT_EQ(PackDownloadError::damaged(u"x"_s).description(), u"A downloaded file was damaged. Please try again."_s);
}

TEST_F(PackDownloaderTest, CancellingMidTransferKeepsThePartialFileForTheNextAttempt)
{
    const QByteArray path = filePath(u"voice"_s, u"weights/model.bin"_s);
    DownloadablePack pack = publishPack();
    std::swap(pack.files[0], pack.files[1]); // the weights first, so the first bytes reported are theirs
    // The server sends a first part and then holds the connection open.
    server.route(path, [&](const HttpRequest &, std::shared_ptr<HttpResponder> r) {
        // Announces all 300000 bytes while 1000 are sent, so the client keeps waiting and the
        // transfer can end just through the stop below.
        r->writeHead(200, {{"Content-Length", QByteArray::number(weights.size())}});
        r->write(weights.left(1000));
    });
    std::stop_source stop;
    // The stop comes from within a progress report, once bytes have been counted. That guarantees
    // a transfer under way and something on disk to keep.
    onProgress = [&](PackDownloader::Progress p) {
        if (p.done > 0)
            stop.request_stop();
    };

    const std::exception_ptr error = failureOf(pack, stop.get_token());

    EXPECT_TRUE(isCancellation(error)) << describe(error).toStdString();
    const qint64 partial = QFileInfo(staged(u"voice"_s, u"weights/model.bin"_s)).size();
    EXPECT_GT(partial, 0);
    EXPECT_LE(partial, 1000);

    onProgress = nullptr;
    server.serveFile(path, weights);
    server.clearRequests();
    download(pack);

    EXPECT_EQ(server.requestsFor(path).first().header("Range"), "bytes=" + QByteArray::number(partial) + '-');
    EXPECT_EQ(readFile(installed(u"voice"_s, u"weights/model.bin"_s)), weights);
}

TEST_F(PackDownloaderTest, ACancelledDownloadMakesNoRequest)
{
    // The token is already stopped when the download begins, so the check must come before the
    // first request.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_TRUE(isCancellation(failureOf(publishPack(), stop.get_token())));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(PackDownloaderTest, RefusesIdsAndPathsThatLeaveTheirFolderBeforeWritingAnything)
{
    struct Case {
        const char *name;
        QString id;
        QString path;
    };
    // Pieces of a path are refused and not tidied up: a/./b.bin would stay inside the pack and is
    // still rejected. a/../../escape.bin shows why looking at the first piece is not enough, as it
    // enters a, returns to the pack folder and then leaves it.
    const QList<Case> cases{
        {"empty id", u""_s, u"a.bin"_s},
        {"id with a slash", u"a/b"_s, u"a.bin"_s},
        {"id with a backslash", u"a\\b"_s, u"a.bin"_s},
        {"id with NUL", u"a"_s + QChar(0) + u"b"_s, u"a.bin"_s},
        {"id .", u"."_s, u"a.bin"_s},
        {"id ..", u".."_s, u"a.bin"_s},
        {"hidden id", u".downloads"_s, u"a.bin"_s},
        {"parent piece", u"p"_s, u"../escape.bin"_s},
        {"parent piece deeper", u"p"_s, u"a/../../escape.bin"_s},
        {"dot piece", u"p"_s, u"a/./b.bin"_s},
        {"absolute path", u"p"_s, u"/tmp/escape.bin"_s},
        {"empty path", u"p"_s, u"//"_s},
        {"NUL in path", u"p"_s, u"a"_s + QChar(0) + u".bin"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Size and digest fit the three bytes of abc, so nothing but the id or the path can be the
        // cause of the refusal.
        const DownloadablePack pack{c.id, ModelKind::Llm, u"P"_s, {{c.path, 3, sha256Hex("abc")}}};
        const auto error = packErrorOf(failureOf(pack));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), PackDownloadError::Kind::InvalidPack);
        // Not even the models folder was created, so the names are checked before any directory is
        // made.
        EXPECT_FALSE(QFileInfo::exists(models));
    }
    const DownloadablePack negative{u"p"_s, ModelKind::Llm, u"P"_s, {{u"a.bin"_s, -1, sha256Hex("")}}};
    EXPECT_EQ(packErrorOf(failureOf(negative)).value().kind(), PackDownloadError::Kind::InvalidPack);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(PackDownloaderTest, RefusesAPathThatLeadsOutThroughALink)
{
    const QString outside = dir.path() + u"/outside"_s;
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(models + u"/.downloads/voice"_s));
    // The listed path sub/evil.bin looks harmless as text. It leaves the staging folder only
    // because sub is a link, so the check has to look at what is on disk as well.
    ASSERT_TRUE(QFile::link(outside, staged(u"voice"_s, u"sub"_s)));
    const DownloadablePack pack = publish(u"voice"_s, {{u"sub/evil.bin"_s, "evil"}});

    EXPECT_EQ(packErrorOf(failureOf(pack)).value().kind(), PackDownloadError::Kind::InvalidPack);
    EXPECT_TRUE(allEntries(outside).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(PackDownloaderTest, ADownloadThatIsNoValidPackNeverReplacesAWorkingOne)
{
    struct Case {
        const char *name;
        QList<std::pair<QString, QByteArray>> files;
    };
    // Each listed file arrives with the right size and digest. What fails is the pack as a whole:
    // its manifest is absent, cannot be decoded or names another id, and this must be noticed
    // before the installed folder is replaced.
    const QList<Case> cases{
        {"manifest of another pack", {{u"manifest.json"_s, manifestBytes(manifestJson(u"other"_s))}}},
        {"manifest that does not decode", {{u"manifest.json"_s, "{"}}},
        {"no manifest", {{u"weights/model.bin"_s, "w"}}},
        {"no files at all", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        models = caseDir.path() + u"/Models"_s;
        installWorkingPack(u"voice"_s);

        const auto error = packErrorOf(failureOf(publish(u"voice"_s, c.files)));

        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), PackDownloadError::Kind::InvalidPack);
        expectWorkingPackUntouched(u"voice"_s);
    }
}

TEST_F(PackDownloaderTest, ChecksTheFreeSpaceBeforeAnyRequest)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    struct Case {
        const char *name;
        QList<qint64> sizes;
        qint64 staged;
        qint64 available;
        qint64 missing;
    };
    // The need is the bytes not yet staged plus a margin of 500000000. In the first case that is
    // 3000000000 - 1000000000 + 500000000 = 2500000000, which is 100000000 more than available.
    // The second lacks one byte of the margin alone. In the third the sum stops at the largest
    // qint64 instead of wrapping to a negative number that would seem to fit.
    const QList<Case> cases{
        {"missing part plus the margin", {3'000'000'000}, 1'000'000'000, 2'400'000'000, 100'000'000},
        {"an empty pack still needs the margin", {}, 0, 499'999'999, 1},
        {"sizes that would overflow", {max, max}, 0, 1'000, max - 1'000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        models = caseDir.path() + u"/Models"_s;
        DownloadablePack pack{u"big"_s, ModelKind::Llm, u"Big"_s, {}};
        for (qsizetype i = 0; i < c.sizes.size(); ++i)
            pack.files.append({u"part%1.bin"_s.arg(i), c.sizes[i], QString(64, u'0')});
        // Imitates an earlier attempt, whose bytes already occupy the disk and need no further
        // space.
        if (c.staged > 0) {
            QFile sparse(staged(u"big"_s, u"part0.bin"_s));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(sparse).absolutePath()));
            ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
            ASSERT_TRUE(sparse.resize(c.staged)); // sparse: takes no real space
        }
        freeSpace = c.available;

        const auto error = packErrorOf(failureOf(pack));

        ASSERT_TRUE(error);
        EXPECT_EQ(*error, PackDownloadError::notEnoughSpace(c.missing));
        EXPECT_TRUE(error->description().startsWith(u"There is not enough free disk space. About "_s));
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(PackDownloaderTest, AnEmptyFileIsFetchedAndInstalled)
{
    DownloadablePack pack = publishPack();
    // A missing file and an empty one both have size 0 when asked, so comparing sizes alone would
    // take this file as complete and never create it. One request and an installed file are
    // expected.
    pack.files.append({u"empty.txt"_s, 0, sha256Hex({})});
    server.serveFile(filePath(u"voice"_s, u"empty.txt"_s), {});

    download(pack);

    EXPECT_EQ(server.requestsFor(filePath(u"voice"_s, u"empty.txt"_s)).size(), 1);
    EXPECT_TRUE(QFileInfo(installed(u"voice"_s, u"empty.txt"_s)).isFile());
}

TEST(PackDownloaderProgress, FractionIsZeroWithoutATotal)
{
    // A total of zero or less gives 0 and avoids a division by zero or a negative fraction.
    // Otherwise it is done over total, as in 50 / 200 = 0.25.
    EXPECT_EQ((PackDownloader::Progress{0, 0}.fraction()), 0.0);
    EXPECT_EQ((PackDownloader::Progress{5, -1}.fraction()), 0.0);
    EXPECT_EQ((PackDownloader::Progress{50, 200}.fraction()), 0.25);
}
