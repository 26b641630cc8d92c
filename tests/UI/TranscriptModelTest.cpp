/*
 * Checks how a stored outcome or a live turn becomes a transcript entry, and how the list model
 * turns entries into roles, row signals, follow requests and replays. Every model test drives the
 * model through setEntries with a conversation id and a full list. The model compares that list
 * with the one it holds: the same id leads to row changes plus a follow request, while a new id or
 * a new order leads to a reset. Entries are matched by their id, so a test that wants an update in
 * place must reuse an entry and not build another. Signals are counted with spies, which see just
 * what is emitted after they are created.
 */
#include "UI/History/TranscriptEntry.h"
#include "UI/History/TranscriptModel.h"

#include "Pipeline/Turn.h"

#include "LogCapture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

using Status = TranscriptEntry::Status;

namespace {

// The app shell's replay entry point, recorded.
class ReplayShell : public QObject {
    Q_OBJECT
public:
    // One {script, question} pair per call, in call order, so a test can check the arguments as
    // well as the number of calls.
    QList<QStringList> replays;
    // Q_INVOKABLE puts the method in the meta-object, where it can be found by name through a
    // plain QObject pointer.
    Q_INVOKABLE void showReplay(const QString &script, const QString &question) { replays.append({script, question}); }
};

// Each call makes a fresh id, so two calls with the same text give two different entries. Copy a
// returned entry to keep its identity. Leaving out the script gives no script at all, which is not
// the same as an empty one.
TranscriptEntry entry(const QString &question, const QString &answer, Status status,
                      std::optional<QString> script = std::nullopt)
{
    return {QUuid::createUuid(), question, answer, status, std::move(script)};
}

} // namespace

TEST(TranscriptEntry, StoredOutcomesMatchExactly)
{
    EXPECT_EQ(TranscriptEntry::statusOfOutcome(u"interrupted"_s), Status::Interrupted);
    EXPECT_EQ(TranscriptEntry::statusOfOutcome(u"failed"_s), Status::Failed);
    // The match is exact in case and spacing, and whatever is not one of the two words counts as
    // done, a null string and even "streaming" included.
    for (const QString &other : {u"done"_s, u"Failed"_s, u"INTERRUPTED"_s, u" failed"_s, QString(), u"streaming"_s})
        EXPECT_EQ(TranscriptEntry::statusOfOutcome(other), Status::Done) << other.toStdString();
}

TEST(TranscriptEntry, LiveTurnsKeepTheirStatusButNotTheFailureText)
{
    Turn streaming(u"q"_s, u"part"_s, Turn::Streaming{}, u"script"_s);
    Turn failed(u"q"_s, QString(), Turn::Failed{u"boom"_s}, std::nullopt);
    // Two failure texts are set, "boom" in the status and this one beside it. The expected entry
    // below carries neither, just the Failed status and an empty answer.
    failed.failure = u"spoken failure"_s;
    const TranscriptEntry a = TranscriptEntry::live(streaming);
    EXPECT_EQ(a, (TranscriptEntry{streaming.id(), u"q"_s, u"part"_s, Status::Streaming, u"script"_s}));
    const TranscriptEntry b = TranscriptEntry::live(failed);
    EXPECT_EQ(b, (TranscriptEntry{failed.id(), u"q"_s, QString(), Status::Failed, std::nullopt}));
    EXPECT_EQ(TranscriptEntry::live(Turn(u"q"_s, u"a"_s, Turn::Interrupted{}, std::nullopt)).status,
              Status::Interrupted);

    // A spoken failure, once said, shows as a failure, as it is stored.
    // Its sentence is not shown as the answer once said, only while it is said.
    Turn spoken(u"q"_s, u"Sorry, I lost the connection."_s, Turn::Done{}, std::nullopt);
    // The turn's status is Done, yet a failure text is present. That alone makes the entry Failed,
    // and since the answer equals the failure sentence it is left empty.
    spoken.failure = u"offline"_s;
    spoken.failureSentence = u"Sorry, I lost the connection."_s;
    EXPECT_EQ(TranscriptEntry::live(spoken).status, Status::Failed);
    EXPECT_EQ(TranscriptEntry::live(spoken).answer, QString());
    // The same turn with its failure still set, but streaming again: now the sentence shows, so
    // the answer depends on the status as well as on the failure fields.
    spoken.status = Turn::Streaming{};
    EXPECT_EQ(TranscriptEntry::live(spoken).answer, u"Sorry, I lost the connection."_s);
}

TEST(TranscriptModel, EachStatusShowsItsElements)
{
    struct Case {
        const char *name;
        TranscriptEntry entry;
        const char *answerShown;
        bool stopped;
        bool replayable;
    };
    // An answer with text shows as markdown in every status. Without text, failed gives "failure",
    // streaming gives "dots" and interrupted still gives "markdown", marked as stopped. Replay
    // needs a script and a turn that is no longer streaming. A script that is empty but present
    // counts, so "done with empty script" is replayable and "done, spoken" is not.
    const Case cases[] = {
        {"failed, no answer", entry(u"q"_s, QString(), Status::Failed), "failure", false, false},
        {"failed with text", entry(u"q"_s, u"half"_s, Status::Failed), "markdown", false, false},
        {"streaming, no answer", entry(u"q"_s, QString(), Status::Streaming, u"s"_s), "dots", false, false},
        {"streaming with text", entry(u"q"_s, u"half"_s, Status::Streaming, u"s"_s), "markdown", false, false},
        {"interrupted, no answer", entry(u"q"_s, QString(), Status::Interrupted), "markdown", true, false},
        {"interrupted with text", entry(u"q"_s, u"half"_s, Status::Interrupted, u"s"_s), "markdown", true, true},
        {"done with empty script", entry(u"q"_s, u"a"_s, Status::Done, QString()), "markdown", false, true},
        {"done, spoken", entry(u"q"_s, u"a"_s, Status::Done), "markdown", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptModel model;
        model.setEntries(QUuid::createUuid(), {c.entry});
        const QModelIndex at = model.index(0);
        EXPECT_EQ(model.data(at, TranscriptModel::AnswerShownRole).toString(), QLatin1String(c.answerShown));
        EXPECT_EQ(model.data(at, TranscriptModel::StoppedRole).toBool(), c.stopped);
        EXPECT_EQ(model.data(at, TranscriptModel::ReplayableRole).toBool(), c.replayable);
    }
}

TEST(TranscriptModel, TheSameConversationUpdatesInPlaceAndAsksToFollow)
{
    LogCapture log;
    TranscriptModel model;
    // In Warning mode the tester logs a broken model rule under qt.modeltest and lets the test run
    // on. The log capture is created first so that it hears those warnings, and the check at the
    // end turns them into a failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy follow(&model, &TranscriptModel::followRequested);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    const QUuid conversation = QUuid::createUuid();

    TranscriptEntry first = entry(u"one"_s, u"answer"_s, Status::Done);
    TranscriptEntry second = entry(u"two"_s, QString(), Status::Streaming);
    model.setEntries(conversation, {first});
    EXPECT_EQ(resets.size(), 1); // the first list of a conversation opens at its top
    EXPECT_EQ(follow.size(), 0);

    model.setEntries(conversation, {first, second});
    ASSERT_EQ(follow.size(), 1);
    // takeFirst also empties the spy, so the counts below start again from zero: two growth steps
    // give 2, and the removal gives 3.
    EXPECT_TRUE(follow.takeFirst().at(0).toBool()); // a new entry: eased

    second.answer = u"gro"_s;
    model.setEntries(conversation, {first, second});
    second.answer = u"growing"_s;
    model.setEntries(conversation, {first, second});
    ASSERT_EQ(follow.size(), 2);
    EXPECT_FALSE(follow.at(0).at(0).toBool()); // the answer grew: at once
    EXPECT_EQ(model.data(model.index(1), TranscriptModel::AnswerRole).toString(), u"growing"_s);

    // Nothing changed: nothing to follow.
    model.setEntries(conversation, {first, second});
    EXPECT_EQ(follow.size(), 2);

    // Removing an entry moves the count: eased.
    model.setEntries(conversation, {first});
    ASSERT_EQ(follow.size(), 3);
    EXPECT_TRUE(follow.at(2).at(0).toBool());
    EXPECT_EQ(resets.size(), 1);

    // Another conversation is a new list, shown from the top.
    model.setEntries(QUuid::createUuid(), {first});
    // The entry itself is unchanged here. The new conversation id alone causes the reset, and no
    // follow request goes with it.
    EXPECT_EQ(resets.size(), 2);
    EXPECT_EQ(follow.size(), 3);
    EXPECT_TRUE(log.in(u"qt.modeltest"_s).isEmpty());
}

// A turn taken away (or added) anywhere in the list moves only its own row:
// the view keeps its place and follows the end, as for a change at the end.
TEST(TranscriptModel, EntriesComeAndGoAnywhereWithoutAReset)
{
    const TranscriptEntry a = entry(u"a"_s, u"1"_s, Status::Done);
    const TranscriptEntry b = entry(u"b"_s, u"2"_s, Status::Done);
    const TranscriptEntry c = entry(u"c"_s, u"3"_s, Status::Interrupted);
    const TranscriptEntry d = entry(u"d"_s, u"4"_s, Status::Done);
    const TranscriptEntry x = entry(u"x"_s, u"new"_s, Status::Done);
    // The copy keeps c's id, so the model sees a changed row and not one removed and another
    // inserted.
    TranscriptEntry changedC = c;
    changedC.answer = u"3, then more"_s;
    struct Case {
        const char *name;
        QList<TranscriptEntry> wanted;
        int removed; // rows
        int inserted;
        int changed;
    };
    // Counts are relative to the starting list {a, b, c, d}. For {a, x, changedC}, b and d go (2),
    // x comes (1) and c changes its answer in place (1).
    const Case cases[] = {
        {"one in the middle goes", {a, c, d}, 1, 0, 0},
        {"the first goes", {b, c, d}, 1, 0, 0},
        {"two apart go", {a, c}, 2, 0, 0},
        {"one comes in the middle", {a, x, b, c, d}, 0, 1, 0},
        {"two go, one comes, one changes", {a, x, changedC}, 2, 1, 1},
        {"all go", {}, 4, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        LogCapture log;
        TranscriptModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        const QUuid conversation = QUuid::createUuid();
        // Loaded before the spies exist, so the reset of this first list is not counted.
        model.setEntries(conversation, {a, b, c, d});
        QSignalSpy follow(&model, &TranscriptModel::followRequested);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        int removedRows = 0;
        int insertedRows = 0;
        // Counts rows, not signals, because one signal may cover a range whose last row is
        // included: first 1 and last 2 make 2 rows. The test thus holds whether neighbours are
        // removed together or one by one.
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                         [&](const QModelIndex &, int first, int last) { removedRows += last - first + 1; });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                         [&](const QModelIndex &, int first, int last) { insertedRows += last - first + 1; });

        model.setEntries(conversation, k.wanted);

        EXPECT_EQ(model.entries(), k.wanted);
        EXPECT_EQ(resets.size(), 0);
        EXPECT_EQ(removedRows, k.removed);
        EXPECT_EQ(insertedRows, k.inserted);
        EXPECT_EQ(changed.size(), k.changed);
        // However many rows come, go or change in one call, a single follow request is made, and
        // it is eased because the case adds or removes rows.
        ASSERT_EQ(follow.size(), 1);
        EXPECT_TRUE(follow.at(0).at(0).toBool());
        for (int row = 0; row < model.count(); ++row)
            EXPECT_EQ(model.data(model.index(row), TranscriptModel::QuestionRole).toString(), k.wanted[row].question);
        EXPECT_TRUE(log.in(u"qt.modeltest"_s).isEmpty());
    }

    // The same turns in another order can only be shown anew.
    TranscriptModel model;
    const QUuid conversation = QUuid::createUuid();
    model.setEntries(conversation, {a, b, c});
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setEntries(conversation, {b, a, c});
    EXPECT_EQ(resets.size(), 1);
    EXPECT_EQ(model.entries(), (QList<TranscriptEntry>{b, a, c}));
}

TEST(TranscriptModel, ReplayAsksTheShellOnlyForAFinishedDrawnAnswer)
{
    ReplayShell shell;
    TranscriptModel model;
    model.setShell(&shell);
    // Row 0 is done and has a script, row 1 has a script but is still streaming, and row 2 has no
    // script. Row 7 below lies past the end and must be refused too.
    model.setEntries(QUuid::createUuid(), {entry(u"draw a cell"_s, u"Here."_s, Status::Done, u"<script>"_s),
                                           entry(u"still drawing"_s, QString(), Status::Streaming, u"x"_s),
                                           entry(u"spoken"_s, u"a"_s, Status::Done)});
    EXPECT_FALSE(model.replay(1));
    EXPECT_FALSE(model.replay(2));
    EXPECT_FALSE(model.replay(7));
    EXPECT_TRUE(model.replay(0));
    // Exactly one call is recorded, so the three refused replays never reached the shell.
    EXPECT_EQ(shell.replays, (QList<QStringList>{{u"<script>"_s, u"draw a cell"_s}}));
}

#include "TranscriptModelTest.moc"
