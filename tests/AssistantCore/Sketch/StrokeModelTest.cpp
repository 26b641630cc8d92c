/*
 * Checks the sketch data types on hand-built values, without the parser. Strokes are measured by
 * drawn length, and point() and polylines() both turn a fraction of that length into positions, so
 * they have to agree on clamping and on the gaps between paths. Labels are measured in visible
 * characters. The rest covers colour names, the joined narration and the equality that the parser
 * tests rely on to compare whole runs.
 */
#include "Sketch/StrokeScript.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

Stroke strokeOf(QList<StrokePath> paths)
{
    Stroke s;
    s.id = u"s"_s;
    s.paths = std::move(paths);
    return s;
}

// Two open paths of length 10: (0,0)→(10,0) and (0,5)→(0,15).
Stroke twoPaths()
{
    // The jump from (10,0) to (0,5) is not drawn. The total is therefore 20, and a fraction of 0.5
    // falls exactly on the end of the first path.
    return strokeOf({StrokePath{{{0, 0, 0}, {10, 0, 0}}, false}, StrokePath{{{0, 5, 0}, {0, 15, 0}}, false}});
}

} // namespace

TEST(StrokeColor, NamesRoundTripAndOnlyExactNamesParse)
{
    const QStringList names = {u"ink"_s, u"blue"_s, u"red"_s, u"green"_s, u"amber"_s, u"violet"_s,
                               u"grey"_s, u"yellow"_s, u"orange"_s, u"pink"_s, u"brown"_s};
    // Names are matched to colours by index below, so the order of this list matters and the sizes
    // must agree before indexing.
    ASSERT_EQ(allStrokeColors().size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        EXPECT_EQ(toString(allStrokeColors()[i]), names[i]);
        EXPECT_EQ(strokeColorFromString(names[i]), allStrokeColors()[i]);
    }
    // No trimming, case folding or aliases here. DRAW does accept GRAY and purple, so a change to
    // this function must not be used to provide those spellings.
    for (const QString &bad : {u"Ink"_s, u"gray"_s, u"purple"_s, u""_s, u"red "_s})
        EXPECT_FALSE(strokeColorFromString(bad)) << bad.toStdString();
    EXPECT_EQ(sceneColor(StrokeColor::Ink), (SceneColor{0.93, 0.95, 0.98}));
    EXPECT_EQ(sceneColor(StrokeColor::Brown), (SceneColor{0.72, 0.5, 0.32}));
}

TEST(Stroke, LengthSkipsTheJumpBetweenPaths)
{
    EXPECT_EQ(twoPaths().length(), 20);
    EXPECT_EQ(strokeOf({StrokePath{{{1, 1, 1}}, false}}).length(), 0);
    EXPECT_EQ(strokeOf({}).length(), 0);
}

TEST(Stroke, PointAtFractionsOfItsLength)
{
    struct Case {
        const char *name;
        Stroke stroke;
        double fraction;
        Vec3 expected;
    };
    // The fraction is scaled to a distance: 0.75 of 20 is 15, the first path uses up 10, and 5
    // more along the second gives (0,10). At a tie the earlier path wins. A segment of length zero
    // must be stepped over without dividing by its length.
    const Case cases[] = {
        {"halfway along the second path", twoPaths(), 0.75, {0, 10, 0}},
        {"first path", twoPaths(), 0.25, {5, 0, 0}},
        {"the boundary stays on the first path", twoPaths(), 0.5, {10, 0, 0}},
        {"negative is the start", twoPaths(), -1, {0, 0, 0}},
        {"beyond one is the end", twoPaths(), 2, {0, 15, 0}},
        {"one point has no length", strokeOf({StrokePath{{{3, 4, 5}}, false}}), 0.5, {3, 4, 5}},
        {"no points at all", strokeOf({StrokePath{}, StrokePath{}}), 0.5, {0, 0, 0}},
        {"a path without points is skipped", strokeOf({StrokePath{}, StrokePath{{{1, 0, 0}, {3, 0, 0}}, false}}), 0, {1, 0, 0}},
        {"zero-length first segment", strokeOf({StrokePath{{{0, 0, 0}, {0, 0, 0}, {4, 0, 0}}, false}}), 0.5, {2, 0, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.stroke.point(c.fraction), c.expected) << c.name;
}

TEST(Stroke, PolylinesBetweenFractions)
{
    const Stroke s = twoPaths();
    // Distances 5 to 15 cover the second half of one path and the first half of the other, giving
    // one polyline per path.
    const QList<QList<Vec3>> middle = {{{5, 0, 0}, {10, 0, 0}}, {{0, 5, 0}, {0, 10, 0}}};
    EXPECT_EQ(s.polylines(0.25, 0.75), middle);
    EXPECT_EQ(s.polylines(0.6, 0.2), s.polylines(0.2, 0.6));
    EXPECT_TRUE(s.polylines(0.5, 0.5).isEmpty());
    // Both ends clamp to 1, which leaves an empty range.
    EXPECT_TRUE(s.polylines(1.2, 1.5).isEmpty());
    EXPECT_EQ(s.polylines(-3, 3), (QList<QList<Vec3>>{{{0, 0, 0}, {10, 0, 0}}, {{0, 5, 0}, {0, 15, 0}}}));
    // Ends exactly at the first path's end: the second path is not visited.
    EXPECT_EQ(s.polylines(0, 0.5), (QList<QList<Vec3>>{{{0, 0, 0}, {10, 0, 0}}}));
    // Within one path across a vertex: no repeated point at the vertex.
    const Stroke bent = strokeOf({StrokePath{{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}}, false}});
    EXPECT_EQ(bent.polylines(0.25, 0.75), (QList<QList<Vec3>>{{{5, 0, 0}, {10, 0, 0}, {10, 5, 0}}}));
    EXPECT_TRUE(strokeOf({StrokePath{{{1, 1, 1}}, false}}).polylines(0, 1).isEmpty());
}

TEST(StrokeLabel, WidthAndPenLengthCountVisibleCharacters)
{
    struct Case {
        QString text;
        double width;
        double penLength;
    };
    // Each character, white space included, adds 2.4 to the width, and each one that is not white
    // space adds 4 to the pen length. "a b" gives 3 × 2.4 = 7.2 and 2 × 4 = 8.
    const Case cases[] = {
        {u"a b"_s, 7.2, 8.0},
        {u""_s, 0, 0},
        {u"e\u0301t\u00E9"_s, 7.2, 12.0},        // an accent written as its own code point
        {u"\U0001F44D\U0001F3FD!"_s, 4.8, 8.0},  // an emoji with a skin tone is one character
        {u"a\u00A0\u3000b"_s, 9.6, 8.0},         // no-break and ideographic spaces are white space
    };
    for (const Case &c : cases) {
        const StrokeLabel label{u"text1"_s, {}, c.text, StrokeColor::Ink};
        EXPECT_DOUBLE_EQ(label.width(), c.width) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(label.penLength(), c.penLength) << c.text.toStdString();
    }
}

TEST(StrokeScript, NarrationJoinsBeats)
{
    StrokeScript script;
    EXPECT_EQ(script.narration(), u""_s);
    script.beats = {{0, u"One."_s}, {1, u"Two."_s}};
    EXPECT_EQ(script.narration(), u"One. Two."_s);
}

TEST(StrokeScriptEvent, EqualityCoversCaseAndPayload)
{
    // Index 0 and the text "hi" are also used for the beat below, so that comparison can only
    // differ by the kind of event.
    const SketchElement label{StrokeLabel{u"text1"_s, {1, 2, 0}, u"hi"_s, StrokeColor::Red}, 0};
    EXPECT_EQ(StrokeScriptEvent::element(0, label), StrokeScriptEvent::element(0, label));
    EXPECT_NE(StrokeScriptEvent::element(1, label), StrokeScriptEvent::element(0, label));
    EXPECT_NE(StrokeScriptEvent::beat({0, u"hi"_s}), StrokeScriptEvent::element(0, label));
    SketchElement other = label;
    other.beat = std::nullopt;
    EXPECT_NE(StrokeScriptEvent::element(0, other), StrokeScriptEvent::element(0, label));
    EXPECT_NE((StrokeSolid::extrude(1)), (StrokeSolid::extrude(2)));
    EXPECT_EQ(StrokeSolid::lathe(), StrokeSolid::lathe());
}
