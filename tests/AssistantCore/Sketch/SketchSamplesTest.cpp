/*
 * Checks the bundled sample scripts and the example in the sketch instructions against the parser,
 * so that they can't drift apart from the language it accepts. Samples are parsed and their line,
 * beat and element counts compared with a table; single strokes are then looked up by id to check
 * closing, depth, arrow or fill. The last test cuts the example out of the instructions and parses
 * it the same way.
 */
#include "Sketch/SketchSamples.h"
#include "Sketch/StrokeScriptParser.h"
#include "Engines/ResponseFormat.h"
#include "SketchTestSupport.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;
using kolu::test::feed;
using kolu::test::Parsed;

namespace {

// The pointer leads into script, so it holds only while script lives and its elements stay
// unchanged. The first match wins, and null means that no stroke has the id.
const Stroke *strokeNamed(const StrokeScript &script, const QString &id)
{
    for (const SketchElement &e : script.elements) {
        if (e.stroke() && e.stroke()->id == id)
            return e.stroke();
    }
    return nullptr;
}

QStringList labelIds(const StrokeScript &script)
{
    QStringList ids;
    for (const SketchElement &e : script.elements) {
        if (e.label())
            ids << e.label()->id;
    }
    return ids;
}

} // namespace

TEST(SketchSamples, EverySampleParsesWhole)
{
    struct Expected {
        QString name;
        int lines;
        qsizetype beats;
        qsizetype elements;
    };
    // A line gives one beat or one element, so the two counts add up to the lines: heart 4 + 26 =
    // 30, atom 2 + 7 = 9. Entries are paired with SketchSamples::all() by index, so the order has
    // to match.
    const Expected expected[] = {
        {u"heart"_s, 30, 4, 26}, {u"square"_s, 5, 2, 3}, {u"circle"_s, 6, 2, 4},
        {u"atom"_s, 9, 2, 7},    {u"cell"_s, 9, 2, 7},
    };
    const auto &all = SketchSamples::all();
    ASSERT_EQ(all.size(), 5);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const Expected &e = expected[i];
        EXPECT_EQ(all[i].name, e.name);
        EXPECT_FALSE(all[i].script.endsWith(u'\n')) << e.name.toStdString();
        // Newlines plus 1 is the line count only without a trailing newline, which is checked
        // first.
        EXPECT_EQ(all[i].script.count(u'\n') + 1, e.lines) << e.name.toStdString();
        const Parsed p = feed(all[i].script);
        EXPECT_EQ(p.stats, (StrokeParseStats{e.lines, e.lines, 0})) << e.name.toStdString();
        EXPECT_EQ(p.script.beats.size(), e.beats) << e.name.toStdString();
        EXPECT_EQ(p.script.elements.size(), e.elements) << e.name.toStdString();
    }
    EXPECT_EQ(all[0].script, SketchSamples::heart());
    EXPECT_EQ(all[3].script, SketchSamples::atom());
}

TEST(SketchSamples, HeartShapesAndDepths)
{
    const StrokeScript heart = StrokeScriptParser::parse(SketchSamples::heart());
    const Stroke *outline = heart.elements.first().stroke();
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->id, u"outline"_s);
    ASSERT_EQ(outline->paths.size(), 1);
    EXPECT_TRUE(outline->paths.first().closed);

    const Stroke *veins = strokeNamed(heart, u"pulmonary_veins"_s);
    ASSERT_TRUE(veins);
    ASSERT_EQ(veins->paths.size(), 2);
    EXPECT_FALSE(veins->paths[0].closed || veins->paths[1].closed);

    const Stroke *blueIn = strokeNamed(heart, u"blue_in"_s);
    const Stroke *right = strokeNamed(heart, u"pulmonary_right"_s);
    ASSERT_TRUE(blueIn && right);
    EXPECT_TRUE(blueIn->arrow);
    EXPECT_EQ(blueIn->paths.first().points.first().z, 3);
    EXPECT_EQ(right->paths.first().points.first().z, -6);
    EXPECT_EQ(labelIds(heart), (QStringList{u"text1"_s, u"text2"_s, u"text3"_s, u"text4"_s, u"text5"_s,
                                            u"text6"_s, u"text7"_s}));
}

TEST(SketchSamples, AtomOrbitsAreSmoothClosedLoops)
{
    const QString &atom = SketchSamples::atom();
    // The points lie on an ellipse around (80, 50): 80 + 45 = 125 at the start, then 15° on, 80 +
    // 45 × cos 15° = 123.47 and 50 + 15 × sin 15° = 53.88. orbit2 starts 60° further round, at 80
    // + 22.5 = 102.50 and 50 + 38.97 = 88.97.
    EXPECT_TRUE(atom.contains(u"DRAW orbit1 blue w=1.5 : path3d 125.00,50.00,0.00 123.47,53.88,5.18 "_s));
    EXPECT_TRUE(atom.contains(u"DRAW orbit2 blue w=1.5 : path3d 102.50,88.97,0.00 "_s));

    const StrokeScript script = StrokeScriptParser::parse(atom);
    for (const QString &id : {u"orbit1"_s, u"orbit2"_s, u"orbit3"_s}) {
        const Stroke *orbit = strokeNamed(script, id);
        ASSERT_TRUE(orbit) << id.toStdString();
        ASSERT_EQ(orbit->paths.size(), 1);
        EXPECT_TRUE(orbit->paths.first().closed);
        // Steps of 15° make 24 spans, and 24 × 10 + 1 = 241.
        EXPECT_EQ(orbit->paths.first().points.size(), 241);
    }
    EXPECT_TRUE(strokeNamed(script, u"nucleus"_s)->fill);
    EXPECT_EQ(labelIds(StrokeScriptParser::parse(SketchSamples::cell())), (QStringList{u"text1"_s, u"text2"_s}));
}

// The instructions teach the Thinker the language; the example in them must
// be a script the parser takes whole.
TEST(SketchModeInstructions, ExampleParsesWithoutARefusedLine)
{
    const QString &instructions = ResponseFormat::sketch().instructions;
    ASSERT_FALSE(instructions.isEmpty());
    EXPECT_EQ(ResponseFormat::sketch().id, u"sketch"_s);
    // Looks for a fence line without a language tag. The pattern is five characters long, so the
    // example starts at open + 5.
    const qsizetype open = instructions.indexOf(u"\n```\n"_s);
    ASSERT_GE(open, 0);
    // The newline before the closing fence is not part of the example, so its line count is again
    // newlines plus 1.
    const qsizetype close = instructions.indexOf(u"\n```"_s, open + 5);
    ASSERT_GT(close, open);
    const QString example = instructions.mid(open + 5, close - open - 5);
    const int lines = int(example.count(u'\n')) + 1;
    ASSERT_GE(lines, 5);

    const Parsed p = feed(example);
    EXPECT_EQ(p.stats, (StrokeParseStats{lines, lines, 0}));
    EXPECT_GE(p.script.beats.size(), 2);
    bool hasLabelCommand = false;
    for (const QString &line : example.split(u'\n'))
        hasLabelCommand |= line.startsWith(u"LABEL "_s);
    EXPECT_TRUE(hasLabelCommand);

    // Every command and colour the instructions name is one the parser knows.
    for (const QString &word : {u"SAY"_s, u"DRAW"_s, u"TEXT"_s, u"LABEL"_s, u"path3d"_s, u"extrude="_s, u"lathe"_s})
        EXPECT_TRUE(instructions.contains(word)) << word.toStdString();
    // Goes through the parser's own colour list, so a colour added there fails here until the
    // instructions mention it.
    for (const StrokeColor color : allStrokeColors())
        EXPECT_TRUE(instructions.contains(toString(color))) << toString(color).toStdString();
}
