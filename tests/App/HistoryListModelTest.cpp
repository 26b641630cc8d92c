/*
 * Checks the History list: its rows, its selection, the transcript of the selected conversation,
 * and deleting, clearing and continuing. The first fixture puts three known conversations in a
 * real SQLite file beside an idle app model, so results can be compared in both the list and the
 * store. The second uses a ready model with fake engines and records each finished turn, to show
 * that a selected conversation which is also the current one follows the model live. Both fixtures
 * let Qt's model tester watch the list and fail if it logged a warning.
 */
#include "App/HistoryListModel.h"
#include "App/HistoryRecorder.h"
#include "App/HistoryStore.h"
#include "UI/History/TranscriptModel.h"

#include "IdleAppModel.h"
#include "LogCapture.h"
#include "ReadyModelFixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "SqlFile.h"

#include <memory>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// A fixed moment in UTC, so that ages and orders do not depend on when or where the tests run.
const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// The script keeps two cases apart: nullopt is no drawing at all, while an empty QString is a
// drawing with no text.
StoredTurn storedTurn(const QString &user, const QString &assistant, const QString &outcome, qint64 second,
                      std::optional<QString> script = std::nullopt)
{
    return StoredTurn{QUuid::createUuid(), user, assistant, epoch.addSecs(second), outcome, std::move(script)};
}

QString idText(const QUuid &id)
{
    return HistoryListModel::idText(id);
}

// Makes the store refuse to delete one conversation, as a locked or
// damaged database would.
void refuseDeleting(const QString &path, const QUuid &id)
{
    // Both sides are put in upper case, so the match does not depend on how the store writes its
    // ids. RAISE(ABORT) makes the DELETE fail with an error, which the store then has to handle.
    SqlFile file(path);
    file.exec(u"CREATE TRIGGER refuse BEFORE DELETE ON StoredConversation WHEN upper(old.id) = '%1'"
              " BEGIN SELECT RAISE(ABORT, 'refused'); END"_s.arg(id.toString(QUuid::WithoutBraces).toUpper()));
}

// Reads the ids through data() and the id role, as a view would, so it shows what the list
// presents and not what the store holds.
QStringList rowIDs(const HistoryListModel &list)
{
    QStringList ids;
    for (int row = 0; row < list.count(); ++row)
        ids << list.data(list.index(row), HistoryListModel::IDRole).toString();
    return ids;
}

QStringList questions(const TranscriptModel &transcript)
{
    QStringList out;
    for (const TranscriptEntry &entry : transcript.entries())
        out << entry.question;
    return out;
}

bool modelTesterWarned(const LogCapture &log)
{
    // In Warning mode the tester only logs to this category and does not stop the test, so any
    // line there means that the model broke Qt's rules.
    return !log.in(u"qt.modeltest"_s).isEmpty();
}

// A real SQLite store with three conversations (old, middle, newest) and a
// model that never warms up; the list's clock stands at epoch + 2 hours.
class HistoryListModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = HistoryStore::open(path());
        ASSERT_TRUE(store->isPersistent());
        model = makeIdleAppModel(dir);
        // A fresh id that none of the stored conversations has, so none of them starts as the live
        // one.
        model->setConversationID(QUuid::createUuid());
        store->addTurn(oldest, u"Old one"_s, epoch, storedTurn(u"first?"_s, u"yes"_s, u"done"_s, 0));
        // Two turns that cannot be continued from: one failed, the other done but with an empty
        // answer.
        store->addTurn(middle, u"Only failures"_s, epoch.addSecs(60),
                       storedTurn(u"broken?"_s, QString(), u"failed"_s, 61));
        store->addTurn(middle, u"Only failures"_s, epoch.addSecs(60),
                       storedTurn(u"empty?"_s, QString(), u"done"_s, 62));
        // Stored first but dated second 122, before the turn of second 121 below, so reading in
        // insertion order would show the two the wrong way round. Its outcome is "Failed" with a
        // capital, and its script is empty but present.
        store->addTurn(newest, u"Newest"_s, epoch.addSecs(120),
                       storedTurn(u"second"_s, u"b"_s, u"Failed"_s, 122, QString()));
        store->addTurn(newest, u"Newest"_s, epoch.addSecs(120),
                       storedTurn(u"first"_s, u"a"_s, u"interrupted"_s, 121));
        // The clock is injected, so the relative times in the rows are fixed. The list is built
        // from references to store and model and is declared after them, so it is destroyed first.
        list = std::make_unique<HistoryListModel>(*store, *model, nullptr, [] { return epoch.addSecs(7200); });
        tester = std::make_unique<QAbstractItemModelTester>(list.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
    }

    // Covers each change a test made to the list, including those it did not check itself.
    void TearDown() override { EXPECT_FALSE(modelTesterWarned(log)); }

    [[nodiscard]] QString path() const { return dir.filePath(u"KOLU/history.sqlite"_s); }

    LogCapture log;
    QTemporaryDir dir;
    std::unique_ptr<HistoryStore> store;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<HistoryListModel> list;
    std::unique_ptr<QAbstractItemModelTester> tester;
    const QUuid oldest = QUuid::createUuid();
    const QUuid middle = QUuid::createUuid();
    const QUuid newest = QUuid::createUuid();
};

} // namespace

TEST_F(HistoryListModelTest, ListsTheStoredConversationsNewestFirst)
{
    EXPECT_EQ(rowIDs(*list), (QStringList{idText(newest), idText(middle), idText(oldest)}));
    const QModelIndex top = list->index(0);
    EXPECT_EQ(list->data(top, HistoryListModel::TitleRole).toString(), u"Newest"_s);
    EXPECT_EQ(list->data(top, HistoryListModel::CreatedAtRole).toDateTime(), epoch.addSecs(120));
    // The conversation began at 120 s and the clock stands at 7200 s: 7080 s, or 118 minutes, is
    // cut down to one hour and not rounded to two.
    EXPECT_EQ(list->data(top, HistoryListModel::CreatedTextRole).toString(), u"1 hour ago"_s);
    // Continuing needs a turn that ended "done" with an answer.
    EXPECT_FALSE(list->data(top, HistoryListModel::CanContinueRole).toBool());
    EXPECT_FALSE(list->data(list->index(1), HistoryListModel::CanContinueRole).toBool());
    EXPECT_TRUE(list->data(list->index(2), HistoryListModel::CanContinueRole).toBool());
    EXPECT_EQ(list->roleNames().value(HistoryListModel::IDRole), "id");
}

TEST_F(HistoryListModelTest, FollowsEveryTurnTheRecorderStores)
{
    QSignalSpy counted(list.get(), &HistoryListModel::countChanged);
    const QUuid fresh = QUuid::createUuid();
    HistoryRecorder(*store, [] { return epoch.addSecs(500); })
        .record(fresh, Turn(u"new question"_s, u"answer"_s, Turn::Done{}, std::nullopt));
    // One new conversation gives one countChanged, and its row is on top because second 500 is
    // later than the others.
    EXPECT_EQ(counted.size(), 1);
    EXPECT_EQ(rowIDs(*list).value(0), idText(fresh));
}

TEST_F(HistoryListModelTest, OpeningSelectsTheNewestAndShowsItsTurnsOldestFirst)
{
    // With nothing selected this takes the first row, which is the newest conversation.
    list->selectInitial();
    EXPECT_EQ(list->selectedID(), idText(newest));
    const QList<TranscriptEntry> &entries = list->transcript().entries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(questions(list->transcript()), (QStringList{u"first"_s, u"second"_s}));
    EXPECT_EQ(entries[0].status, TranscriptEntry::Status::Interrupted);
    // "Failed" is not "failed": letter case counts, and it shows as done.
    EXPECT_EQ(entries[1].status, TranscriptEntry::Status::Done);
    // The empty script has to come back as a present, empty value; nullopt would say that the turn
    // had no drawing.
    EXPECT_EQ(entries[1].visualScript, std::optional<QString>(QString()));

    // A selection that is already made stays.
    list->setSelectedID(idText(oldest));
    list->selectInitial();
    EXPECT_EQ(list->selectedID(), idText(oldest));
    EXPECT_EQ(questions(list->transcript()), QStringList{u"first?"_s});
}

TEST_F(HistoryListModelTest, ASelectionWhoseRecordIsGoneShowsNothing)
{
    // An id that was never stored behaves like one whose record has been deleted: no entries and
    // nothing to continue, but no error.
    list->setSelectedID(idText(QUuid::createUuid()));
    EXPECT_EQ(list->transcript().count(), 0);
    EXPECT_FALSE(list->canContinueSelected());
}

TEST_F(HistoryListModelTest, DeletingMovesTheSelectionOnlyWhenTheSelectedOneGoes)
{
    list->setSelectedID(idText(newest));
    // Another row goes, so the selection stays where it is.
    ASSERT_TRUE(list->deleteConversation(idText(oldest)));
    EXPECT_EQ(rowIDs(*list), (QStringList{idText(newest), idText(middle)}));
    EXPECT_EQ(list->selectedID(), idText(newest));

    ASSERT_TRUE(list->deleteConversation(idText(newest)));
    // The selected row was first, so the selection moves to the one that followed it, and the
    // transcript moves along.
    EXPECT_EQ(list->selectedID(), idText(middle));
    EXPECT_EQ(questions(list->transcript()), (QStringList{u"broken?"_s, u"empty?"_s}));

    // The last conversation leaves nothing to move to: the selection becomes empty and the
    // transcript with it.
    ASSERT_TRUE(list->deleteConversation(idText(middle)));
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(list->selectedID().isEmpty());
    EXPECT_EQ(list->transcript().count(), 0);
    EXPECT_TRUE(store->conversations().isEmpty());
}

TEST_F(HistoryListModelTest, ADeletionTheStoreRefusesLeavesTheConversationListedButMovesTheSelection)
{
    // Installed after SetUp has stored its rows. Only the newest conversation is protected; the
    // others could still be deleted.
    refuseDeleting(path(), newest);
    list->setSelectedID(idText(newest));

    EXPECT_FALSE(list->deleteConversation(idText(newest)));
    // The list still shows all three rows, in step with the store. Dropping the row here would
    // hide a conversation that is still on disk.
    EXPECT_EQ(rowIDs(*list), (QStringList{idText(newest), idText(middle), idText(oldest)}));
    EXPECT_EQ(store->conversations().size(), 3);
    // The selection goes where it would have gone had the store obeyed.
    EXPECT_EQ(list->selectedID(), idText(middle));
    EXPECT_EQ(questions(list->transcript()), (QStringList{u"broken?"_s, u"empty?"_s}));
    const auto lines = log.in(u"kolu.history"_s);
    // One refusal is told once, as a critical message, besides the false that deleteConversation
    // returns.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].type, QtCriticalMsg);
    EXPECT_TRUE(lines[0].text.startsWith(u"Could not delete a conversation: "_s)) << lines[0].text.toStdString();
}

TEST_F(HistoryListModelTest, ClearingDeletesEverythingAndStartsANewConversation)
{
    list->setSelectedID(idText(middle));
    const QUuid before = model->conversationID();

    EXPECT_TRUE(list->clearAll());
    EXPECT_EQ(list->count(), 0);
    EXPECT_TRUE(store->conversations().isEmpty());
    EXPECT_TRUE(list->selectedID().isEmpty());
    EXPECT_EQ(list->transcript().count(), 0);
    // The model must leave its old conversation too, or its next turn would be recorded under an
    // id from before the clearing.
    EXPECT_NE(model->conversationID(), before);
}

TEST_F(HistoryListModelTest, ClearingIsAllOrNothing)
{
    // Only the oldest refuses to go. That all three remain shows that the deletions of the other
    // two are undone with it.
    refuseDeleting(path(), oldest);
    list->setSelectedID(idText(middle));

    EXPECT_FALSE(list->clearAll());
    EXPECT_EQ(store->conversations().size(), 3);
    EXPECT_EQ(list->count(), 3);
    // The selection is cleared all the same.
    EXPECT_TRUE(list->selectedID().isEmpty());
    const auto lines = log.in(u"kolu.history"_s);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].text.startsWith(u"Could not clear History: "_s)) << lines[0].text.toStdString();
}

TEST_F(HistoryListModelTest, ContinuingWithoutEnginesOnlyMovesTheSelection)
{
    const QUuid current = model->conversationID();
    // The middle conversation has no answered turn, so resume refuses and does not even select it.
    EXPECT_FALSE(list->resume(idText(middle))); // nothing to carry on from
    EXPECT_TRUE(list->selectedID().isEmpty());

    // The oldest one has an answer, so resume returns true and selects it, though the idle model
    // cannot take it over: its conversation id stays, and the selection is not live.
    EXPECT_TRUE(list->resume(idText(oldest)));
    EXPECT_EQ(list->selectedID(), idText(oldest));
    EXPECT_EQ(model->conversationID(), current);
    EXPECT_FALSE(list->selectionIsLive());
    EXPECT_TRUE(list->canContinueSelected());
}

TEST(HistoryListModelText, RelativeTimes)
{
    // Pairs around the limits of each unit. A moment 30 s in the future counts as "just now", and
    // so does 59 s ago, while 60 s is the first minute. Amounts are cut down: 8 days give 1 week,
    // 45 days 1 month and 800 days 2 years.
    const struct {
        qint64 secondsAgo;
        const char *text;
    } cases[] = {{-30, "just now"},        {0, "just now"},          {59, "just now"},
                 {60, "1 minute ago"},     {59 * 60, "59 minutes ago"}, {3600, "1 hour ago"},
                 {23 * 3600, "23 hours ago"}, {24 * 3600, "yesterday"},  {3 * 86400, "3 days ago"},
                 {8 * 86400, "1 week ago"},  {45 * 86400, "1 month ago"}, {800 * 86400, "2 years ago"}};
    for (const auto &c : cases)
        EXPECT_EQ(HistoryListModel::relativeText(epoch.addSecs(-c.secondsAgo), epoch), QString::fromUtf8(c.text))
            << c.secondsAgo;
}

namespace {

// A ready model over fake engines whose finished turns go into a real store.
class HistoryListLiveTest : public ReadyAppModelTest<FakeVoiceInput> {
protected:
    HistoryListLiveTest() : ReadyAppModelTest(u"Sure."_s) {}

    void SetUp() override
    {
        // The base class makes the model that the lines below use, so it has to run first.
        ReadyAppModelTest::SetUp();
        store = HistoryStore::open(dir.filePath(u"history.sqlite"_s));
        // Writes each completed turn to the store as it ends. The list is never told directly; it
        // learns of the turn from the store it watches.
        model->onTurnCompleted = [this](const QUuid &id, const Turn &turn) {
            HistoryRecorder(*store).record(id, turn);
        };
        store->addTurn(saved, u"Saved"_s, epoch, storedTurn(u"earlier?"_s, u"earlier answer"_s, u"done"_s, 0));
        list = std::make_unique<HistoryListModel>(*store, *model);
        tester = std::make_unique<QAbstractItemModelTester>(list.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    // The tester goes before the list it observes. The log is checked last, so warnings raised
    // while the two are taken apart count as well.
    void afterModelGone() override
    {
        tester.reset();
        list.reset();
        EXPECT_FALSE(modelTesterWarned(log));
    }

    LogCapture log;
    std::unique_ptr<HistoryStore> store;
    std::unique_ptr<HistoryListModel> list;
    std::unique_ptr<QAbstractItemModelTester> tester;
    const QUuid saved = QUuid::createUuid();
};

} // namespace

TEST_F(HistoryListLiveTest, AContinuedConversationIsFollowedLiveAndStoredInItsRecord)
{
    list->selectInitial();
    ASSERT_TRUE(list->canContinueSelected());
    // Here the engines exist, so resuming really switches the model to the saved id. The
    // conversation is then live and can no longer be offered for continuing.
    ASSERT_TRUE(list->resume(idText(saved)));

    EXPECT_EQ(model->conversationID(), saved);
    EXPECT_TRUE(list->selectionIsLive());
    EXPECT_FALSE(list->canContinueSelected());
    EXPECT_FALSE(list->canContinue(idText(saved)));
    EXPECT_EQ(list->transcript().count(), 0); // the fresh pipeline has no turns yet

    // Every state the transcript passes through while the answer streams.
    QList<TranscriptEntry::Status> seen;
    // Notes the status of the last entry at each signal. The entries can be empty when a signal
    // arrives, hence the check before last().
    const auto note = [&] {
        if (!list->transcript().entries().isEmpty())
            seen.append(list->transcript().entries().last().status);
    };
    // Both signals are needed: the first shows the new turn appearing, the second its later
    // changes as the answer grows.
    QObject::connect(&list->transcript(), &QAbstractItemModel::rowsInserted, note);
    QObject::connect(&list->transcript(), &QAbstractItemModel::dataChanged, note);
    // Two pieces, so that the answer arrives in steps and the transcript can be seen while it is
    // incomplete.
    llm->answers = {ScriptedAnswer{{u"Part one, "_s, u"part two."_s}, 0, nullptr, 0}};
    model->ask(u"and then?"_s);
    waitForIdleWithTurns(1);

    ASSERT_FALSE(seen.isEmpty());
    // Only the two ends are fixed. How many changes come between them depends on how the pieces
    // are grouped.
    EXPECT_EQ(seen.first(), TranscriptEntry::Status::Streaming);
    EXPECT_EQ(seen.last(), TranscriptEntry::Status::Done);
    // The live transcript holds just the new turn, while the stored record below has two: the
    // earlier one and this one.
    ASSERT_EQ(list->transcript().count(), 1);
    EXPECT_EQ(list->transcript().entries()[0].answer, u"Part one, part two."_s);

    // Stored in the same record, listed once.
    ASSERT_EQ(list->count(), 1);
    const auto stored = store->conversation(saved);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->turns.size(), 2);
}

TEST_F(HistoryListLiveTest, DeletingTheLiveConversationEndsItFirst)
{
    llm->answers = {ScriptedAnswer{{u"Live answer."_s}, 0, nullptr, 0}};
    model->ask(u"live question"_s);
    waitForIdleWithTurns(1);
    const QUuid live = model->conversationID();
    // The saved conversation and the one that the model has just recorded.
    ASSERT_EQ(list->count(), 2);
    list->setSelectedID(idText(live));
    ASSERT_TRUE(list->selectionIsLive());
    EXPECT_EQ(questions(list->transcript()), QStringList{u"live question"_s});

    ASSERT_TRUE(list->deleteConversation(idText(live)));
    // Deleting the row alone would not be enough: if the model kept the id, its next answer would
    // bring the conversation back.
    EXPECT_NE(model->conversationID(), live);
    EXPECT_EQ(rowIDs(*list), QStringList{idText(saved)});
    // The live conversation was on top; the saved one is the only row left and takes the
    // selection.
    EXPECT_EQ(list->selectedID(), idText(saved));
    EXPECT_FALSE(store->conversation(live).has_value());

    // The next answer goes to the new conversation, never to the deleted one.
    model->ask(u"next"_s);
    // One turn again, not two: the replacement conversation began empty.
    waitForIdleWithTurns(1);
    EXPECT_FALSE(store->conversation(live).has_value());
    EXPECT_TRUE(store->conversation(model->conversationID()).has_value());
}
