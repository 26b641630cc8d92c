/*
 * Checks how finished turns become records on disk and how they are read back to resume a
 * conversation. Most tests write through HistoryRecorder and read through HistoryStore on a
 * temporary SQLite file; others open the same file with SqlFile to count rows, plant odd data or
 * add triggers that make a statement fail. The recorder takes its clock as a function, so titles,
 * times, order and resume points can be compared exactly. Failure tests look at what is left
 * afterwards: a save or deletion takes effect whole or not at all, and later saves still work.
 */
#include "App/HistoryRecorder.h"
#include "App/HistoryStore.h"

#include "LogCapture.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "SqlFile.h"

#include <memory>

using namespace kolu;
using kolu::testing::SqlFile;

namespace {

// The zero point of the injected clocks; expected times are written as seconds after it.
const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);


// A store on a real file in a temporary folder and a recorder whose clock
// moves one second each time it is read.
class HistoryRecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a usable folder the store could not be written to disk, and the checks that open
        // the file a second time would mean nothing.
        ASSERT_TRUE(dir.isValid());
        store = HistoryStore::open(path());
        ASSERT_TRUE(store->isPersistent());
    }

    [[nodiscard]] QString path() const { return dir.filePath(QStringLiteral("KOLU/history.sqlite")); }
    // Gives a new recorder on each call, but all of them advance the same ticks, so time goes on
    // from one recorder() to the next. It reads store at the call, so it also works after the
    // store has been reopened.
    [[nodiscard]] HistoryRecorder recorder()
    {
        return HistoryRecorder(*store, [this] { return epoch.addSecs(ticks++); });
    }
    [[nodiscard]] QList<StoredConversation> stored() const { return store->conversations(); }

    QTemporaryDir dir;
    std::unique_ptr<HistoryStore> store;
    qint64 ticks = 0;
};

Turn doneTurn(const QString &user, const QString &assistant)
{
    return Turn(user, assistant, Turn::Done{}, std::nullopt);
}

// The outcome is passed as raw text and not as a Turn status, so that tests can also store values
// such as "Done".
StoredTurn storedTurn(const QString &user, const QString &assistant, const char *outcome, qint64 second)
{
    return StoredTurn{QUuid::createUuid(), user, assistant, epoch.addSecs(second), QString::fromLatin1(outcome),
                      std::nullopt};
}

} // namespace

TEST(HistoryTitle, FollowsTheFirstNonEmptyLineAndCutsLongOnes)
{
    // Sixty characters is the longest title kept whole. One more is cut to 57 plus three dots,
    // which makes sixty again: sixtyOne keeps its 57 b's and loses "cdef".
    const QString sixty(60, QLatin1Char('a'));
    const QString sixtyOne = QString(57, QLatin1Char('b')) + QStringLiteral("cdef");
    // A thumbs-up with a skin tone is one character of two code points (four UTF-16 units).
    const QString thumb = QStringLiteral(u"\U0001F44D\U0001F3FD");
    // A letter and a combining accent: two UTF-16 units that are read as one character.
    const QString e = QStringLiteral(u"e\u0301");
    struct Case {
        QString question;
        QString title;
    };
    // Length is counted in visible characters: sixty thumbs are 240 UTF-16 units and still fit,
    // and a cut never splits one. Each kind of line break ends the title, and leading breaks are
    // skipped. Spaces are not trimmed, and a line of spaces counts as non-empty. A question made
    // only of line breaks has no such line and is used as it is.
    const Case cases[] = {
        {sixty, sixty},
        {sixtyOne, QString(57, QLatin1Char('b')) + QStringLiteral("...")},
        {QStringLiteral("\n\nWhat is a prism?\nAnd why?"), QStringLiteral("What is a prism?")},
        {QString(), QString()},
        {QStringLiteral("\n\r\n\n"), QStringLiteral("\n\r\n\n")},
        {QStringLiteral("   spaced out\nnext"), QStringLiteral("   spaced out")},
        {QStringLiteral("one\r\ntwo"), QStringLiteral("one")},
        {QStringLiteral("one\rtwo"), QStringLiteral("one")},
        {QStringLiteral(u"one\u000Btwo"), QStringLiteral("one")},
        {QStringLiteral(u"one\u000Ctwo"), QStringLiteral("one")},
        {QStringLiteral(u"one\u0085two"), QStringLiteral("one")},
        {QStringLiteral(u"one\u2028two"), QStringLiteral("one")},
        {QStringLiteral(u"\u2029one\u2029two"), QStringLiteral("one")},
        {QStringLiteral("  \n x"), QStringLiteral("  ")},
        {thumb.repeated(60), thumb.repeated(60)},
        {thumb.repeated(61), thumb.repeated(57) + QStringLiteral("...")},
        {e.repeated(61), e.repeated(57) + QStringLiteral("...")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HistoryRecorder::title(c.question), c.title) << "question: " << qPrintable(c.question);
}

TEST_F(HistoryRecorderTest, StoresEveryFieldOfATurn)
{
    const QUuid conversation = QUuid::createUuid();
    const Turn drawn(QStringLiteral("Draw a cube"), QStringLiteral("Here is a cube."), Turn::Done{},
                     QStringLiteral("cube 0 0 0 1"));
    // The assistant text is a null QString, not just an empty one, which could reach the database
    // as NULL.
    const Turn spoken(QStringLiteral("And a sphere?"), QString(), Turn::Done{}, std::nullopt);
    recorder().record(conversation, drawn);
    recorder().record(conversation, spoken);

    const QList<StoredConversation> all = stored();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].id, conversation);
    EXPECT_EQ(all[0].title, QStringLiteral("Draw a cube"));
    // The first clock reading dates the conversation and the next one its first turn, so the turn
    // below stands at second 1.
    EXPECT_EQ(all[0].createdAt, epoch);
    const QList<StoredTurn> turns = all[0].orderedTurns();
    ASSERT_EQ(turns.size(), 2);
    // Compares the whole record at once, including the turn's own id, which the store has to keep
    // and not replace.
    EXPECT_EQ(turns[0], (StoredTurn{drawn.id(), drawn.user, drawn.assistant, epoch.addSecs(1),
                                    QStringLiteral("done"), QStringLiteral("cube 0 0 0 1")}));
    // A turn with no answer yet (a null text) is stored, not refused.
    EXPECT_EQ(turns[1].id, spoken.id());
    EXPECT_TRUE(turns[1].assistant.isEmpty());
    // A turn without a drawing must come back as nullopt, not as an empty script.
    EXPECT_EQ(turns[1].visualScript, std::nullopt);
    // Second 3, not 2: the clock was read once more between the two turns, although the
    // conversation already had its date.
    EXPECT_EQ(turns[1].createdAt, epoch.addSecs(3));
}

TEST_F(HistoryRecorderTest, StoresTheOutcomeOfEveryStatus)
{
    struct Case {
        Turn::Status status;
        const char *outcome;
    };
    // Streaming is stored as "done" too. A failure is kept only as "failed", with or without a
    // reason in its status.
    const Case cases[] = {
        {Turn::Done{}, "done"},
        {Turn::Streaming{}, "done"},
        {Turn::Interrupted{}, "interrupted"},
        {Turn::Failed{QStringLiteral("The network went away")}, "failed"},
        {Turn::Failed{}, "failed"},
    };
    for (const Case &c : cases) {
        // A new id for each case, so that each record holds exactly one turn and turns[0] is the
        // one just written.
        const QUuid conversation = QUuid::createUuid();
        recorder().record(conversation, Turn(QStringLiteral("q"), QStringLiteral("a"), c.status, std::nullopt));
        const std::optional<StoredConversation> read = store->conversation(conversation);
        ASSERT_TRUE(read.has_value()) << c.outcome;
        ASSERT_EQ(read->turns.size(), 1);
        EXPECT_EQ(read->turns[0].outcome, QString::fromLatin1(c.outcome));
    }
}

// A spoken failure ends as done in the pipeline, but what was said for it is
// no answer: the turn is kept as failed, with only what the Thinker wrote.
TEST_F(HistoryRecorderTest, StoresASpokenFailureAsAFailureWithoutItsSentence)
{
    const QString sentence = QStringLiteral("I can't reach the internet right now.");
    struct Case {
        const char *name;
        QString assistant;
        QString stored;
    };
    // The sentence is removed when it is the whole text or when a blank line joins it to the
    // answer. In "The sky scatters blue light.\n\n" plus the sentence, the blank line goes as
    // well. After "Well: " there is no such joint, so nothing is cut.
    const Case cases[] = {
        {"nothing answered", sentence, QString()},
        {"an answer cut off", QStringLiteral("The sky scatters blue light.\n\n") + sentence,
         QStringLiteral("The sky scatters blue light.")},
        // Text that merely ends like the sentence, without the joint, is kept whole.
        {"no joint", QStringLiteral("Well: ") + sentence, QStringLiteral("Well: ") + sentence},
    };
    for (const Case &c : cases) {
        Turn turn(QStringLiteral("Why is the sky blue?"), c.assistant, Turn::Done{}, std::nullopt);
        // The status passed above is Done. It is the failure set here that turns the stored
        // outcome into "failed".
        turn.failure = QStringLiteral("offline");
        turn.failureSentence = sentence;
        const QUuid conversation = QUuid::createUuid();
        recorder().record(conversation, turn);
        const std::optional<StoredConversation> read = store->conversation(conversation);
        ASSERT_TRUE(read.has_value()) << c.name;
        ASSERT_EQ(read->turns.size(), 1) << c.name;
        EXPECT_EQ(read->turns[0].outcome, QStringLiteral("failed")) << c.name;
        EXPECT_EQ(read->turns[0].assistant, c.stored) << c.name;
    }
}

TEST_F(HistoryRecorderTest, LaterTurnsJoinTheConversationAndLeaveItsTitleAndTime)
{
    const QUuid conversation = QUuid::createUuid();
    // Kept in a variable because it is recorded twice, with the same turn id each time.
    const Turn first = doneTurn(QStringLiteral("First question"), QStringLiteral("First answer"));
    recorder().record(conversation, first);
    recorder().record(conversation, doneTurn(QStringLiteral("Second question"), QStringLiteral("Second answer")));
    // The same turn twice is two records.
    recorder().record(conversation, first);

    // Resumed after a restart: the conversation's row is found again on disk.
    store.reset();
    // Reopening the file leaves only what was committed; nothing kept in memory by the old store
    // can help.
    store = HistoryStore::open(path());
    ASSERT_TRUE(store->isPersistent());
    recorder().record(conversation, doneTurn(QStringLiteral("Third question"), QStringLiteral("Third answer")));

    const QList<StoredConversation> all = stored();
    ASSERT_EQ(all.size(), 1);
    // Title and date come from the first turn alone, even after three more turns and a restart.
    EXPECT_EQ(all[0].title, QStringLiteral("First question"));
    EXPECT_EQ(all[0].createdAt, epoch);
    const QList<StoredTurn> turns = all[0].orderedTurns();
    ASSERT_EQ(turns.size(), 4);
    EXPECT_EQ(turns[0].id, first.id());
    // The first turn's id appears again in third place, so a turn id is not unique among the
    // records and must not be used as a key.
    EXPECT_EQ(turns[2].id, first.id());
    EXPECT_EQ(turns[3].user, QStringLiteral("Third question"));

    // Counts the rows in the file itself, in case the store joined duplicate conversation rows
    // while reading.
    SqlFile file(path());
    EXPECT_EQ(file.scalar(QStringLiteral("SELECT count(*) FROM StoredConversation")).toInt(), 1);
}

TEST(HistoryOrderedTurns, SortsByTimeAndKeepsTheStoredOrderOfEqualTimes)
{
    StoredConversation conversation;
    // Times 3, 1, 2, 1: the two turns of second 1 must keep their stored order, a1 before a2, so
    // the sort has to be stable.
    conversation.turns = {storedTurn(QStringLiteral("c"), {}, "done", 3), storedTurn(QStringLiteral("a1"), {}, "done", 1),
                          storedTurn(QStringLiteral("b"), {}, "done", 2), storedTurn(QStringLiteral("a2"), {}, "done", 1)};
    QStringList order;
    for (const StoredTurn &turn : conversation.orderedTurns())
        order.append(turn.user);
    EXPECT_EQ(order, (QStringList{QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("b"), QStringLiteral("c")}));
}

TEST_F(HistoryRecorderTest, OrderedTurnsAreOldestFirstWhenTheClockRanBackwards)
{
    const QUuid conversation = QUuid::createUuid();
    qint64 second = 100;
    // Each reading is a second earlier than the last, so a question asked later gets an earlier
    // time.
    HistoryRecorder backwards(*store, [&] { return epoch.addSecs(second--); });
    for (const QString &question : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")})
        backwards.record(conversation, doneTurn(question, QStringLiteral("answer")));

    const std::optional<StoredConversation> read = store->conversation(conversation);
    ASSERT_TRUE(read.has_value());
    QStringList order;
    for (const StoredTurn &turn : read->orderedTurns())
        order.append(turn.user);
    // The stored time decides, not the order of saving: "three" was saved last but has the
    // earliest time.
    EXPECT_EQ(order, (QStringList{QStringLiteral("three"), QStringLiteral("two"), QStringLiteral("one")}));
}

TEST(HistoryResumePoint, CarriesTheLastFiftyAnsweredTurnsInOrder)
{
    StoredConversation conversation{QUuid::createUuid(), QStringLiteral("t"), epoch, {}};
    // Stored out of order, with unanswered turns in between.
    for (int i = 59; i >= 0; --i) {
        // Sixty answered turns at seconds 0, 10, up to 590, added from the latest to the earliest.
        // An interrupted and a failed turn follow each one by 1 and 2 seconds.
        conversation.turns.append(storedTurn(QStringLiteral("q%1").arg(i), QStringLiteral("a%1").arg(i), "done", i * 10));
        conversation.turns.append(storedTurn(QStringLiteral("cut%1").arg(i), QStringLiteral("x"), "interrupted", i * 10 + 1));
        conversation.turns.append(storedTurn(QStringLiteral("err%1").arg(i), QStringLiteral("x"), "failed", i * 10 + 2));
    }
    const std::optional<ResumePoint> point = HistoryRecorder::resumePoint(conversation);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->conversationID, conversation.id);
    // The unanswered turns are dropped before the last fifty are taken. Of q0 to q59 that leaves
    // q10 to q59; a limit applied to all 180 turns first would leave far fewer.
    ASSERT_EQ(point->recentTurns.size(), 50);
    EXPECT_EQ(point->recentTurns.first(), (Exchange{QStringLiteral("q10"), QStringLiteral("a10")}));
    EXPECT_EQ(point->recentTurns.last(), (Exchange{QStringLiteral("q59"), QStringLiteral("a59")}));
}

TEST(HistoryResumePoint, IsAbsentWithoutAnAnsweredNonEmptyAnswer)
{
    // No turns at all, done without any text, text without "done", and "Done" with a capital: each
    // of them leaves nothing to carry on from.
    const QList<QList<StoredTurn>> cases = {
        {},
        {storedTurn(QStringLiteral("q"), QString(), "done", 1), storedTurn(QStringLiteral("q"), QString(), "done", 2)},
        {storedTurn(QStringLiteral("q"), QStringLiteral("a"), "interrupted", 1),
         storedTurn(QStringLiteral("q"), QStringLiteral("a"), "failed", 2)},
        // Only exactly "done" counts as answered.
        {storedTurn(QStringLiteral("q"), QStringLiteral("a"), "Done", 1)},
    };
    for (const QList<StoredTurn> &turns : cases) {
        const StoredConversation conversation{QUuid::createUuid(), QStringLiteral("t"), epoch, turns};
        EXPECT_FALSE(HistoryRecorder::resumePoint(conversation).has_value()) << "turns: " << turns.size();
    }
}

TEST_F(HistoryRecorderTest, LatestResumePointIsTheNewestOtherConversationOnly)
{
    const QUuid older = QUuid::createUuid();
    const QUuid newest = QUuid::createUuid();
    const QUuid current = QUuid::createUuid();
    // An empty history gives no resume point and no error.
    EXPECT_FALSE(recorder().latestResumePoint(current).has_value());

    recorder().record(older, doneTurn(QStringLiteral("Old question"), QStringLiteral("Old answer")));
    recorder().record(current, doneTurn(QStringLiteral("Now"), QStringLiteral("Answer now")));
    // The current conversation is newer but is the one excluded, so the older one is found.
    std::optional<ResumePoint> point = recorder().latestResumePoint(current);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->conversationID, older);
    EXPECT_EQ(point->recentTurns, (Exchanges{{QStringLiteral("Old question"), QStringLiteral("Old answer")}}));

    // Excluding the older one leaves the current one as the newest other.
    point = recorder().latestResumePoint(older);
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->conversationID, current);

    // A newer conversation with nothing answered hides the older ones.
    recorder().record(newest, Turn(QStringLiteral("Cut off"), QStringLiteral("Partial"), Turn::Interrupted{}, std::nullopt));
    recorder().record(newest, Turn(QStringLiteral("Broke"), QString(), Turn::Failed{QStringLiteral("x")}, std::nullopt));
    // The search stops at the newest other conversation. It has no answered turn, so the result is
    // empty, though the older one could be resumed.
    EXPECT_FALSE(recorder().latestResumePoint(current).has_value());
}

TEST_F(HistoryRecorderTest, LatestResumePointTakesTheLaterOfTwoEqualTimes)
{
    // Always returns the same time, so the two conversations differ only in the order in which
    // they were stored.
    HistoryRecorder stopped(*store, [] { return epoch; });
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    stopped.record(first, doneTurn(QStringLiteral("q1"), QStringLiteral("a1")));
    stopped.record(second, doneTurn(QStringLiteral("q2"), QStringLiteral("a2")));
    // A random id excludes neither of them, so the tie alone decides, and the one stored later
    // wins.
    const std::optional<ResumePoint> point = stopped.latestResumePoint(QUuid::createUuid());
    ASSERT_TRUE(point.has_value());
    EXPECT_EQ(point->conversationID, second);
}

TEST_F(HistoryRecorderTest, ClearAllEmptiesBothKindsIncludingLostTurns)
{
    recorder().record(QUuid::createUuid(), doneTurn(QStringLiteral("q"), QStringLiteral("a")));
    recorder().record(QUuid::createUuid(), doneTurn(QStringLiteral("q"), QStringLiteral("a")));
    SqlFile file(path());
    // A turn with no conversation. Deleting conversation by conversation would never reach it, so
    // clearAll has to empty the turn table itself.
    file.exec(QStringLiteral("INSERT INTO StoredTurn (id, conversation, user, assistant, createdAt, outcome)"
                             " VALUES (?, NULL, ?, ?, ?, ?)"),
              {QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("lost"), QStringLiteral("turn"),
               qint64(0), QStringLiteral("done")});
    // Two recorded turns and the planted one.
    ASSERT_EQ(file.scalar(QStringLiteral("SELECT count(*) FROM StoredTurn")).toInt(), 3);

    recorder().clearAll();

    EXPECT_EQ(file.scalar(QStringLiteral("SELECT count(*) FROM StoredTurn")).toInt(), 0);
    EXPECT_EQ(file.scalar(QStringLiteral("SELECT count(*) FROM StoredConversation")).toInt(), 0);
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_FALSE(recorder().latestResumePoint(QUuid::createUuid()).has_value());
}

TEST_F(HistoryRecorderTest, DeletingAConversationTakesItsTurnsAndNothingElse)
{
    const QUuid gone = QUuid::createUuid();
    const QUuid kept = QUuid::createUuid();
    recorder().record(gone, doneTurn(QStringLiteral("q1"), QStringLiteral("a1")));
    recorder().record(gone, doneTurn(QStringLiteral("q2"), QStringLiteral("a2")));
    recorder().record(kept, doneTurn(QStringLiteral("q3"), QStringLiteral("a3")));

    // Called on the store directly, since deleting is its task and not the recorder's.
    store->deleteConversation(gone);

    const QList<StoredConversation> all = stored();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].id, kept);
    EXPECT_EQ(all[0].turns.size(), 1);
    SqlFile file(path());
    // Counted in the table, because turns left behind by the deletion would not show up in any
    // conversation.
    EXPECT_EQ(file.scalar(QStringLiteral("SELECT count(*) FROM StoredTurn")).toInt(), 1);
}

// A failed save is rolled back whole: no conversation without its turn, no
// transaction left open to block the saves after it.
TEST_F(HistoryRecorderTest, AFailedSaveLeavesNothingAndDoesNotBlockLaterSaves)
{
    // A second connection to the same file. The trigger it adds belongs to the database, so it
    // also acts on the store's own inserts.
    SqlFile file(path());
    file.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON StoredTurn WHEN NEW.user = 'refused'"
                             " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    const QUuid conversation = QUuid::createUuid();
    kolu::testing::LogCapture log;

    // Fails at the turn's insert and must not throw: record reports the trouble in the log, and
    // the caller goes on.
    recorder().record(conversation, doneTurn(QStringLiteral("refused"), QStringLiteral("a")));
    recorder().record(conversation, doneTurn(QStringLiteral("accepted"), QStringLiteral("b")));

    const auto lines = log.in(QStringLiteral("kolu.history"));
    // Just one line: the refused save is told, and the accepted one after it adds nothing.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].type, QtCriticalMsg);
    EXPECT_TRUE(lines[0].text.startsWith(QStringLiteral("Could not save a turn: "))) << qPrintable(lines[0].text);
    // The database's own message is passed on, so the log tells why the save failed.
    EXPECT_TRUE(lines[0].text.contains(QStringLiteral("refused by the test"))) << qPrintable(lines[0].text);

    // Read from another connection: only a committed save is visible there.
    EXPECT_EQ(file.scalar(QStringLiteral("SELECT count(*) FROM StoredTurn")).toInt(), 1);
    EXPECT_EQ(file.scalar(QStringLiteral("SELECT user FROM StoredTurn")).toString(), QStringLiteral("accepted"));
    // The conversation was made by the turn that was kept, so its title is that turn's.
    EXPECT_EQ(file.scalar(QStringLiteral("SELECT title FROM StoredConversation")).toString(), QStringLiteral("accepted"));
    // Had the refused save left its conversation row behind, the title would be "refused" here, or
    // there would be two rows.
    EXPECT_EQ(file.scalar(QStringLiteral("SELECT count(*) FROM StoredConversation")).toInt(), 1);
}

TEST_F(HistoryRecorderTest, AFailedDeleteOrClearKeepsEverything)
{
    const QUuid conversation = QUuid::createUuid();
    recorder().record(conversation, doneTurn(QStringLiteral("q1"), QStringLiteral("a1")));
    recorder().record(conversation, doneTurn(QStringLiteral("q2"), QStringLiteral("a2")));
    recorder().record(QUuid::createUuid(), doneTurn(QStringLiteral("q3"), QStringLiteral("a3")));
    SqlFile file(path());
    // The conversation row refuses to go after its turns have been deleted.
    file.exec(QStringLiteral("CREATE TRIGGER keep BEFORE DELETE ON StoredConversation"
                             " BEGIN SELECT RAISE(ABORT, 'kept by the test'); END"));
    // A full copy to compare with, so that a missing turn or a changed field is noticed and not
    // only a wrong count.
    const QList<StoredConversation> before = stored();

    // Unlike a failed save, a failed deletion is thrown, so the caller knows that the data is
    // still there.
    EXPECT_THROW(store->deleteConversation(conversation), HistoryError);
    EXPECT_EQ(stored(), before);
    EXPECT_THROW(recorder().clearAll(), HistoryError);
    EXPECT_EQ(stored(), before);
    // Both attempts had removed turns before the trigger stopped them. All three turns are back,
    // so those deletions were rolled back.
    EXPECT_EQ(file.scalar(QStringLiteral("SELECT count(*) FROM StoredTurn")).toInt(), 3);

    // Nothing stays open: the next save commits.
    file.exec(QStringLiteral("DROP TRIGGER keep"));
    recorder().record(conversation, doneTurn(QStringLiteral("q4"), QStringLiteral("a4")));
    // Seen from the other connection, so the fourth turn really is committed and no earlier
    // transaction holds it back.
    EXPECT_EQ(file.scalar(QStringLiteral("SELECT count(*) FROM StoredTurn")).toInt(), 4);
}

TEST_F(HistoryRecorderTest, AnUnreadableHistoryGivesNoResumePoint)
{
    recorder().record(QUuid::createUuid(), doneTurn(QStringLiteral("q"), QStringLiteral("a")));
    SqlFile file(path());
    // Breaks the schema while the store is open, so its next read of the turns fails.
    file.exec(QStringLiteral("DROP TABLE StoredTurn"));
    // The same failure has two faces: looking for a resume point treats it as nothing to resume,
    // while reading the conversations directly throws.
    EXPECT_FALSE(recorder().latestResumePoint(QUuid::createUuid()).has_value());
    EXPECT_THROW((void)store->conversations(), HistoryError);
}

TEST_F(HistoryRecorderTest, OddStoredValuesAreReadWithoutHarm)
{
    SqlFile file(path());
    // SQLite accepts text in these columns whatever they are meant to hold, so an id that is no
    // UUID and a date that is no number can really be in the file.
    file.exec(QStringLiteral("INSERT INTO StoredConversation (id, createdAt, title) VALUES (?, ?, ?)"),
              {QStringLiteral("not a uuid"), QStringLiteral("yesterday"), QStringLiteral("Odd")});
    file.exec(QStringLiteral("INSERT INTO StoredTurn (id, conversation, user, assistant, createdAt, outcome,"
                             " visualScript) VALUES (?, ?, ?, ?, ?, ?, ?)"),
              {QStringLiteral("nor this"), QStringLiteral("not a uuid"), QStringLiteral("q"), QStringLiteral("a"),
               QStringLiteral("later"), QStringLiteral("maybe"), QByteArray("\xff\xfe", 2)});

    const QList<StoredConversation> all = stored();
    ASSERT_EQ(all.size(), 1);
    // An id that cannot be parsed becomes a null QUuid; the conversation is still listed with its
    // title.
    EXPECT_TRUE(all[0].id.isNull());
    EXPECT_EQ(all[0].title, QStringLiteral("Odd"));
    // The turn is found although its conversation id is no UUID, so the two are matched by the
    // stored text and not by the parsed id.
    ASSERT_EQ(all[0].turns.size(), 1);
    EXPECT_EQ(all[0].turns[0].outcome, QStringLiteral("maybe"));
    // The outcome "maybe" is kept as it is but does not count as answered, so there is nothing to
    // resume.
    EXPECT_FALSE(recorder().latestResumePoint(QUuid::createUuid()).has_value());
    // Clearing must reach such rows too, or they could never be removed from the app.
    recorder().clearAll();
    EXPECT_TRUE(stored().isEmpty());
}
