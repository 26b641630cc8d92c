/*
 * Checks that conversation turns survive in an SQLite file through reopening, layout upgrades,
 * damage, a locked file and a killed process. The fixture supplies a temporary folder, and tests
 * put a file there through a store, raw SQL or plain bytes, then open it with HistoryStore::open
 * and save turns through a HistoryRecorder. Results are read back through the store and often also
 * through a separate SqlFile, so the two views check each other. Scopes matter: a store has to be
 * closed before the file's bytes or the folder's listing are compared. The kill test starts this
 * same program as a child, and both processes derive the expected ids and answers from the turn
 * number alone.
 */
#include "App/HistoryRecorder.h"
#include "App/HistoryStore.h"

#include "LogCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "SqlFile.h"

#include <cstdio>
#include <memory>

using namespace kolu;
using kolu::testing::SqlFile;

namespace {

// Matched as a prefix by faultLines(), so the reason that follows it in the log may vary from case
// to case.
const QString faultLine = QStringLiteral("History could not be opened, so this session is not saved: ");


// A file that cannot be opened reads as empty, so a comparison with non-empty expected bytes also
// fails when the file is missing.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates, so earlier content is replaced rather than extended. The folder must
// already exist, because QFile does not create it.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Counts only critical messages of the history category that begin with faultLine. Tests expect 1
// when the store falls back to memory and 0 when it can still save.
int faultLines(const kolu::testing::LogCapture &log)
{
    int count = 0;
    for (const auto &message : log.in(QStringLiteral("kolu.history")))
        count += message.type == QtCriticalMsg && message.text.startsWith(faultLine) ? 1 : 0;
    return count;
}

Turn doneTurn(const QString &user, const QString &assistant)
{
    return Turn(user, assistant, Turn::Done{}, std::nullopt);
}

// GoogleTest builds a new fixture for each test, so files and oldConversation are not shared
// between tests. Stores are locals of the test body and so are closed before the dir member
// deletes the folder.
class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    [[nodiscard]] QString path() const { return dir.filePath(QStringLiteral("KOLU/history.sqlite")); }
    // Also serves as a check for leftovers: SQLite's -wal and -shm companions or a file kept aside
    // would show up here, so a list holding only history.sqlite means that none of them remains.
    [[nodiscard]] QStringList siblings() const
    {
        return QDir(dir.filePath(QStringLiteral("KOLU"))).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Writes the first layout and one conversation by hand, as a KOLU of
    // that layout would have left it.
    void writeFirstLayout(int userVersion)
    {
        // A failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("KOLU"))));
        SqlFile file(path());
        // Runs only the first schema step, whatever steps have been added since. The version stamp
        // comes separately from userVersion, which lets a caller label this old layout with a
        // number newer than the program knows.
        for (const QString &statement : HistoryStore::schemaSteps().first().statements)
            file.exec(statement);
        // Times are stored as milliseconds since the epoch, and expectOldConversation() compares
        // against this same 1'600'000'000'000. The values here and there must change together.
        file.exec(QStringLiteral("INSERT INTO StoredConversation (id, createdAt, title) VALUES (?, ?, ?)"),
                  {oldConversation.toString(QUuid::WithoutBraces), qint64(1'600'000'000'000), QStringLiteral("Old")});
        file.exec(QStringLiteral("INSERT INTO StoredTurn (id, conversation, user, assistant, createdAt, outcome,"
                                 " visualScript) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                  {QUuid::createUuid().toString(QUuid::WithoutBraces), oldConversation.toString(QUuid::WithoutBraces),
                   QStringLiteral("Old question"), QStringLiteral("Old answer"), qint64(1'600'000'000'500),
                   QStringLiteral("done"), QStringLiteral("line 0 0 1 1")});
        file.exec(QStringLiteral("PRAGMA user_version = %1").arg(userVersion));
    }

    // Expects exactly the one turn written by writeFirstLayout(), so call it before recording
    // anything more into oldConversation. The two ASSERTs guard the dereference and the index that
    // follow them.
    void expectOldConversation(HistoryStore &store)
    {
        const std::optional<StoredConversation> old = store.conversation(oldConversation);
        ASSERT_TRUE(old.has_value());
        EXPECT_EQ(old->title, QStringLiteral("Old"));
        EXPECT_EQ(old->createdAt, QDateTime::fromMSecsSinceEpoch(1'600'000'000'000, Qt::UTC));
        ASSERT_EQ(old->turns.size(), 1);
        EXPECT_EQ(old->turns[0].user, QStringLiteral("Old question"));
        EXPECT_EQ(old->turns[0].visualScript, QStringLiteral("line 0 0 1 1"));
    }

    QTemporaryDir dir;
    const QUuid oldConversation = QUuid::createUuid();
};

} // namespace

TEST_F(HistoryStoreTest, KeepsTurnsAcrossCloseAndReopen)
{
    const QUuid conversation = QUuid::createUuid();
    {
        auto store = HistoryStore::open(path());
        ASSERT_TRUE(store->isPersistent());
        // The recorder is a temporary and the store ends with this block, so what the second open
        // finds must have come from the file and not from memory.
        HistoryRecorder(*store).record(conversation, doneTurn(QStringLiteral("Why is the sky blue?"),
                                                              QStringLiteral("Scattering.")));
    }
    auto store = HistoryStore::open(path());
    ASSERT_TRUE(store->isPersistent());
    const QList<StoredConversation> all = store->conversations();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].id, conversation);
    EXPECT_EQ(all[0].title, QStringLiteral("Why is the sky blue?"));
    ASSERT_EQ(all[0].turns.size(), 1);
    EXPECT_EQ(all[0].turns[0].assistant, QStringLiteral("Scattering."));

    // Reads the file past the store, on a connection of its own. The journal mode can be checked
    // this way because WAL is recorded in the database file and not just in the connection that
    // chose it.
    SqlFile file(path());
    EXPECT_EQ(file.scalar(QStringLiteral("PRAGMA user_version")).toInt(), HistoryStore::schemaVersion());
    EXPECT_EQ(file.scalar(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
}

TEST_F(HistoryStoreTest, ListsConversationsNewestFirst)
{
    auto store = HistoryStore::open(path());
    int second = 0;
    // The injected clock moves on one second per call, so the order does not depend on how fast
    // the test runs. The lambda holds second by reference, so that variable must outlive the
    // recorder.
    HistoryRecorder recorder(*store, [&] { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + second++, Qt::UTC); });
    const QUuid first = QUuid::createUuid();
    const QUuid later = QUuid::createUuid();
    recorder.record(first, doneTurn(QStringLiteral("first"), QStringLiteral("a")));
    recorder.record(later, doneTurn(QStringLiteral("second"), QStringLiteral("b")));
    // A later turn of the first does not move it: its time is its first turn's.
    recorder.record(first, doneTurn(QStringLiteral("again"), QStringLiteral("c")));

    const QList<StoredConversation> all = store->conversations();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id, later);
    EXPECT_EQ(all[1].id, first);
    EXPECT_EQ(all[1].turns.size(), 2);
}

TEST_F(HistoryStoreTest, StoresLiveSideBySideAndCloseCleanly)
{
    kolu::testing::LogCapture log;
    const QString otherPath = dir.filePath(QStringLiteral("other/history.sqlite"));
    auto one = HistoryStore::open(path());
    auto two = HistoryStore::open(otherPath);
    auto memory = HistoryStore::openInMemory();
    ASSERT_TRUE(one->isPersistent());
    ASSERT_TRUE(two->isPersistent());
    EXPECT_FALSE(memory->isPersistent());

    HistoryRecorder(*one).record(QUuid::createUuid(), doneTurn(QStringLiteral("one"), QStringLiteral("a")));
    HistoryRecorder(*memory).record(QUuid::createUuid(), doneTurn(QStringLiteral("memory"), QStringLiteral("a")));
    // Closes one store while the other two are open; the next save through one shows that its
    // connection was not taken down along with it.
    two.reset();
    HistoryRecorder(*one).record(QUuid::createUuid(), doneTurn(QStringLiteral("one again"), QStringLiteral("a")));

    EXPECT_EQ(one->conversations().size(), 2);
    EXPECT_EQ(memory->conversations().size(), 1);
    // Nothing was recorded at otherPath, so a turn found here would mean that the stores share
    // data.
    EXPECT_TRUE(HistoryStore::open(otherPath)->conversations().isEmpty());
    // Both are closed before the log is read, so that warnings raised while dropping a connection
    // are captured too.
    one.reset();
    memory.reset();
    // Qt warns when a connection name is reused or dropped while in use.
    for (const QString &category : {QStringLiteral("default"), QStringLiteral("qt.sql.qsqldatabase")}) {
        for (const auto &message : log.in(category))
            ADD_FAILURE() << "Qt complained: " << qPrintable(message.text);
    }
}

TEST_F(HistoryStoreTest, UpgradesADatabaseWithoutLayout)
{
    // An empty file (a start that died before its first commit) and an empty
    // database both carry version 0.
    for (const bool zeroBytes : {true, false}) {
        // Clears the file of the previous pass, which by then carries a full layout and would no
        // longer test an upgrade from version 0.
        QDir(dir.filePath(QStringLiteral("KOLU"))).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("KOLU"))));
        if (zeroBytes) {
            ASSERT_TRUE(writeAll(path(), {}));
        } else {
            // SQLite leaves a new file at zero bytes until something is written, so statements are
            // run to give this case a real database with no tables. The scope closes it before the
            // store opens it.
            SqlFile file(path());
            file.exec(QStringLiteral("PRAGMA user_version = 0"));
            file.exec(QStringLiteral("VACUUM"));
        }
        {
            auto store = HistoryStore::open(path());
            ASSERT_TRUE(store->isPersistent()) << "zero bytes: " << zeroBytes;
            HistoryRecorder(*store).record(QUuid::createUuid(), doneTurn(QStringLiteral("q"), QStringLiteral("a")));
        }
        SqlFile file(path());
        EXPECT_EQ(file.scalar(QStringLiteral("PRAGMA user_version")).toInt(), HistoryStore::schemaVersion());
        EXPECT_EQ(file.scalar(QStringLiteral("SELECT count(*) FROM StoredTurn")).toInt(), 1);
    }
}

TEST_F(HistoryStoreTest, UpgradesAnOlderLayoutAndKeepsItsRecords)
{
    writeFirstLayout(1);
    QList<HistorySchemaStep> steps = HistoryStore::schemaSteps();
    // The extra step is numbered from the last real one, so the test still holds when the schema
    // gains steps. With a last version of 1, the added step is 2.
    steps.append({steps.last().version + 1, {QStringLiteral("ALTER TABLE StoredTurn ADD COLUMN rating INTEGER")}});

    {
        auto store = HistoryStore::open(path(), steps);
        ASSERT_TRUE(store->isPersistent());
        // Must come before the new turn is recorded, since the helper expects a single turn in the
        // old conversation.
        expectOldConversation(*store);
        HistoryRecorder(*store).record(oldConversation, doneTurn(QStringLiteral("New question"), QStringLiteral("New")));
        EXPECT_EQ(store->conversation(oldConversation)->turns.size(), 2);
    }
    SqlFile file(path());
    EXPECT_EQ(file.scalar(QStringLiteral("PRAGMA user_version")).toInt(), steps.last().version);
    EXPECT_TRUE(file.columns(QStringLiteral("StoredTurn")).contains(QStringLiteral("rating")));
}

TEST_F(HistoryStoreTest, AFailedUpgradeLeavesTheFileAsItWas)
{
    writeFirstLayout(1);
    QList<HistorySchemaStep> steps = HistoryStore::schemaSteps();
    // Its second statement fails after the first one changed the layout.
    steps.append({steps.last().version + 1,
                  {QStringLiteral("ALTER TABLE StoredTurn ADD COLUMN rating INTEGER"),
                   QStringLiteral("CREATE TABLE StoredTurn (clash TEXT)")}});
    kolu::testing::LogCapture log;

    {
        // The store is still returned after the failed upgrade, but it works in memory and does
        // not show the old records.
        auto store = HistoryStore::open(path(), steps);
        EXPECT_FALSE(store->isPersistent());
        EXPECT_TRUE(store->conversations().isEmpty());
    }
    EXPECT_EQ(faultLines(log), 1);
    // A failed upgrade is not treated as an unusable file: it stays under its own name, with no
    // copy set aside.
    EXPECT_EQ(siblings(), QStringList{QStringLiteral("history.sqlite")});
    SqlFile file(path());
    // Version and columns are checked together, because an upgrade that was only half undone could
    // leave the new column under the old number, and the next attempt to add it would then fail.
    EXPECT_EQ(file.scalar(QStringLiteral("PRAGMA user_version")).toInt(), 1);
    EXPECT_FALSE(file.columns(QStringLiteral("StoredTurn")).contains(QStringLiteral("rating")));
    // Opening with the regular steps finds the old records intact, so the failed attempt did not
    // block later starts.
    auto store = HistoryStore::open(path());
    ASSERT_TRUE(store->isPersistent());
    expectOldConversation(*store);
}

// A file that cannot be this history (damaged, from a newer KOLU, or holding
// other tables under this version's number) is kept aside byte for byte,
// named once, and this very run goes on saving in a new file.
TEST_F(HistoryStoreTest, KeepsAnUnusableFileAsideAndSavesInANewOne)
{
    struct Case {
        const char *name;
        std::function<void()> write;
    };
    // Returns a function that runs later, when its case comes up, so damage is captured by value:
    // a reference would dangle once writeHistory has returned. The inner scope closes the store
    // first, so that turns still in the write-ahead log reach the main file before its bytes are
    // read and changed.
    const auto writeHistory = [this](std::function<QByteArray(const QByteArray &)> damage) {
        return [this, damage] {
            {
                auto store = HistoryStore::open(path());
                HistoryRecorder recorder(*store);
                // Forty answers of 60 times 7 characters make 16,800 characters, enough to fill
                // several 4096-byte pages. The damage below needs pages beyond the first.
                for (int i = 0; i < 40; ++i)
                    recorder.record(QUuid::createUuid(), doneTurn(QStringLiteral("question %1").arg(i),
                                                                  QStringLiteral("answer ").repeated(60)));
            }
            ASSERT_TRUE(writeAll(path(), damage(readAll(path()))));
        };
    };
    const Case cases[] = {
        {"not a database", writeHistory([](const QByteArray &) {
             // Ignores the healthy bytes entirely, so the file does not even start with SQLite's
             // header text.
             return QByteArray("This is not SQLite at all.\n").repeated(200);
         })},
        {"damaged pages", writeHistory([](const QByteArray &healthy) {
             // The header and schema page stay; every other page's tree header is garbled.
             QByteArray bytes = healthy;
             // Starts at 4096 to skip the first page, so the file still passes for an SQLite
             // database with the right tables, and only reading further finds the damage. The
             // bound keeps the 16 replaced bytes inside the file.
             for (qsizetype page = 4096; page + 16 <= bytes.size(); page += 4096)
                 bytes.replace(page, 16, QByteArray(16, '\xff'));
             return bytes;
         })},
        {"a newer layout", [this] { writeFirstLayout(HistoryStore::schemaVersion() + 1); }},
        {"other tables under this layout's number", [this] {
             ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("KOLU"))));
             SqlFile file(path());
             file.exec(QStringLiteral("CREATE TABLE Notes (id INTEGER PRIMARY KEY, body TEXT)"));
             file.exec(QStringLiteral("INSERT INTO Notes (body) VALUES ('keep me')"));
             // The version matches, so the number alone cannot tell this file from a real history;
             // its tables have to be looked at.
             file.exec(QStringLiteral("PRAGMA user_version = %1").arg(HistoryStore::schemaVersion()));
         }},
        {"other tables and no layout number", [this] {
             ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("KOLU"))));
             SqlFile file(path());
             // Leaves the version at 0, the number an empty database also has. The table is what
             // separates this file from the ones that are simply given a layout.
             file.exec(QStringLiteral("CREATE TABLE Notes (id INTEGER PRIMARY KEY, body TEXT)"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case kept aside, which would otherwise be counted again below.
        QDir(dir.filePath(QStringLiteral("KOLU"))).removeRecursively();
        c.write();
        // Confirms that the case left no companion files, so the bytes read next are the whole
        // database.
        ASSERT_EQ(siblings(), QStringList{QStringLiteral("history.sqlite")});
        const QByteArray before = readAll(path());
        kolu::testing::LogCapture log;

        const QUuid thisRun = QUuid::createUuid();
        {
            auto store = HistoryStore::open(path());
            EXPECT_TRUE(store->isPersistent());
            ASSERT_TRUE(store->keptAside().has_value());
            EXPECT_TRUE(QFileInfo(*store->keptAside()).fileName().startsWith(QStringLiteral("history.sqlite.broken-")))
                << qPrintable(*store->keptAside());
            EXPECT_EQ(readAll(*store->keptAside()), before);
            HistoryRecorder(*store).record(thisRun, doneTurn(QStringLiteral("q"), QStringLiteral("a")));
            // Only this run's turn is present: nothing from the file kept aside is carried over,
            // even where it held readable records.
            EXPECT_EQ(store->conversations().size(), 1);
        }
        // Setting a file aside is not logged as a failed open, since this session is still saved.
        EXPECT_EQ(faultLines(log), 0);

        const QStringList kept = siblings().filter(QStringLiteral("history.sqlite.broken-"));
        // Holds only for exactly one entry. With none, value(0) is an empty string and the right
        // side is a list of one, so the two differ; with two or more, the sizes differ.
        ASSERT_EQ(kept, QStringList{kept.value(0)}) << qPrintable(siblings().join(QLatin1Char(' ')));
        EXPECT_EQ(readAll(dir.filePath(QStringLiteral("KOLU/") + kept[0])), before);

        // The second open finds a healthy file, so it sets nothing aside and keptAside() is empty:
        // it speaks of this open, not of earlier ones.
        auto restarted = HistoryStore::open(path());
        EXPECT_TRUE(restarted->isPersistent());
        EXPECT_FALSE(restarted->keptAside().has_value());
        const QList<StoredConversation> all = restarted->conversations();
        ASSERT_EQ(all.size(), 1);
        EXPECT_EQ(all[0].id, thisRun);
    }
}

// A save that fails (here another writer holds the file) loses nothing: the
// turn waits and goes in, in its order, with the next save that works.
TEST_F(HistoryStoreTest, ATurnWhoseSaveFailedIsSavedWithTheNextOne)
{
    auto store = HistoryStore::open(path());
    ASSERT_TRUE(store->isPersistent());
    const QUuid conversation = QUuid::createUuid();
    HistoryRecorder recorder(*store);
    recorder.record(conversation, doneTurn(QStringLiteral("first"), QStringLiteral("1")));
    kolu::testing::LogCapture log;
    {
        SqlFile other(path());
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without changing anything, so the
        // store's save is refused while this connection holds it.
        other.exec(QStringLiteral("BEGIN IMMEDIATE"));
        recorder.record(conversation, doneTurn(QStringLiteral("second"), QStringLiteral("2")));
        // The lock must be gone before the third turn is recorded, or that save would fail as
        // well.
        other.exec(QStringLiteral("ROLLBACK"));
    }
    int failures = 0;
    for (const auto &message : log.in(QStringLiteral("kolu.history")))
        failures += message.text.startsWith(QStringLiteral("Could not save a turn: ")) ? 1 : 0;
    EXPECT_EQ(failures, 1);
    // The second turn is not yet visible through the store, which shows that it is waiting and was
    // not partly saved.
    EXPECT_EQ(store->conversation(conversation)->turns.size(), 1);

    // Uses the same recorder and store as the failed save, so the waiting turn is still known and
    // goes in ahead of this one.
    recorder.record(conversation, doneTurn(QStringLiteral("third"), QStringLiteral("3")));
    QStringList questions;
    for (const StoredTurn &turn : store->conversation(conversation)->orderedTurns())
        questions.append(turn.user);
    EXPECT_EQ(questions, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
}

TEST_F(HistoryStoreTest, RunsInMemoryWhenThePathCannotHoldAFile)
{
    struct Case {
        const char *name;
        QString path;
    };
    // mkpath makes a folder of every part, the last one included, so history.sqlite is itself a
    // folder here and cannot be opened as a file.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("folder-at-path/history.sqlite"))));
    ASSERT_TRUE(writeAll(dir.filePath(QStringLiteral("file-as-folder")), "x"));
    const Case cases[] = {
        {"a folder stands at the path", dir.filePath(QStringLiteral("folder-at-path/history.sqlite"))},
        {"a file stands where the folder goes", dir.filePath(QStringLiteral("file-as-folder/history.sqlite"))},
        {"no path", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kolu::testing::LogCapture log;
        auto store = HistoryStore::open(c.path);
        EXPECT_FALSE(store->isPersistent());
        EXPECT_EQ(faultLines(log), 1);
        // The fallback store must still take turns and list them, so the session works although
        // nothing reaches the disk.
        HistoryRecorder(*store).record(QUuid::createUuid(), doneTurn(QStringLiteral("q"), QStringLiteral("a")));
        EXPECT_EQ(store->conversations().size(), 1);
    }
    // The failed opens must leave what stood in the way as it was: the folder is still a folder
    // and the file still holds its one byte.
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("folder-at-path/history.sqlite"))).isDir());
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("file-as-folder"))), QByteArray("x"));
}

namespace {

constexpr char childDatabaseVariable[] = "KOLU_HISTORY_TEST_SAVING_CHILD_DB";
constexpr int turnsPerConversation = 7;

// A version 5 UUID is computed from its inputs, so parent and child get the same id without
// exchanging it. Integer division groups the turns: 0 to 6 share the first conversation, 7 to 13
// the second.
QUuid childConversation(int turn)
{
    return QUuid::createUuidV5(QUuid(QStringLiteral("6f1d2c8e-4d57-4a43-9a3c-0f3b4f1a2b11")),
                               QString::number(turn / turnsPerConversation));
}

// The number is repeated through the whole text, so an answer that was cut short or stored with
// the wrong turn does not compare equal. Turn 12 gives "answer 12 " forty times, 400 characters.
QString childAnswer(int turn)
{
    return QStringLiteral("answer %1 ").arg(turn).repeated(40);
}

} // namespace

// Runs only as the child of the test below: saves turns and reports each one
// as soon as record() has returned, until it is killed.
TEST(HistorySavingChild, SavesUntilKilled)
{
    const QString path = qEnvironmentVariable(childDatabaseVariable);
    // An ordinary run of the whole suite also reaches this test, without the variable, and must
    // not start saving.
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as a child process of the kill test";
    auto store = HistoryStore::open(path);
    ASSERT_TRUE(store->isPersistent());
    HistoryRecorder recorder(*store);
    QElapsedTimer running;
    running.start();
    // Bounded, so a child whose parent died does not run on.
    for (int turn = 0; turn < 100'000 && running.elapsed() < 60'000; ++turn) {
        // Saving comes before printing, so a reported number stands for a record() call that has
        // finished. The reverse order would let the parent count a turn that was never saved.
        recorder.record(childConversation(turn), doneTurn(QStringLiteral("question %1").arg(turn), childAnswer(turn)));
        std::printf("saved %d\n", turn);
        // Output to a pipe is buffered in blocks, so without the flush the parent would see
        // reports late, and those still in the buffer would be lost with the kill.
        std::fflush(stdout);
    }
}

TEST_F(HistoryStoreTest, AProcessKilledWhileSavingLosesAtMostTheTurnInFlight)
{
    QProcess child;
    // Starts from the current environment because setProcessEnvironment replaces all of it, and
    // the child may need the rest to start.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(childDatabaseVariable), path());
    child.setProcessEnvironment(environment);
    child.setProgram(QCoreApplication::applicationFilePath());
    // The filter keeps the child to the saving test; without it the child would run this test too
    // and start children of its own.
    child.setArguments({QStringLiteral("--gtest_filter=HistorySavingChild.SavesUntilKilled")});
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start();
    ASSERT_TRUE(child.waitForStarted(30'000));

    QByteArray output;
    int reported = -1;
    // Keeps all output and splits it again on each call, because a read can end in the middle of a
    // line. A cut "saved 3" from "saved 31" gives too low a number for now, and the maximum
    // corrects it once the rest arrives.
    const auto readReports = [&] {
        output += child.readAllStandardOutput();
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("saved "))
                reported = std::max(reported, line.mid(6).toInt());
        }
    };
    // Ends when turn 30 is reported, when the child stops by itself, or after 30 seconds of
    // silence. By turn 30 the child has reached its fifth conversation.
    while (reported < 30 && child.state() == QProcess::Running && child.waitForReadyRead(30'000))
        readReports();
    child.kill(); // SIGKILL: no handler, no flush, no close
    ASSERT_TRUE(child.waitForFinished(30'000));
    // Needed for the upper bound below: reports still in the pipe would leave reported too low,
    // and properly saved turns would look like extra ones.
    readReports(); // what it reported before it died
    ASSERT_GE(reported, 30) << "the child did not save: " << child.readAllStandardError().toStdString();
    // A normal exit would mean that the child finished before the kill, so nothing was
    // interrupted.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    auto store = HistoryStore::open(path()); // checks the whole file first
    ASSERT_TRUE(store->isPersistent());
    QList<StoredTurn> turns;
    for (const StoredConversation &conversation : store->conversations()) {
        EXPECT_FALSE(conversation.turns.isEmpty());
        for (const StoredTurn &turn : conversation.turns) {
            // The question text carries the turn number, from which the id and answer are computed
            // again, so this check does not depend on the order in which turns are listed.
            const int index = turn.user.mid(QStringLiteral("question ").size()).toInt();
            EXPECT_EQ(conversation.id, childConversation(index)) << index;
            EXPECT_EQ(turn.assistant, childAnswer(index)) << index;
            turns.append(turn);
        }
    }
    // Every reported turn is there; beyond them only the one being saved.
    EXPECT_GE(turns.size(), reported + 1);
    // Turns count from 0, so a last report of 30 means 31 saved turns. Turn 31 may have been saved
    // before its line was printed, which makes 32 the most.
    EXPECT_LE(turns.size(), reported + 2);
    SqlFile file(path());
    // As many distinct questions as turns means that no turn was stored twice.
    EXPECT_EQ(file.scalar(QStringLiteral("SELECT count(DISTINCT user) FROM StoredTurn")).toInt(), turns.size());
    // "question " has 9 characters and SQL counts from 1, so the number starts at 10. The cast is
    // needed because as text "9" ranks above "10". Together with the distinct count, a highest
    // number of size minus one means that no turn is missing in between.
    EXPECT_EQ(file.scalar(QStringLiteral("SELECT max(CAST(substr(user, 10) AS INTEGER)) FROM StoredTurn")).toInt(),
              turns.size() - 1);
}
