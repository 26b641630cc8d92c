/*
 * Checks two parts of the answer engine: the router that decides from a question's wording whether
 * a picture is wanted, and the loader behind the spoken and sketch formats. The router is driven
 * by a table of questions, the loader by small files written into a temporary folder and read
 * back. The last test reads the formats built into the library and checks how they compare and
 * hash.
 */
#include "Engines/ResponseFormat.h"
#include "Visual/VisualIntentRouter.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

TEST(KeywordVisualRouter, MatchesWholeKeywordsOnly)
{
    struct Case {
        QString question;
        bool visual;
    };
    // Case is ignored, but a keyword must stand alone: "draw." matches, while a letter, digit or
    // underscore next to it, as in "drawé", "draw2" and "draw_it", prevents a match. "show me"
    // needs its single space, so two spaces or a hyphen fail.
    const QList<Case> cases = {
        {u"Can you draw a cat?"_s, true},
        {u"SKETCH the water cycle"_s, true},
        {u"I like drawing"_s, false},
        {u"she draws, I redraw, sketches"_s, false},
        {u"show me the moon"_s, true},
        {u"Please SHOW ME"_s, true},
        {u"tell me and Show How it works"_s, true},
        {u"show  me"_s, false},
        {u"show-me"_s, false},
        {u"showme"_s, false},
        {u"visualise this"_s, true},
        {u"a Visualization of data"_s, true},
        {u"visualisation"_s, true},
        {u"VISUALIZE"_s, true},
        {u"visualizing data"_s, false},
        {u"animate it"_s, true},
        {u"an animation"_s, true},
        {u"animations and animated"_s, false},
        {u"draw_it"_s, false},
        {u"draw2"_s, false},
        {u"draw."_s, true},
        {u"(draw)"_s, true},
        {u"illustrate"_s, true},
        {u"diagram"_s, true},
        {u"diagrams and illustration"_s, false},
        {u"drawé"_s, false},
        {u""_s, false},
    };
    const KeywordVisualRouter router;
    for (const auto &c : cases)
        EXPECT_EQ(router.wantsVisual(c.question), c.visual) << c.question.toStdString();
}

TEST(ResponseFormat, ReadsTrimmedUtf8AndFallsBackToEmpty)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char *name;
        QByteArray bytes;
        QString expected;
    };
    // Only the outer white space goes; the blank line between the two lines stays. One invalid
    // byte voids the whole text, so even the readable "ok " is lost.
    const QList<Case> cases = {
        {"blank lines around text", "\n\n  Line one\n\nLine two  \n\n", u"Line one\n\nLine two"_s},
        {"only white space", " \n\t\n ", u""_s},
        {"not utf-8", "ok \xff\xfe bytes", u""_s},
        {"non-ascii text", "caf\xc3\xa9", u"café"_s},
    };
    int i = 0;
    for (const auto &c : cases) {
        const QString path = dir.filePath(QString::number(i++));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
        // Closing writes out the buffered bytes, which the loader needs because it opens the path
        // on its own.
        f.close();
        EXPECT_EQ(ResponseFormat::loadTextFile(path), c.expected) << c.name;
    }
    EXPECT_EQ(ResponseFormat::loadTextFile(dir.filePath(u"missing"_s)), u""_s);
    EXPECT_EQ(ResponseFormat::loadResource(u"no-such-resource"_s), u""_s);
}

TEST(ResponseFormat, BothFormatsComeFromTheLibrarysResources)
{
    EXPECT_EQ(ResponseFormat::spoken().id, u"spoken"_s);
    EXPECT_TRUE(ResponseFormat::spoken().instructions.contains(u"sentence"_s));
    EXPECT_FALSE(ResponseFormat::spoken().instructions.startsWith(u'\n'));
    EXPECT_EQ(ResponseFormat::sketch().id, u"sketch"_s);
    EXPECT_EQ(&ResponseFormat::spoken(), &ResponseFormat::spoken());
    const ResponseFormat a{u"spoken"_s, u"x"_s};
    const ResponseFormat b{u"spoken"_s, u"y"_s};
    EXPECT_NE(a, b);
    // Both ids are "spoken", so the hashes can differ only through the instructions.
    EXPECT_NE(qHash(a), qHash(b));
}
