/*
 * Loads the transcript view into a real window and checks what a person would see for given model
 * entries. The fixture builds engine, scene and window in that order, with the C++ model handed to
 * the scene as its required property. Each test then calls setEntries on the model, lets frames
 * render or spins until a condition holds, and finds items by object name in the visual tree.
 * Waiting matters because layout and scrolling settle over later frames, not inside setEntries.
 */
#include "UI/History/TranscriptModel.h"

#include "SetupViewTestSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

using Status = TranscriptEntry::Status;

namespace {

// The dots at the bottom stand apart from the transcript and start hidden, so they do not mix with
// the entries' own dots. Their reduceMotion is set here, so the last test does not depend on a
// system setting.
constexpr auto kScene = R"(
import QtQuick
import app.kolu.ui

Item {
    required property QtObject entries
    width: 760
    height: 460
    ThemeBackground { anchors.fill: parent }
    TranscriptView {
        objectName: "transcript"
        anchors.fill: parent
        transcript: entries
    }
    ThinkingDots {
        objectName: "stillDots"
        reduceMotion: true
        visible: false
    }
}
)";

// Every item of that name under root that a person can see.
QList<QQuickItem *> shownItems(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> out;
    // A hidden or fully transparent item ends the search for its whole subtree, since its children
    // cannot be seen either. A null root gives an empty list.
    if (!root || !root->isVisible() || root->opacity() <= 0)
        return out;
    if (root->objectName() == name)
        out << root;
    // Walks the visual children and not the QObject children, because what is drawn follows the
    // visual tree. A parent comes before its children in the result.
    const auto children = root->childItems();
    for (QQuickItem *child : children)
        out << shownItems(child, name);
    return out;
}

// The text a TextEdit shows, without its markup.
QString plainText(QQuickItem *edit)
{
    QString text;
    const int length = edit->property("length").toInt();
    // getText returns the characters without formatting, whereas the text property of a rich
    // TextEdit would return markup. If the call fails, the text stays empty.
    QMetaObject::invokeMethod(edit, "getText", Q_RETURN_ARG(QString, text), Q_ARG(int, 0), Q_ARG(int, length));
    return text;
}

TranscriptEntry entry(const QString &question, const QString &answer, Status status,
                      std::optional<QString> script = std::nullopt)
{
    return {QUuid::createUuid(), question, answer, status, std::move(script)};
}

class TranscriptViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without an X display the tests are skipped, unless KOLU_REQUIRE_DISPLAY is set. Then
        // they fail, so a run that is meant to have a display cannot pass by skipping.
        if (!onXDisplay()) {
            ASSERT_FALSE(qEnvironmentVariableIsSet("KOLU_REQUIRE_DISPLAY")) << "not on X11";
            GTEST_SKIP() << "needs an X display (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        }
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(u":/"_s);
        QQmlComponent component(engine.get());
        component.setData(kScene, QUrl(u"qrc:/tests/TranscriptScene.qml"_s));
        // The required property must be given at creation, or the scene is not created. A failed
        // creation leaves a null scene, and the assertion below prints the component's errors.
        scene.reset(qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{u"entries"_s, QVariant::fromValue<QObject *>(&model)}})));
        ASSERT_TRUE(scene) << component.errorString().toStdString();
        window = std::make_unique<QQuickWindow>();
        // Sets the visual parent only; the scene is still owned by its unique_ptr.
        scene->setParentItem(window->contentItem());
        window->resize(760, 460);
        window->show();
        // Nothing is rendered before the window is exposed, so the tests must not start earlier.
        ASSERT_TRUE(spinUntil([&] { return window->isExposed(); }));
        list = shownItem(scene.get(), u"transcript"_s);
        ASSERT_NE(list, nullptr);
    }

    void TearDown() override
    {
        // The scene goes first, while the window it is drawn in and the engine it runs on still
        // exist. The engine goes last.
        scene.reset();
        window.reset();
        engine.reset();
    }

    QList<QQuickItem *> shown(const char *name) { return shownItems(scene.get(), QString::fromLatin1(name)); }
    bool atEnd() { return list->property("atYEnd").toBool(); }
    bool atBeginning() { return list->property("atYBeginning").toBool(); }

    // A plain member, so it is still alive when TearDown destroys the scene that reads from it.
    TranscriptModel model;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickItem> scene;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *list = nullptr;
};

} // namespace

TEST_F(TranscriptViewTest, EachEntryShowsWhatItsTurnReached)
{
    // One entry for each status, so each count of 1 below also shows that the other three entries
    // lack that element. The third entry's script is empty but present, which is enough for a
    // replay button.
    model.setEntries(QUuid::createUuid(),
                     {entry(u"Why is the sky blue?"_s, QString(), Status::Failed),
                      entry(u"And the sunset?"_s, u"Because the light"_s, Status::Interrupted),
                      entry(u"<b>Show</b> me a cell"_s,
                            u"# Parts\n7. The **nucleus** holds `DNA`\n- membrane\n\n"
                            "<script>alert(1)</script> and [x](javascript:alert(1))\n```\nlet $a = 1;\n```"_s,
                            Status::Done, QString()),
                      entry(u"Still thinking?"_s, QString(), Status::Streaming, u"script"_s)});
    renderFrames(window.get());

    const auto failures = shown("entryFailure");
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0]->property("text").toString(), u"KOLU could not finish that answer. Try asking again."_s);
    EXPECT_EQ(shown("entryStopped").size(), 1);
    EXPECT_EQ(shown("entryDots").size(), 1);
    // The drawn answer has a replay button; the streaming one not yet.
    EXPECT_EQ(shown("entryReplay").size(), 1);

    // Questions are plain text, markup and all.
    QStringList questions;
    for (QQuickItem *q : shown("entryQuestion"))
        questions << plainText(q);
    EXPECT_TRUE(questions.contains(u"<b>Show</b> me a cell"_s)) << questions.join(u'|').toStdString();

    const auto headings = shown("markdownHeading");
    ASSERT_EQ(headings.size(), 1);
    EXPECT_EQ(plainText(headings[0]), u"Parts"_s);
    QStringList markers;
    for (QQuickItem *m : shown("markdownMarker"))
        markers << m->property("text").toString();
    // The numbered item keeps its own number 7 and does not restart at 1, and the dash becomes a
    // bullet.
    EXPECT_EQ(markers, (QStringList{u"7."_s, u"\u2022"_s}));
    const auto items = shown("markdownItem");
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(plainText(items[0]), u"The nucleus holds DNA"_s);

    QStringList paragraphs;
    for (QQuickItem *p : shown("markdownParagraph"))
        paragraphs << plainText(p);
    // HTML in an answer is shown as literal characters, and the javascript link is reduced to its
    // label "x".
    EXPECT_TRUE(paragraphs.contains(u"<script>alert(1)</script> and x"_s)) << paragraphs.join(u'|').toStdString();
    EXPECT_TRUE(paragraphs.contains(u"Because the light"_s)) << paragraphs.join(u'|').toStdString();
    const auto code = shown("markdownCode");
    ASSERT_EQ(code.size(), 1);
    EXPECT_EQ(code[0]->property("text").toString(), u"let a = 1;"_s);

    keepPicture(window.get(), u"transcript-entries.png"_s);
}

TEST_F(TranscriptViewTest, FollowsTheGrowingAnswerAndOpensAConversationAtItsTop)
{
    QList<TranscriptEntry> entries;
    // Eight entries must be taller than the 460-high view. If they fitted, the list would be at
    // its beginning and its end at once, and the checks on position would mean nothing.
    for (int i = 0; i < 8; ++i)
        entries << entry(u"Question %1"_s.arg(i), u"A long answer that takes some room.\n\nAnd a second paragraph."_s,
                         Status::Done);
    const QUuid conversation = QUuid::createUuid();
    model.setEntries(conversation, entries);
    renderFrames(window.get());
    EXPECT_TRUE(atBeginning());
    EXPECT_FALSE(atEnd());

    entries << entry(u"Newest?"_s, QString(), Status::Streaming);
    model.setEntries(conversation, entries);
    ASSERT_TRUE(spinUntil([&] { return atEnd(); })) << "a new entry brings the end into view";

    QString answer;
    for (int piece = 0; piece < 12; ++piece) {
        answer += u"More and more of the answer arrives, line after line.\n\n"_s;
        // The last entry keeps its id, so each piece is an update in place. The view has to reach
        // the end again after every one of the twelve, not just after the last.
        entries.last().answer = answer;
        model.setEntries(conversation, entries);
        ASSERT_TRUE(spinUntil([&] { return atEnd(); })) << "piece " << piece;
    }
    EXPECT_TRUE(shown("entryDots").isEmpty());
    // Still at the end once every row has its final height.
    keepPicture(window.get(), u"transcript-following.png"_s);
    EXPECT_TRUE(atEnd());
    // The lowest text drawn is the newest paragraph, just above the bottom margin.
    qreal lowest = -1e9;
    // Mapped into the list's own coordinates, where 0 is the top of the view and its height is the
    // bottom. With a height of 460, the lowest paragraph must end above 400 and no lower than 460.
    for (QQuickItem *paragraph : shown("markdownParagraph"))
        lowest = std::max(lowest, paragraph->mapToItem(list, QPointF(0, paragraph->height())).y());
    EXPECT_LE(lowest, list->height());
    EXPECT_GT(lowest, list->height() - 60);

    // A turn taken out of the middle does not send the column back to its top.
    entries.removeAt(2);
    model.setEntries(conversation, entries);
    renderFrames(window.get());
    ASSERT_TRUE(spinUntil([&] { return atEnd(); }));
    EXPECT_FALSE(atBeginning());
    // The lowest question drawn is the newest (delegates are not in drawing order).
    QString lowestQuestion;
    qreal lowestY = -1e9;
    for (QQuickItem *question : shown("entryQuestion")) {
        const qreal y = question->mapToItem(list, QPointF(0, 0)).y();
        if (y > lowestY) {
            lowestY = y;
            lowestQuestion = question->property("text").toString();
        }
    }
    EXPECT_EQ(lowestQuestion, u"Newest?"_s);

    // The same entries under a new conversation id: the view, at its end until now, must go back
    // to the top.
    model.setEntries(QUuid::createUuid(), entries);
    ASSERT_TRUE(spinUntil([&] { return atBeginning(); }));
}

TEST_F(TranscriptViewTest, DotsStandStillWhenMotionIsReduced)
{
    // Looked up through the object tree, because the dots are still hidden and shown() would leave
    // them out.
    QQuickItem *dots = scene->findChild<QQuickItem *>(u"stillDots"_s);
    ASSERT_NE(dots, nullptr);
    dots->setVisible(true);
    renderFrames(window.get());
    int circles = 0;
    for (QQuickItem *child : dots->childItems()) {
        // Counts the children that are 6 wide as circles; other child items are passed over.
        if (child->width() == 6) {
            ++circles;
            EXPECT_DOUBLE_EQ(child->opacity(), 0.6);
        }
    }
    EXPECT_EQ(circles, 3);
    // Still zero after frames have been rendered, so no animation has moved it.
    EXPECT_EQ(dots->property("phase").toDouble(), 0.0);
}
