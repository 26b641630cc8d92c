/*
 * Drives the real QML history window with mouse events over a SQLite store in the test's folder.
 * The fixture seeds three conversations of different age, wires finished turns from the model
 * through a recorder into the store, and builds the list model that the window shows. Tests then
 * click items found by object name and check three places: what is visible, what the list has
 * selected and what the store holds. Rendering and popups follow the event loop, so frames are
 * rendered or a condition is polled before the items are looked up.
 */
#include "App/HistoryListModel.h"
#include "App/HistoryRecorder.h"
#include "App/HistoryStore.h"
#include "UI/History/TranscriptModel.h"

#include "ReadyModelFixture.h"
#include "RequireXDisplay.h"
#include "TestAsync.h"

#include "../UI/SetupViewTestSupport.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// The list gets this as its clock and the seeded turns are dated from it, so their ages do not
// depend on the day of the run.
const QDateTime now = QDateTime(QDate(2025, 3, 1), QTime(12, 0), Qt::UTC);

// The app shell as the history window calls it.
class HistoryShell : public QObject {
    Q_OBJECT
public:
    // One entry for each replay asked for, as "script / question", so a test can check both
    // arguments and the number of calls at once.
    QStringList replays;
    Q_INVOKABLE void showReplay(const QString &script, const QString &question)
    {
        replays << script + u" / "_s + question;
    }
};

// Each turn gets a fresh id. Without a script the turn counts as not drawn and has nothing to
// replay.
StoredTurn turn(const QString &user, const QString &assistant, const QString &outcome, const QDateTime &at,
                std::optional<QString> script = std::nullopt)
{
    return StoredTurn{QUuid::createUuid(), user, assistant, at, outcome, std::move(script)};
}

// Every shown item of that name, top to bottom.
QList<QQuickItem *> shownInOrder(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> out;
    for (QQuickItem *item : allItems(root)) {
        if (item->objectName() != name)
            continue;
        // Opacity is not part of isVisible(), so the walk up to the root also rules out items
        // under a fully transparent parent, such as a popup that has faded out.
        bool visible = true;
        for (QQuickItem *up = item; up; up = up->parentItem())
            visible = visible && up->isVisible() && up->opacity() > 0;
        if (visible)
            out << item;
    }
    // Compares scene positions, because y() is relative to the parent and items in different
    // delegates have different parents.
    std::sort(out.begin(), out.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene({0, 0}).y() < b->mapToScene({0, 0}).y();
    });
    return out;
}

// The events go to the window, which delivers them to the item under the point, so the item must
// be on screen and uncovered. The release reports no held buttons, since the right one has just
// gone up.
void rightClick(QQuickWindow *window, QQuickItem *item)
{
    const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = window->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, at, global, Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, at, global, Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &release);
}

// The history window over a real SQLite store and a model that is ready
// over fake engines, whose finished turns the recorder stores.
class HistoryWindowTest : public ReadyAppModelTest<FakeVoiceInput> {
protected:
    HistoryWindowTest() : ReadyAppModelTest(u"Sure."_s) {}

    void SetUp() override
    {
        KOLU_REQUIRE_X_DISPLAY();
        ReadyAppModelTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // asked for here before its results are used.
        if (HasFatalFailure())
            return;
        store = HistoryStore::open(dir.filePath(u"KOLU/history.sqlite"_s));
        ASSERT_TRUE(store->isPersistent());
        // The recorder is made afresh for each finished turn and writes to the store under the
        // conversation's id. The store must therefore outlive the model's last turn.
        model->onTurnCompleted = [this](const QUuid &id, const Turn &t) { HistoryRecorder(*store).record(id, t); };

        // Eight days, one day and one hour before now: newest first, the list reads stopped,
        // hostile, cells.
        const QDateTime lastWeek = now.addDays(-8);
        store->addTurn(cells, u"How do cells divide?"_s, lastWeek,
                       turn(u"How do cells divide?"_s,
                            u"## Mitosis\nA cell copies its **DNA**, then splits:\n1. prophase\n2. metaphase\n"
                            "- the spindle pulls the copies apart\n\nThe rate is about \\(2^n\\) cells."_s,
                            u"done"_s, lastWeek));
        // The same conversation id as above, so this becomes its second turn. Its script, although
        // an empty array, is what makes the turn replayable.
        store->addTurn(cells, u"How do cells divide?"_s, lastWeek,
                       turn(u"Draw it"_s, u"Here is the drawing."_s, u"done"_s, lastWeek.addSecs(30), u"[]"_s));
        const QDateTime yesterday = now.addDays(-1);
        // HTML in the title, question and answer, and a link with a script address, must show up
        // as plain text. The length of the title also forces it past two lines.
        store->addTurn(hostile, u"<b>not bold</b> <script>alert(1)</script> and a title long enough to need "
                                "more than two lines in the narrow list of conversations"_s,
                       yesterday, turn(u"<i>hi</i>"_s, u"<img src=x onerror=alert(1)> [x](javascript:alert(1))"_s,
                                       u"done"_s, yesterday));
        // An interrupted first turn leaves the conversation without a finished answer, so it
        // cannot be continued.
        const QDateTime hourAgo = now.addSecs(-3600);
        store->addTurn(stopped, u"What is a prime?"_s, hourAgo,
                       turn(u"What is a prime?"_s, u"A prime is"_s, u"interrupted"_s, hourAgo));

        list = std::make_unique<HistoryListModel>(*store, *model, nullptr, [] { return now; });
        engine.addImportPath(u":/"_s);
        QQmlComponent component(&engine, QUrl(u"qrc:/app/kolu/ui/History/HistoryWindow.qml"_s));
        // The properties are set before the component completes, so bindings to history and shell
        // find their objects from the start. A root object that is not a window gives null and
        // fails the check below.
        window.reset(qobject_cast<QQuickWindow *>(
            component.createWithInitialProperties({{u"history"_s, QVariant::fromValue<QObject *>(list.get())},
                                                   {u"shell"_s, QVariant::fromValue<QObject *>(&shell)}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->show();
        ASSERT_TRUE(spinUntil([&] { return window->isExposed(); }));
        renderFrames(window.get());
    }

    void afterModelGone() override
    {
        // The window goes first because its bindings refer to the list.
        window.reset();
        list.reset();
    }

    // The window router shows a kept window and tells it it appeared.
    void showAsTheShellDoes()
    {
        window->show();
        // Showing the window does not call appear() by itself; the test does so in the router's
        // place. An invokable of that name must exist in the QML, or the call fails.
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "appear"));
        ASSERT_TRUE(spinUntil([&] { return window->isExposed(); }));
    }

    QList<QQuickItem *> shown(const char *name) { return shownInOrder(window->contentItem(), QString::fromLatin1(name)); }
    // The topmost visible match, or null. Null serves both to assert that something is absent and
    // to wait for a popup to open.
    QQuickItem *one(const char *name)
    {
        const auto items = shown(name);
        return items.isEmpty() ? nullptr : items.first();
    }
    QStringList rowTitles()
    {
        // Reads the delegates that are visible, not the model, so rows scrolled out and never
        // created would be missing.
        QStringList titles;
        for (QQuickItem *title : shown("historyRowTitle"))
            titles << title->property("text").toString();
        return titles;
    }
    QQuickItem *rowTitled(const QString &start)
    {
        for (QQuickItem *row : shown("historyRow")) {
            // A prefix is enough to name a row, which keeps long titles out of the tests. Null
            // when no row matches.
            if (row->property("title").toString().startsWith(start))
                return row;
        }
        return nullptr;
    }

    // Members are destroyed in reverse order: the window before the engine it came from, and the
    // list before the store it reads.
    std::unique_ptr<HistoryStore> store;
    std::unique_ptr<HistoryListModel> list;
    HistoryShell shell;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    const QUuid cells = QUuid::createUuid();
    const QUuid hostile = QUuid::createUuid();
    const QUuid stopped = QUuid::createUuid();
};

} // namespace

TEST_F(HistoryWindowTest, ListsTheStoreNewestFirstAndShowsTheNewest)
{
    EXPECT_EQ(window->title(), u"KOLU History"_s);
    EXPECT_EQ(window->minimumSize(), QSize(720, 480));
    const QStringList titles = rowTitles();
    ASSERT_EQ(titles.size(), 3);
    EXPECT_EQ(titles[0], u"What is a prime?"_s);
    EXPECT_TRUE(titles[1].startsWith(u"<b>not bold</b> <script>"_s)); // shown as written
    EXPECT_EQ(titles[2], u"How do cells divide?"_s);
    // A long title is cut after two lines.
    QQuickItem *longTitle = shown("historyRowTitle")[1];
    EXPECT_TRUE(longTitle->property("truncated").toBool());
    EXPECT_EQ(longTitle->property("lineCount").toInt(), 2);

    // The newest is selected: an interrupted turn has nothing to continue from.
    EXPECT_EQ(list->selectedID(), HistoryListModel::idText(stopped));
    EXPECT_EQ(shown("entryStopped").size(), 1);
    EXPECT_EQ(one("historyContinue"), nullptr);
    keepPicture(window.get(), u"history-window.png"_s);

    // Just the hostile title starts with this tag.
    clickItem(window.get(), rowTitled(u"<b>"_s));
    renderFrames(window.get());
    const auto answers = shown("markdownParagraph");
    ASSERT_EQ(answers.size(), 1);
    QString shownAnswer;
    // getText returns the text without formatting. The image tag surviving in it proves that it
    // was shown as characters, and the link is reduced to its label x.
    QMetaObject::invokeMethod(answers[0], "getText", Q_RETURN_ARG(QString, shownAnswer), Q_ARG(int, 0),
                              Q_ARG(int, answers[0]->property("length").toInt()));
    EXPECT_EQ(shownAnswer, u"<img src=x onerror=alert(1)> x"_s);
    keepPicture(window.get(), u"history-hostile.png"_s);
}

// A history file that could not be read is named in the window for as long
// as this run keeps saving into the new one; a healthy store shows nothing.
TEST_F(HistoryWindowTest, AHistoryKeptAsideIsNamedInTheWindow)
{
    EXPECT_EQ(one("historyStoreProblem"), nullptr);

    // A folder of its own keeps the damaged file away from the store the fixture has open.
    const QString path = dir.filePath(u"Other/history.sqlite"_s);
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"Other"_s)));
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // 1400 bytes that are not a SQLite database. Opening must still yield a store, with
    // keptAside() naming where the unreadable file went.
    damaged.write(QByteArray("not a history\n").repeated(100));
    damaged.close();
    auto keptStore = HistoryStore::open(path);
    ASSERT_TRUE(keptStore->keptAside().has_value());
    HistoryListModel keptList(*keptStore, *model, nullptr, [] { return now; });
    QQmlComponent component(&engine, QUrl(u"qrc:/app/kolu/ui/History/HistoryWindow.qml"_s));
    // Declared after the list and store it shows, so it is destroyed before them when the test
    // ends.
    std::unique_ptr<QQuickWindow> keptWindow(qobject_cast<QQuickWindow *>(
        component.createWithInitialProperties({{u"history"_s, QVariant::fromValue<QObject *>(&keptList)},
                                               {u"shell"_s, QVariant::fromValue<QObject *>(&shell)}})));
    ASSERT_TRUE(keptWindow) << component.errorString().toStdString();
    keptWindow->show();
    ASSERT_TRUE(spinUntil([&] { return keptWindow->isExposed(); }));
    renderFrames(keptWindow.get());

    const auto lines = shownInOrder(keptWindow->contentItem(), u"historyStoreProblem"_s);
    ASSERT_EQ(lines.size(), 1);
    const QString line = lines[0]->property("text").toString();
    EXPECT_EQ(line, HistoryListModel::keptAsideLine(*keptStore->keptAside()));
    EXPECT_TRUE(line.contains(*keptStore->keptAside())) << line.toStdString();
    // All of it is on screen, clear of the toolbar's button.
    EXPECT_FALSE(lines[0]->property("truncated").toBool());
    // value(0) gives null for an empty list, where an index would be out of range.
    QQuickItem *clear = shownInOrder(keptWindow->contentItem(), u"historyClear"_s).value(0);
    ASSERT_NE(clear, nullptr);
    // The right edge of the line must not pass the left edge of the button.
    EXPECT_LE(lines[0]->mapToScene({lines[0]->width(), 0}).x(), clear->mapToScene({0, 0}).x());
    keepPicture(keptWindow.get(), u"history-kept-aside.png"_s);
}

TEST_F(HistoryWindowTest, ContinuesAStoredConversationIntoThePipeline)
{
    clickItem(window.get(), rowTitled(u"How do cells"_s));
    renderFrames(window.get());
    EXPECT_EQ(list->selectedID(), HistoryListModel::idText(cells));
    EXPECT_EQ(shown("entryQuestion").size(), 2);
    keepPicture(window.get(), u"history-stored.png"_s);

    // The drawn answer can be replayed.
    clickItem(window.get(), one("entryReplay"));
    // Of the two turns just the second has a script, so exactly one replay is recorded, with that
    // turn's question.
    EXPECT_EQ(shell.replays, QStringList{u"[] / Draw it"_s});

    QQuickItem *continueButton = one("historyContinue");
    ASSERT_NE(continueButton, nullptr);
    clickItem(window.get(), continueButton);
    // The model takes over the stored id, so the next finished turn is added to this record and
    // does not open a new one.
    EXPECT_EQ(model->conversationID(), cells);
    renderFrames(window.get());
    EXPECT_NE(one("historyEmpty"), nullptr); // the fresh pipeline has no turns yet
    EXPECT_EQ(one("historyContinue"), nullptr);

    // The answer has to be in place before ask(), which starts the pipeline.
    llm->answers = {ScriptedAnswer{{u"It carries on."_s}, 0, nullptr, 0}};
    model->ask(u"And then?"_s);
    waitForIdleWithTurns(1);
    renderFrames(window.get());
    const auto questions = shown("entryQuestion");
    // The window shows the live conversation with its single new turn, while the store holds the
    // two old turns and this one. The row count stays at three because no conversation was added.
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0]->property("text").toString(), u"And then?"_s);
    // Stored in the same record.
    ASSERT_TRUE(store->conversation(cells));
    EXPECT_EQ(store->conversation(cells)->turns.size(), 3);
    EXPECT_EQ(rowTitles().size(), 3);
    keepPicture(window.get(), u"history-continued.png"_s);
}

TEST_F(HistoryWindowTest, DeletesFromTheRowMenuAndClearsAfterAsking)
{
    QQuickItem *row = rowTitled(u"What is a prime"_s);
    ASSERT_NE(row, nullptr);
    rightClick(window.get(), row);
    // The menu opens through the event loop, so its item may not be visible right after the click.
    ASSERT_TRUE(spinUntil([&] { return one("historyRowDelete") != nullptr; }));
    QQuickItem *continueItem = one("historyRowContinue");
    ASSERT_NE(continueItem, nullptr);
    EXPECT_FALSE(continueItem->isEnabled()); // nothing answered to carry on from
    keepPicture(window.get(), u"history-row-menu.png"_s);
    clickItem(window.get(), one("historyRowDelete"));

    ASSERT_TRUE(spinUntil([&] { return rowTitles().size() == 2; }));
    EXPECT_FALSE(store->conversation(stopped).has_value());
    // The newest remaining one is selected.
    EXPECT_EQ(list->selectedID(), HistoryListModel::idText(hostile));

    clickItem(window.get(), one("historyClear"));
    // Clearing waits for a confirmation; nothing is deleted until the button in the dialog is
    // clicked.
    ASSERT_TRUE(spinUntil([&] { return one("historyConfirmClearButton") != nullptr; }));
    keepPicture(window.get(), u"history-confirm-clear.png"_s);
    clickItem(window.get(), one("historyConfirmClearButton"));
    ASSERT_TRUE(spinUntil([&] { return rowTitles().isEmpty(); }));
    EXPECT_TRUE(store->conversations().isEmpty());
    renderFrames(window.get());
    EXPECT_NE(one("historyListEmpty"), nullptr);
    EXPECT_NE(one("historyEmpty"), nullptr);
    // The button stays visible with an empty list but can no longer be used.
    EXPECT_FALSE(one("historyClear")->isEnabled());
    keepPicture(window.get(), u"history-empty.png"_s);
}

TEST_F(HistoryWindowTest, ComingBackSelectsTheNewestWhenNothingIsSelected)
{
    list->setSelectedID(QString());
    window->hide();
    const QUuid later = QUuid::createUuid();
    // Dated at now, this is newer than the three seeded conversations. Adding it while the window
    // is hidden must not select it; that happens when the window appears.
    store->addTurn(later, u"Why is the sky blue?"_s, now, turn(u"Why is the sky blue?"_s, u"Light scatters."_s, u"done"_s, now));
    EXPECT_TRUE(list->selectedID().isEmpty());

    showAsTheShellDoes();
    EXPECT_EQ(list->selectedID(), HistoryListModel::idText(later));

    // A selection the user made stays when the window comes back.
    list->setSelectedID(HistoryListModel::idText(cells));
    window->hide();
    showAsTheShellDoes();
    EXPECT_EQ(list->selectedID(), HistoryListModel::idText(cells));
}

#include "HistoryWindowTest.moc"
