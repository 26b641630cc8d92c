/*
 * Drives StrokeScriptParser with script text and checks what comes out: the finished script, the
 * line counts and the events. Text goes in through append() in pieces of whatever size, a command
 * takes effect once its line is complete, and finish() handles a last line without a break. Parser
 * state builds up over a run, so ids, the current beat, label placement and the point budget all
 * depend on the lines before. The last tests feed very large and very long lines to show that the
 * cost and the number of points stay bounded.
 */
#include "Sketch/SVGPathParser.h"
#include "Sketch/StrokeScriptParser.h"
#include "SketchTestSupport.h"

#include "CpuTimer.h"

#include <gtest/gtest.h>

#include <random>

using namespace kolu;
using namespace Qt::StringLiterals;
using kolu::test::feed;
using kolu::test::Parsed;

namespace {

// Lines are the non-blank ones apart from code fences. Whatever is neither a command nor rejected
// was taken as prose, so (14, 10, 2) means two lines of prose.
StrokeParseStats statsOf(int lines, int commands, int rejected)
{
    return {lines, commands, rejected};
}

// The reference points into run. A caller that passes a temporary must copy the stroke or finish
// with it in the same expression. Throwing makes a wrong element kind fail the test instead of
// dereferencing null.
const Stroke &strokeAt(const Parsed &run, qsizetype i)
{
    const Stroke *s = run.script.elements.at(i).stroke();
    if (!s)
        throw std::runtime_error("not a stroke");
    return *s;
}

const StrokeLabel &labelAt(const Parsed &run, qsizetype i)
{
    const StrokeLabel *l = run.script.elements.at(i).label();
    if (!l)
        throw std::runtime_error("not a label");
    return *l;
}

QStringList idsOf(const StrokeScript &script)
{
    QStringList ids;
    // An element holds either a stroke or a label, so label() can be dereferenced when stroke() is
    // null.
    for (const SketchElement &e : script.elements)
        ids << (e.stroke() ? e.stroke()->id : e.label()->id);
    return ids;
}

// A script with every command, every line break, list markers, fences, prose,
// refused lines and characters outside the BMP.
const QString &mixedScript()
{
    static const QString text = u"Here is a sketch:\r\n"
                                "```stroke\r\n"
                                "DRAW base grey w=1 : line 0 90 160 90\n"
                                "1. SAY First we draw the sun \U0001F31E.\r"
                                "DRAW sun yellow fill : circle 80 40 15\u2028"
                                "- LABEL sun the sun\u2029"
                                "**SAY** \u201CThen the rays.\u201D\x0B"
                                "DRAW ray amber arrow M80 20 L80 5 M95 40 L110 40\x0C"
                                "DRAW ray amber w=2 : path3d 60 40 0 50 40 5 40 40 0\u0085"
                                "TEXT 10 10 red hot \u00E9t\u00E9\r\n"
                                "ERASE everything\n"
                                "LABEL ray rays\n"
                                "LABEL nothing here\n"
                                "> say   'And that is all.'\n"
                                "```\n"
                                "Thanks!"_s;
    return text;
}

} // namespace

TEST(StrokeScriptParser, ChunkBoundariesDoNotMatter)
{
    const QString &text = mixedScript();
    const Parsed whole = feed(text);
    // Two of the LABEL lines succeed and add a leader and a text each. With four DRAW lines and
    // one TEXT that makes 4 + 1 + 2 × 2 = 9 elements. ERASE and the label for the unknown part
    // "nothing" are the two rejected lines.
    ASSERT_EQ(whole.script.beats.size(), 3);
    ASSERT_EQ(whole.script.elements.size(), 9);
    EXPECT_EQ(whole.stats, statsOf(14, 10, 2));

    QStringList perLine;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Cutting after CR as well as LF puts the LF of a CR LF pair in a chunk of its own. The
        // parser must not see an extra line there. The other breaks stay inside their chunks.
        if (text[i] == u'\n' || text[i] == u'\r' || text[i] == u'\u2028') {
            perLine << text.mid(start, i + 1 - start);
            start = i + 1;
        }
    }
    perLine << text.mid(start);
    QStringList perUnit; // splits surrogate pairs and CR LF pairs too
    for (const QChar c : text)
        perUnit << QString(c);

    // The fixed seed keeps a failure repeatable.
    std::mt19937 random(7);
    QStringList randomChunks;
    for (qsizetype i = 0; i < text.size();) {
        // Zero is allowed on purpose, so empty chunks are fed too. A length past the end is
        // harmless because mid() stops at the end of the text.
        const qsizetype n = std::uniform_int_distribution<qsizetype>(0, 9)(random);
        randomChunks << text.mid(i, n);
        i += n;
    }

    for (const QStringList &chunks : {perLine, perUnit, randomChunks}) {
        const Parsed run = feed(chunks);
        EXPECT_EQ(run.script, whole.script);
        EXPECT_EQ(run.stats, whole.stats);
        // Comparing events as well shows that the order and the indices do not depend on the
        // chunking, which the final script alone would not prove.
        EXPECT_EQ(run.events, whole.events);
    }
    EXPECT_EQ(StrokeScriptParser::parse(text), whole.script);
}

TEST(StrokeScriptParser, EventsArriveWithTheLineThatCompletesThem)
{
    StrokeScriptParser parser;
    // Without a line break nothing can be decided yet, so the text is only held back. The next
    // chunk completes the SAY line and leaves "DR" waiting.
    EXPECT_TRUE(parser.append(u"SA"_s).isEmpty());
    const auto second = parser.append(u"Y Hello.\nDR"_s);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second.first(), StrokeScriptEvent::beat({0, u"Hello."_s}));
    // This line has no break at all; only finish() turns it into an element. It belongs to beat 0
    // because the SAY line came before it.
    EXPECT_TRUE(parser.append(u"AW c : circle 80 50 10"_s).isEmpty());
    const auto last = parser.finish();
    ASSERT_EQ(last.size(), 1);
    ASSERT_TRUE(last.first().asElement());
    EXPECT_EQ(last.first().asElement()->index, 0);
    EXPECT_EQ(last.first().asElement()->element.beat, 0);
    EXPECT_EQ(parser.script().elements.first().stroke()->id, u"c"_s);
    EXPECT_TRUE(parser.finish().isEmpty()); // the buffer is empty now
}

TEST(StrokeScriptParser, CountsAcceptedRejectedAndIgnoredLines)
{
    struct Case {
        QString line;
        StrokeParseStats stats;
    };
    // Known commands match in any letter case. An unknown first word is refused when it is all
    // capitals, like ERASE or SAYS, but "Erase" and "Says" are prose. SAY is refused when the
    // guard leaves nothing to speak. Widths and extrusion depths must be finite and above zero,
    // and z=1e999 fails because it overflows. Stray words and "===" are ignored, yet "w==2"
    // refuses the whole line. Emphasis marks are stripped before counting, so "**" is a blank
    // line.
    const Case cases[] = {
        // accepted
        {u"SAY Hello there."_s, statsOf(1, 1, 0)},
        {u"say  Hello there."_s, statsOf(1, 1, 0)},
        {u"1. SAY Hello."_s, statsOf(1, 1, 0)},
        {u"2) SAY Hello."_s, statsOf(1, 1, 0)},
        {u"- SAY Hello."_s, statsOf(1, 1, 0)},
        {u"* SAY Hello."_s, statsOf(1, 1, 0)},
        {u"\u2022 SAY Hello."_s, statsOf(1, 1, 0)},
        {u"> SAY Hello."_s, statsOf(1, 1, 0)},
        {u"**SAY** Hello."_s, statsOf(1, 1, 0)},
        {u"`SAY Hello.`"_s, statsOf(1, 1, 0)},
        {u"\t\u3000SAY Hello. \u00A0"_s, statsOf(1, 1, 0)},
        {u"DRAW a : circle 80 50 20"_s, statsOf(1, 1, 0)},
        {u"Draw a red w=2 circle 80 50 20"_s, statsOf(1, 1, 0)},
        {u"DRAW a size=3 : line 0 0 10 10"_s, statsOf(1, 1, 0)},
        {u"DRAW a === : line 0 0 10 10"_s, statsOf(1, 1, 0)},
        {u"TEXT 10 20 words here"_s, statsOf(1, 1, 0)},
        {u"TEXT -1e1 0x10 hex"_s, statsOf(1, 1, 0)},
        // refused
        {u"SAY"_s, statsOf(1, 0, 1)},
        {u"SAY What is this?"_s, statsOf(1, 0, 1)},
        {u"SAY x = 3."_s, statsOf(1, 0, 1)},
        {u"ERASE all"_s, statsOf(1, 0, 1)},
        {u"CIRCLE 80 50 20"_s, statsOf(1, 0, 1)},
        {u"__ hidden"_s, statsOf(1, 0, 1)},
        {u"DRAW a red w=2 M 10 10"_s, statsOf(1, 0, 1)},
        {u"DRAW a w=0 : line 0 0 10 10"_s, statsOf(1, 0, 1)},
        {u"DRAW a w=-1 : line 0 0 10 10"_s, statsOf(1, 0, 1)},
        {u"DRAW a w=abc : line 0 0 10 10"_s, statsOf(1, 0, 1)},
        {u"DRAW a w=inf : line 0 0 10 10"_s, statsOf(1, 0, 1)},
        {u"DRAW a w=nan : line 0 0 10 10"_s, statsOf(1, 0, 1)},
        {u"DRAW a z=1e999 : line 0 0 10 10"_s, statsOf(1, 0, 1)},
        {u"DRAW a extrude=0 : line 0 0 10 10"_s, statsOf(1, 0, 1)},
        {u"DRAW a color=red : line 0 0 10 10"_s, statsOf(1, 0, 1)},
        {u"DRAW a w==2 : line 0 0 10 10"_s, statsOf(1, 0, 1)},
        {u"DRAW x=1 : line 0 0 1 1"_s, statsOf(1, 0, 1)},
        {u"DRAW circle 80 50 10"_s, statsOf(1, 0, 1)},
        {u"DRAW : circle 80 50 10"_s, statsOf(1, 0, 1)},
        {u"DRAW a"_s, statsOf(1, 0, 1)},
        {u"DRAW a : circle 80 50"_s, statsOf(1, 0, 1)},
        {u"TEXT 10 20"_s, statsOf(1, 0, 1)},
        {u"TEXT 10 twenty word"_s, statsOf(1, 0, 1)},
        {u"TEXT 10 20, word"_s, statsOf(1, 0, 1)},
        {u"LABEL nucleus the core"_s, statsOf(1, 0, 1)},
        // prose
        {u"SAY: Hello"_s, statsOf(1, 0, 0)},
        {u"Erase all, I think so."_s, statsOf(1, 0, 0)},
        {u"Here is a sketch:"_s, statsOf(1, 0, 0)},
        {u"A"_s, statsOf(1, 0, 0)},
        {u"42 is the answer"_s, statsOf(1, 0, 0)},
        {u"SAYS hello"_s, statsOf(1, 0, 1)},
        {u"Says hello"_s, statsOf(1, 0, 0)},
        {u"- "_s, statsOf(1, 0, 0)}, // a marker needs white space after it
        // dropped without counting
        {u""_s, statsOf(0, 0, 0)},
        {u" \t "_s, statsOf(0, 0, 0)},
        {u"```"_s, statsOf(0, 0, 0)},
        {u"```stroke"_s, statsOf(0, 0, 0)},
        {u"**"_s, statsOf(0, 0, 0)},
        {u"``"_s, statsOf(0, 0, 0)},
    };
    // Each line gets a new parser, so LABEL has no drawing to refer to here and is refused.
    for (const Case &c : cases)
        EXPECT_EQ(feed(c.line).stats, c.stats) << c.line.toStdString();
}

TEST(StrokeScriptParser, SayNarratesTheCleanedSentence)
{
    struct Case {
        QString line;
        QString narration;
    };
    // Quotes are removed only as a pair, hence the lone one stays. What remains goes through the
    // sentence guard, which explains the spoken formula and the missing question.
    const Case cases[] = {
        {u"SAY \"Quoted words.\""_s, u"Quoted words."_s},
        {u"SAY 'Single quoted.'"_s, u"Single quoted."_s},
        {u"SAY \u201CCurly quoted.\u201D"_s, u"Curly quoted."_s},
        {u"SAY \"Half quoted."_s, u"\"Half quoted."_s},
        {u"SAY Plants need CO2 to grow."_s, u"Plants need carbon dioxide to grow."_s},
        {u"SAY Is it big? It is small."_s, u"It is small."_s},
    };
    for (const Case &c : cases) {
        const Parsed run = feed(c.line);
        ASSERT_EQ(run.script.beats.size(), 1) << c.line.toStdString();
        EXPECT_EQ(run.script.beats.first().narration, c.narration) << c.line.toStdString();
    }
}

TEST(StrokeScriptParser, DrawOptionsAndTheirOrder)
{
    struct Case {
        QString options;
        StrokeColor color;
        double width;
        StrokeSolid solid;
        bool arrow, dashed, fill;
        double z;
    };
    const auto none = StrokeSolid::none();
    // When options conflict the last one wins, and that includes lathe against extrude. "=w=3"
    // still sets the width, while "w=" and "=4" lack a value or a name and are ignored like the
    // unknown words "big" and "bold". Numbers may be hexadecimal: 0x1p1 is 2. Unlike a width, z
    // may be negative.
    const Case cases[] = {
        {u""_s, StrokeColor::Ink, 1.5, none, false, false, false, 0},
        {u"lathe extrude=4"_s, StrokeColor::Ink, 1.5, StrokeSolid::extrude(4), false, false, false, 0},
        {u"extrude=4 lathe"_s, StrokeColor::Ink, 1.5, StrokeSolid::lathe(), false, false, false, 0},
        {u"red blue"_s, StrokeColor::Blue, 1.5, none, false, false, false, 0},
        {u"GRAY"_s, StrokeColor::Grey, 1.5, none, false, false, false, 0},
        {u"purple"_s, StrokeColor::Violet, 1.5, none, false, false, false, 0},
        {u"Black"_s, StrokeColor::Ink, 1.5, none, false, false, false, 0},
        {u"w=2 width=3"_s, StrokeColor::Ink, 3, none, false, false, false, 0},
        {u"WIDTH=0x1p1"_s, StrokeColor::Ink, 2, none, false, false, false, 0},
        {u"=w=3"_s, StrokeColor::Ink, 3, none, false, false, false, 0},
        {u"w= =4"_s, StrokeColor::Ink, 1.5, none, false, false, false, 0},
        {u"ARROW Dashed filled"_s, StrokeColor::Ink, 1.5, none, true, true, true, 0},
        {u"fill z=-6 z=2.5"_s, StrokeColor::Ink, 1.5, none, false, false, true, 2.5},
        {u"big bold =="_s, StrokeColor::Ink, 1.5, none, false, false, false, 0},
    };
    for (const Case &c : cases) {
        // The line itself lies at z = 0, so the z of its first point is exactly the z option.
        const Parsed run = feed(u"DRAW s "_s + c.options + u" : line 0 0 10 10"_s);
        ASSERT_EQ(run.script.elements.size(), 1) << c.options.toStdString();
        const Stroke &s = strokeAt(run, 0);
        EXPECT_EQ(s.color, c.color) << c.options.toStdString();
        EXPECT_EQ(s.width, c.width) << c.options.toStdString();
        EXPECT_EQ(s.solid, c.solid) << c.options.toStdString();
        EXPECT_EQ(s.arrow, c.arrow) << c.options.toStdString();
        EXPECT_EQ(s.dashed, c.dashed) << c.options.toStdString();
        EXPECT_EQ(s.fill, c.fill) << c.options.toStdString();
        EXPECT_EQ(s.paths.first().points.first().z, c.z) << c.options.toStdString();
    }
}

TEST(StrokeScriptParser, GeometryWithOrWithoutAColon)
{
    const Stroke colon = strokeAt(feed(u"DRAW a red w=2 : circle 80 50 20"_s), 0);
    // Without a colon the geometry starts at the first shape word, and the words before it are
    // still read as options.
    const Stroke bare = strokeAt(feed(u"DRAW a red w=2 circle 80 50 20"_s), 0);
    EXPECT_EQ(colon, bare);
    EXPECT_EQ(colon.color, StrokeColor::Red);
    // The point count follows the radius: 33 here for radius 20, 577 for the radius of 9999 in the
    // budget test.
    EXPECT_EQ(colon.paths.first().points.size(), 33);

    const Stroke path = strokeAt(feed(u"DRAW a red w=2 M10 10 L20 20"_s), 0);
    EXPECT_EQ(path.paths, (QList<StrokePath>{{{{10, 10, 0}, {20, 20, 0}}, false}}));
    // A path can also start without a colon when its first letter is joined to the number, which
    // may begin with a minus sign or a dot.
    EXPECT_EQ(strokeAt(feed(u"DRAW a m-5 5 l 10 0"_s), 0).paths.first().points.first(), (Vec3{-5, 5, 0}));
    EXPECT_EQ(strokeAt(feed(u"DRAW a m.5 5 l 10 0"_s), 0).paths.first().points.first(), (Vec3{0.5, 5, 0}));
    // The colon form wins even when a shape word comes first.
    EXPECT_EQ(feed(u"DRAW a circle 1 2 3 : line 0 0 1 1"_s).stats, statsOf(1, 1, 0));
    // Two points prove that the line was drawn. The words "circle 1 2 3" before the colon were
    // passed over as unknown options.
    EXPECT_EQ(strokeAt(feed(u"DRAW a circle 1 2 3 : line 0 0 1 1"_s), 0).paths.first().points.size(), 2);
    // z offsets every point of the geometry.
    const Stroke deep = strokeAt(feed(u"DRAW a z=3 : path3d 0 0 1 5 5 2"_s), 0);
    // The option is added to the z given in the path: 1 + 3 = 4 and 2 + 3 = 5.
    EXPECT_EQ(deep.paths.first().points, (QList<Vec3>{{0, 0, 4}, {5, 5, 5}}));
}

TEST(StrokeScriptParser, IdsAreUniqueAcrossStrokesAndLabels)
{
    // A repeated name gets the lowest free number from 2 up. The second "a" cannot be a2, which is
    // taken, so it becomes a3 and the next a4. Texts count from text1 in the same pool of ids:
    // DRAW took text1 and later text4, so the TEXT lines get 2, 3, 5 and 6.
    const Parsed run = feed(u"DRAW a2 : line 0 0 1 1\n"
                         "DRAW a : line 0 0 2 2\n"
                         "DRAW a : line 0 0 3 3\n"
                         "DRAW a : line 0 0 4 4\n"
                         "DRAW text1 : line 5 5 6 6\n"
                         "TEXT 10 20 first\n"
                         "TEXT 10 30 second\n"
                         "DRAW text4 : line 7 7 8 8\n"
                         "TEXT 10 40 third\n"
                         "TEXT 10 50 fourth"_s);
    EXPECT_EQ(idsOf(run.script), (QStringList{u"a2"_s, u"a"_s, u"a3"_s, u"a4"_s, u"text1"_s, u"text2"_s,
                                              u"text3"_s, u"text4"_s, u"text5"_s, u"text6"_s}));
}

TEST(StrokeScriptParser, TextLabels)
{
    struct Case {
        QString line;
        QString text;
        StrokeColor color;
    };
    // A leading colour word sets the colour only if more words follow; alone it is the text.
    // Further back it is part of the text. Runs of blanks shrink to one.
    const Case cases[] = {
        {u"TEXT 10 20 red"_s, u"red"_s, StrokeColor::Ink},
        {u"TEXT 10 20 red hot"_s, u"hot"_s, StrokeColor::Red},
        {u"TEXT 10 20 Gray  matter   here"_s, u"matter here"_s, StrokeColor::Grey},
        {u"TEXT 10 20 big red"_s, u"big red"_s, StrokeColor::Ink},
    };
    for (const Case &c : cases) {
        const Parsed run = feed(c.line);
        ASSERT_EQ(run.script.elements.size(), 1) << c.line.toStdString();
        const StrokeLabel &label = labelAt(run, 0);
        EXPECT_EQ(label.text, c.text) << c.line.toStdString();
        EXPECT_EQ(label.color, c.color) << c.line.toStdString();
        EXPECT_EQ(label.position, (Vec3{10, 20, 0}));
        EXPECT_EQ(label.id, u"text1"_s);
    }
}

TEST(StrokeScriptParser, LabelsFindTheirPartAndAvoidEarlierText)
{
    // Three LABEL lines fail: the first comes before its drawing, "Nucleus" differs in case, and
    // one has no words. Each of the two that succeed adds a leader and then its text, so elements
    // 1 and 2 belong together, as do 3 and 4.
    const Parsed run = feed(u"LABEL nucleus the core\n"
                         "DRAW nucleus red : circle 80 50 5\n"
                         "LABEL nucleus the core\n"
                         "LABEL Nucleus wrong case\n"
                         "LABEL nucleus\n"
                         "LABEL nucleus blue core again"_s);
    EXPECT_EQ(run.stats, statsOf(6, 3, 3));
    ASSERT_EQ(run.script.elements.size(), 5);
    // Right of the drawing, level with the rightmost point, with a leader of 2.
    const Stroke &leader = strokeAt(run, 1);
    EXPECT_EQ(leader.id, u"leader"_s);
    EXPECT_EQ(leader.color, StrokeColor::Grey);
    EXPECT_EQ(leader.width, 0.45);
    // The circle reaches x = 80 + 5 = 85. The leader runs 2 further to 87, and the text starts 1
    // beyond that, at 88.
    EXPECT_EQ(leader.paths, (QList<StrokePath>{{{{85, 50, 0}, {87, 50, 0}}, false}}));
    const StrokeLabel &first = labelAt(run, 2);
    EXPECT_EQ(first.id, u"text1"_s);
    EXPECT_EQ(first.position, (Vec3{88, 50, 0}));
    EXPECT_EQ(first.text, u"the core"_s);
    // The second label cannot share the first one's line: it goes left of the drawing.
    const StrokeLabel &second = labelAt(run, 4);
    EXPECT_EQ(second.color, StrokeColor::Blue);
    EXPECT_EQ(second.text, u"core again"_s);
    // The position is the left edge of the text. From the leftmost point at 75, take 2 for the
    // leader, 1 for the gap and 10 characters at 2.05 each: 75 - 3 - 20.5 = 51.5.
    EXPECT_EQ(second.position, (Vec3{75 - 3 - 10 * 2.05, 50, 0}));
    EXPECT_EQ(strokeAt(run, 3).id, u"leader2"_s);
    EXPECT_EQ(strokeAt(run, 3).paths.first().points, (QList<Vec3>{{75, 50, 0}, {73, 50, 0}}));
    // Two events of one LABEL line count as one command.
    EXPECT_EQ(run.events.size(), 5);
}

TEST(StrokeScriptParser, LabelRefersToTheLatestStrokeOfAName)
{
    // The second stroke has the id a2 but was drawn under the name "a", so both spellings must
    // lead to it.
    const Parsed run = feed(u"DRAW a : line 0 10 10 10\n"
                         "DRAW a : line 140 90 150 90\n"
                         "LABEL a2 second\n"
                         "LABEL a also second"_s);
    // Both labels sit by the second stroke, near y = 90, not the first one at y = 10.
    QList<StrokeLabel> labels;
    for (const SketchElement &e : run.script.elements) {
        if (e.label())
            labels << *e.label();
    }
    ASSERT_EQ(labels.size(), 2);
    // The tolerance leaves room for the second label to be moved off the first.
    for (const StrokeLabel &label : labels)
        EXPECT_LT(std::abs(label.position.y - 90), 10) << label.text.toStdString();

    // A leader is not a part: it cannot be labelled.
    EXPECT_EQ(feed(u"DRAW a : line 0 10 10 10\nLABEL a x\nLABEL leader y"_s).stats, statsOf(3, 2, 1));
}

TEST(StrokeScriptParser, ElementsBelongToTheLastBeat)
{
    // The refused question opens no beat, so "Two." gets index 1 and not 2. An element drawn
    // before any SAY has no beat rather than beat 0.
    const Parsed run = feed(u"DRAW early : line 0 0 1 1\n"
                         "SAY One.\n"
                         "TEXT 1 1 x y\n"
                         "SAY What?\n"
                         "SAY Two.\n"
                         "DRAW late : line 0 0 1 1"_s);
    ASSERT_EQ(run.script.elements.size(), 3);
    EXPECT_EQ(run.script.elements[0].beat, std::nullopt);
    EXPECT_EQ(run.script.elements[1].beat, 0);
    EXPECT_EQ(run.script.elements[2].beat, 1);
    EXPECT_EQ(run.script.beats, (QList<SketchBeat>{{0, u"One."_s}, {1, u"Two."_s}}));
    EXPECT_EQ(run.script.narration(), u"One. Two."_s);
}

TEST(StrokeScriptParser, ScriptPointBudgetRefusesFurtherDrawing)
{
    // Each circle of radius 9999 has 577 points.
    QString text;
    // Integer division gives the number of whole circles within the budget. The next five are
    // refused, but a refused line uses up nothing, so the two-point line at the end still fits and
    // brings the commands to fits + 1.
    const int fits = int(StrokeScriptParser::maxScriptPoints / 577);
    for (int i = 0; i < fits + 5; ++i)
        text += u"DRAW c : circle 0 0 9999\n"_s;
    text += u"DRAW small : line 0 0 1 1\n"_s;
    const Parsed run = feed(text);
    EXPECT_EQ(run.stats, statsOf(fits + 6, fits + 1, 5));
    qsizetype points = 0;
    // Only DRAW lines were fed, so stroke() is not null for these elements.
    for (const SketchElement &e : run.script.elements)
        points += e.stroke()->paths.first().points.size();
    EXPECT_LE(points, StrokeScriptParser::maxScriptPoints);
}

// Outside input: no single line may cost more than a moment. The bound here
// is loose for sanitizer builds; what it catches is work that grows with the
// numbers or the length of a line.
TEST(StrokeScriptParser, HostileLinesAreCheap)
{
    const auto repeated = [](const QString &piece, int times) {
        QString out;
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    // A number of 100000 digits is far beyond the range of a double, and reading it is itself part
    // of the work being bounded.
    const QString big(100000, u'9');
    // The lines fall into groups: huge radii that could ask for endless points, very long geometry
    // and option lists, long narration with many blanks, dashes or sentences, long labels, and
    // lines made of nothing but list markers or emphasis marks, which tempt a parser to strip one
    // and start over.
    const QStringList hostile = {
        u"DRAW a : circle 80 50 1e17"_s,
        u"DRAW a : circle 80 50 1e308"_s,
        u"DRAW a : ellipse 0 0 1e300 1e-300"_s,
        u"DRAW a : circle 80 50 "_s + big,
        u"DRAW a w="_s + big + u" : line 0 0 1 1"_s,
        u"DRAW a : M0 0 A 1e300 1 0 1 1 5 5"_s,
        u"DRAW a : M0 0 "_s + repeated(u"c9000 9000 -9000 9000 0 0 "_s, 4000),
        u"DRAW a : M0 0 "_s + repeated(u"L1 1 "_s, 20000),
        u"DRAW a : M0 0 "_s + repeated(u"Q 5 5 10 0 T 20 0 "_s, 5000),
        u"DRAW a : path3d "_s + repeated(u"1 2 3 "_s, 30000),
        u"DRAW a : poly "_s + repeated(u"1 2 "_s, 40000),
        u"DRAW "_s + repeated(u"opt "_s, 25000) + u"circle 1 1 1"_s,
        u"SAY "_s + repeated(u"word "_s, 20000) + u"end."_s,
        u"SAY "_s + repeated(u"a - "_s, 20000),
        u"SAY "_s + QString(100000, u' ') + u"- x."_s,
        u"SAY "_s + repeated(u"Hi. "_s, 25000),
        u"TEXT 1 1 "_s + repeated(u"x "_s, 50000),
        u"TEXT "_s + big + u" 1 word"_s,
        u"LABEL base "_s + repeated(u"y"_s, 100000),
        u"LABEL base "_s + repeated(u"word "_s, 20000),
        repeated(u"x"_s, 100000),
        repeated(u"1. "_s, 30000),
        repeated(u"*"_s, 100000),
    };
    // One parser takes all the lines, so the LABEL lines among them are placed against a script
    // that is already crowded.
    StrokeScriptParser parser;
    // A drawing near the point budget, so that labels have much to avoid.
    parser.append(u"DRAW base : poly "_s + repeated(u"0 0 160 100 "_s, 8000) + u"\n"_s);
    for (int i = 0; i < 6; ++i)
        parser.append(u"DRAW grid : poly "_s + repeated(u"0 50 160 50 "_s, 4000) + u"\n"_s);
    for (int i = 0; i < 20; ++i)
        parser.append(u"LABEL base part "_s + QString::number(i) + u"\n"_s);
    // Without the base drawing all 20 labels would be refused and at most the 6 grids would count.
    // More than 20 commands therefore proves that the labels had something to avoid.
    ASSERT_GT(parser.stats().commands, 20);

    qint64 slowest = 0;
    for (const QString &line : hostile) {
        const kolu::testing::CpuTimer timer;
        // The line break makes the parser handle the line inside the timed call. Without it the
        // text would sit in the buffer and the time would mean nothing.
        parser.append(line + u'\n');
        const qint64 ms = timer.elapsed();
        slowest = std::max(slowest, ms);
        // A hang guard, not a timing figure: sanitizer builds are slow.
        EXPECT_LT(ms, 20000) << line.left(60).toStdString();
    }
    // Puts the slowest time into the test report, so that a slowdown well below the limit can
    // still be seen.
    RecordProperty("slowest_line_ms", int(slowest));
    // The cap is checked per path and over everything kept, the setup drawings included. Labels
    // have no points and are passed over.
    for (const SketchElement &e : parser.script().elements) {
        if (const Stroke *s = e.stroke()) {
            for (const StrokePath &p : s->paths)
                EXPECT_LE(p.points.size(), SVGPathParser::maxPoints);
        }
    }
}
