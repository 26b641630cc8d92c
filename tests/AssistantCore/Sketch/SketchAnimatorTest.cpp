/*
 * Checks what a sketch shows at a given time, worked out from a script and a pen plan. The helpers
 * build small scripts and plans, in which a piece names an element by index, a range of its
 * length, a pen, and a start and end time. The tests ask for frames at chosen times and compare
 * inked ranges, pen tips, label progress and solid growth. One test covers the merging of ranges
 * alone, and the last runs the bundled samples through parser, scheduler and animator together.
 */
#include "PenTestSupport.h"
#include "SketchTestSupport.h"

#include "Sketch/PenScheduler.h"
#include "Sketch/SketchAnimator.h"
#include "Sketch/SketchSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kolu;
using namespace Qt::StringLiterals;
using test::piece;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A straight line along x from 0 to `length`, so the point at fraction f is (f × length, 0, 0).
Stroke line(double length, StrokeSolid solid = StrokeSolid::none(), StrokeColor color = StrokeColor::Blue)
{
    Stroke s;
    s.id = u"line"_s;
    s.color = color;
    s.solid = solid;
    s.paths = {StrokePath{{{0, 0, 0}, {length, 0, 0}}, false}};
    return s;
}

// Ten characters: 24 units wide.
StrokeLabel label()
{
    return StrokeLabel{u"text1"_s, {10, 20, 1}, u"mitochondr"_s, StrokeColor::Green};
}

// Puts the elements into one beat in the order given; the position in that list is the index a
// piece refers to.
StrokeScript scriptOf(QList<SketchElement::Kind> kinds)
{
    StrokeScript script;
    script.beats = {SketchBeat{0, u"One."_s}};
    for (SketchElement::Kind &kind : kinds)
        script.elements.append(SketchElement{std::move(kind), 0});
    return script;
}

// The second member is 1 in every plan built here, even where pieces name pens 2, 3 or 5; frames
// take the pen number from the piece.
PenPlan planOf(QList<PenPiece> pieces)
{
    return PenPlan{std::move(pieces), 1};
}

} // namespace

TEST(SketchAnimator, NothingShowsBeforeTheFirstPieceStarts)
{
    const StrokeScript script = scriptOf({line(100), label()});
    // The stroke runs from 1 to 2 on pen 0, the label from 1.5 to 2 on pen 1. The times below
    // include 0.999, just before the first start, and NaN, which must count as not started.
    const PenPlan plan = planOf({piece(0, 0, 1, 0, 1, 2), piece(1, 0, 1, 1, 1.5, 2)});
    for (const double t : {0.0, 0.999, -inf, notANumber})
        EXPECT_EQ(SketchAnimator::frame(script, plan, t), SketchFrame{}) << t;
    // Both pieces are running at 1.5, so their indices have to be checked against the empty script
    // before an element is read.
    EXPECT_EQ(SketchAnimator::frame(StrokeScript{}, plan, 1.5), SketchFrame{}) << "pieces of missing elements";
    EXPECT_EQ(SketchAnimator::frame(script, PenPlan{}, 1.5), SketchFrame{});
}

TEST(SketchAnimator, AStrokeIsInkedThenGrowsItsSolid)
{
    struct Case {
        const char *name;
        StrokeSolid solid;
        double time;
        QList<ClosedRange> drawn;
        double solidGrowth;
        QList<PenTip> pens;
    };
    // The piece runs from 1 to 3 on pen 2. At 1.5 a quarter of the time is gone but 0.203125 is
    // inked, the mean of 0.25 and the smoothstep value 3 × 0.0625 - 2 × 0.015625 = 0.15625. The
    // pen shows from the start up to, but not at, the end. The solid starts to grow at 3 and is
    // half grown at 3.3 and whole by 3.6; without a solid the growth stays 0.
    const Case cases[] = {
        {"at the start", StrokeSolid::extrude(3), 1, {}, 0, {{2, {0, 0, 0}, StrokeColor::Blue}}},
        {"a quarter through", StrokeSolid::extrude(3), 1.5, {{0, 0.203125}}, 0, {{2, {20.3125, 0, 0}, StrokeColor::Blue}}},
        {"halfway", StrokeSolid::lathe(), 2, {{0, 0.5}}, 0, {{2, {50, 0, 0}, StrokeColor::Blue}}},
        {"at the end", StrokeSolid::extrude(3), 3, {{0, 1}}, 0, {}},
        {"growing", StrokeSolid::extrude(3), 3.3, {{0, 1}}, 0.5, {}},
        {"grown", StrokeSolid::lathe(), 3.6, {{0, 1}}, 1, {}},
        {"long after", StrokeSolid::extrude(3), 100, {{0, 1}}, 1, {}},
        {"forever after", StrokeSolid::extrude(3), inf, {{0, 1}}, 1, {}},
        {"flat stays flat", StrokeSolid::none(), 100, {{0, 1}}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const StrokeScript script = scriptOf({line(100, c.solid)});
        const SketchFrame frame = SketchAnimator::frame(script, planOf({piece(0, 0, 1, 2, 1, 3)}), c.time);
        ASSERT_EQ(frame.strokes.size(), 1);
        EXPECT_EQ(frame.strokes[0].element, 0);
        // The empty Stroke turns a null stroke() into a failed comparison instead of a null read.
        EXPECT_EQ(frame.strokes[0].stroke, script.elements[0].stroke() ? *script.elements[0].stroke() : Stroke{});
        EXPECT_EQ(frame.strokes[0].drawn, c.drawn);
        EXPECT_NEAR(frame.strokes[0].solid, c.solidGrowth, 1e-12);
        EXPECT_EQ(frame.pens, c.pens);
        EXPECT_TRUE(frame.labels.isEmpty());
    }
}

TEST(SketchAnimator, AReversedPieceStartsAtItsFarEnd)
{
    const StrokeScript script = scriptOf({line(100)});
    // Covers 0.2 to 0.6 backwards between times 1 and 2, so the pen starts at 0.6 × 100 = 60.
    const PenPlan plan = planOf({piece(0, 0.2, 0.6, 0, 1, 2, true)});
    const SketchFrame atStart = SketchAnimator::frame(script, plan, 1);
    ASSERT_EQ(atStart.pens.size(), 1);
    EXPECT_EQ(atStart.pens[0].position, (Vec3{60, 0, 0}));
    EXPECT_TRUE(atStart.strokes[0].drawn.isEmpty());
    const SketchFrame halfway = SketchAnimator::frame(script, plan, 1.5);
    // Half of the 0.4 span is inked, counted from the far end: 0.6 - 0.2 = 0.4, which is also
    // where the pen stands.
    EXPECT_EQ(halfway.strokes[0].drawn, (QList<ClosedRange>{{0.4, 0.6}}));
    EXPECT_EQ(halfway.pens[0].position, (Vec3{40, 0, 0}));
}

TEST(SketchAnimator, TwoPensFromBothEndsMeetInOneRange)
{
    const StrokeScript script = scriptOf({line(100)});
    // One pen goes from 0 up to 0.5, the other from 1 down to 0.5. At half time each has inked
    // 0.25, so two ranges remain; at the end they touch at 0.5 and become one.
    const PenPlan plan = planOf({piece(0, 0, 0.5, 0, 0, 2), piece(0, 0.5, 1, 1, 0, 2, true)});
    const SketchFrame halfway = SketchAnimator::frame(script, plan, 1);
    EXPECT_EQ(halfway.strokes[0].drawn, (QList<ClosedRange>{{0, 0.25}, {0.75, 1}}));
    ASSERT_EQ(halfway.pens.size(), 2);
    EXPECT_EQ(halfway.pens[0].position, (Vec3{25, 0, 0}));
    EXPECT_EQ(halfway.pens[1].position, (Vec3{75, 0, 0}));
    const SketchFrame done = SketchAnimator::frame(script, plan, 2);
    EXPECT_EQ(done.strokes[0].drawn, (QList<ClosedRange>{{0, 1}}));
    EXPECT_TRUE(done.pens.isEmpty());
}

TEST(SketchAnimator, ALabelIsWrittenThenSettles)
{
    const StrokeScript script = scriptOf({label()});
    const PenPlan plan = planOf({piece(0, 0, 1, 3, 1, 3)});
    struct Case {
        double time;
        double written;
        double settled;
        QList<PenTip> pens;
    };
    // The pen moves along x with the text: half of the width 24 is 12, and 10 + 12 = 22. Settling
    // starts when writing ends at 3, is half done at 3.2 and complete by 3.4.
    const Case cases[] = {
        {1, 0, 0, {{3, {10, 20, 1}, StrokeColor::Green}}},
        {2, 0.5, 0, {{3, {22, 20, 1}, StrokeColor::Green}}},
        {3, 1, 0, {}},
        {3.2, 1, 0.5, {}},
        {3.4, 1, 1, {}},
        {50, 1, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time);
        const SketchFrame frame = SketchAnimator::frame(script, plan, c.time);
        ASSERT_EQ(frame.labels.size(), 1);
        EXPECT_TRUE(frame.strokes.isEmpty());
        EXPECT_EQ(frame.labels[0].element, 0);
        EXPECT_EQ(frame.labels[0].label, label());
        EXPECT_DOUBLE_EQ(frame.labels[0].written, c.written);
        EXPECT_DOUBLE_EQ(frame.labels[0].settled, c.settled);
        EXPECT_EQ(frame.pens, c.pens);
    }
}

TEST(SketchAnimator, AnUnfinishedElementDoesNotSettleOrGrow)
{
    // The first piece is done, the second not started: nothing is finished yet.
    const StrokeScript script = scriptOf({line(100, StrokeSolid::extrude(2)), label()});
    // Time 3 falls in the gap between the two pieces of both elements, 0 to 1 and 5 to 6. The
    // first pieces ended 2 earlier, longer than growing or settling takes, so progress counted
    // from a single piece would already show 1.
    const PenPlan plan = planOf({piece(0, 0, 0.5, 0, 0, 1), piece(0, 0.5, 1, 0, 5, 6), piece(1, 0, 0.5, 1, 0, 1),
                                 piece(1, 0.5, 1, 1, 5, 6)});
    const SketchFrame frame = SketchAnimator::frame(script, plan, 3);
    ASSERT_EQ(frame.strokes.size(), 1);
    EXPECT_EQ(frame.strokes[0].drawn, (QList<ClosedRange>{{0, 0.5}}));
    EXPECT_EQ(frame.strokes[0].solid, 0);
    ASSERT_EQ(frame.labels.size(), 1);
    EXPECT_EQ(frame.labels[0].written, 0.5);
    EXPECT_EQ(frame.labels[0].settled, 0);
    // No pen is shown while an element waits for its next piece.
    EXPECT_TRUE(frame.pens.isEmpty());
}

TEST(SketchAnimator, AnInstantPieceInksLaterButNeverShowsAPen)
{
    const StrokeScript script = scriptOf({line(100)});
    // Start and end are both 2, so elapsed time over duration would be 0 / 0. At exactly 2 the
    // stroke is listed without ink, and at 2.01 it is whole.
    const PenPlan plan = planOf({piece(0, 0, 1, 0, 2, 2)});
    const SketchFrame at = SketchAnimator::frame(script, plan, 2);
    ASSERT_EQ(at.strokes.size(), 1);
    EXPECT_TRUE(at.strokes[0].drawn.isEmpty());
    EXPECT_TRUE(at.pens.isEmpty());
    const SketchFrame after = SketchAnimator::frame(script, plan, 2.01);
    EXPECT_EQ(after.strokes[0].drawn, (QList<ClosedRange>{{0, 1}}));
    EXPECT_TRUE(after.pens.isEmpty());
}

TEST(SketchAnimator, PiecesOfUnknownElementsAreIgnored)
{
    const StrokeScript script = scriptOf({line(100), line(50), label()});
    // With three elements, -1 and 3 lie just outside the valid indices on either side. Pens 0 and
    // 1 of those pieces must not appear either.
    const PenPlan plan = planOf({piece(-1, 0, 1, 0, 0, 2), piece(3, 0, 1, 1, 0, 2), piece(1, 0, 1, 2, 0, 2)});
    const SketchFrame frame = SketchAnimator::frame(script, plan, 1);
    ASSERT_EQ(frame.strokes.size(), 1) << "element 0 and the label have no pieces";
    EXPECT_EQ(frame.strokes[0].element, 1);
    EXPECT_TRUE(frame.labels.isEmpty());
    ASSERT_EQ(frame.pens.size(), 1);
    EXPECT_EQ(frame.pens[0].pen, 2);
}

TEST(SketchAnimator, PenTipsComeInPenOrder)
{
    const StrokeScript script = scriptOf({line(100, StrokeSolid::none(), StrokeColor::Red), label(), line(10)});
    // The plan lists pens 5, 1 and 0, and the frame sorts them by number. At half time the tips
    // are at 100 / 2 = 50, 10 + 12 = 22 and 10 / 2 = 5.
    const PenPlan plan = planOf({piece(0, 0, 1, 5, 0, 2), piece(1, 0, 1, 1, 0, 2), piece(2, 0, 1, 0, 0, 2)});
    const SketchFrame frame = SketchAnimator::frame(script, plan, 1);
    ASSERT_EQ(frame.pens.size(), 3);
    EXPECT_EQ(frame.pens[0], (PenTip{0, {5, 0, 0}, StrokeColor::Blue}));
    EXPECT_EQ(frame.pens[1], (PenTip{1, {22, 20, 1}, StrokeColor::Green}));
    EXPECT_EQ(frame.pens[2], (PenTip{5, {50, 0, 0}, StrokeColor::Red}));
    ASSERT_EQ(frame.strokes.size(), 2);
    EXPECT_EQ(frame.strokes[0].element, 0);
    EXPECT_EQ(frame.strokes[1].element, 2);
}

TEST(SketchAnimator, MergeNormalisesInkedRanges)
{
    struct Case {
        const char *name;
        QList<ClosedRange> input;
        QList<ClosedRange> expected;
    };
    // Ranges are clipped to 0 to 1, put in order and joined across tiny gaps: 5e-10 joins, 2e-9
    // stays. In the nested case 0.2 to 0.25 must not shorten 0.1 to 0.3, so a join keeps the
    // larger upper end. Ranges without length or with a NaN bound are dropped. Ends 5e-10 away
    // from 0 and 1 become exactly 0 and 1, so a finished stroke can be compared by equality.
    const Case cases[] = {
        {"gap stays", {{0, 0.4}, {0.6, 1}}, {{0, 0.4}, {0.6, 1}}},
        {"touching within 1e-9 joins", {{0, 0.5}, {0.5 + 5e-10, 1}}, {{0, 1}}},
        {"gap of 2e-9 stays", {{0.1, 0.5}, {0.5 + 2e-9, 0.7}}, {{0.1, 0.5}, {0.5 + 2e-9, 0.7}}},
        {"unsorted and nested", {{0.6, 0.9}, {0.1, 0.3}, {0.2, 0.25}, {0.65, 0.7}}, {{0.1, 0.3}, {0.6, 0.9}}},
        {"overlaps widen", {{0.1, 0.5}, {0.3, 0.8}}, {{0.1, 0.8}}},
        {"empty and single points vanish", {{0.3, 0.3}, {0.5, 0.4}, {}}, {}},
        {"clipped to 0…1", {{-0.5, 0.2}, {0.9, 1.5}}, {{0, 0.2}, {0.9, 1}}},
        {"wholly outside vanishes", {{1.2, 1.5}, {-2, -1}}, {}},
        {"nearly whole becomes exactly whole", {{5e-10, 1 - 5e-10}}, {{0, 1}}},
        {"not a number vanishes", {{notANumber, 0.5}, {0.2, notANumber}, {0.1, 0.2}}, {{0.1, 0.2}}},
        {"endless is clipped", {{-inf, inf}}, {{0, 1}}},
        {"nothing", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SketchAnimator::merge(c.input), c.expected);
    }
}

TEST(SketchAnimator, SampleFramesFollowTheirPlan)
{
    for (const SketchSamples::Sample &sample : SketchSamples::all()) {
        SCOPED_TRACE(sample.name.toStdString());
        const StrokeScript script = test::feed(sample.script).script;
        const test::Timeline timeline = test::timelineFor(script);
        // Timeline and plan must come from the same parsed script that is passed to frame, because
        // pieces refer to elements by index.
        const PenPlan plan = PenScheduler::plan(timeline.jobs, timeline.beats, PenScheduler::seed(sample.script));
        ASSERT_TRUE(plan.finish());
        const double finish = *plan.finish();

        // Ink only grows as time goes on, and never more pens than the plan's peak.
        QHash<int, double> inkedBefore;
        for (double t = 0; t <= finish; t += 0.05) {
            const SketchFrame frame = SketchAnimator::frame(script, plan, t);
            EXPECT_LE(frame.pens.size(), plan.pens) << t;
            for (const StrokeState &s : frame.strokes) {
                double inked = 0;
                for (const ClosedRange &r : s.drawn)
                    inked += r.upper - r.lower;
                // An element seen for the first time is compared with 0, the default of value().
                // The 1e-9 absorbs rounding in the summed ranges.
                EXPECT_GE(inked + 1e-9, inkedBefore.value(s.element)) << t;
                inkedBefore[s.element] = inked;
            }
        }

        // One past the finish is enough for growing, done after 0.6, and settling, done after 0.4.
        const SketchFrame last = SketchAnimator::frame(script, plan, finish + 1);
        EXPECT_EQ(last.strokes.size() + last.labels.size(), script.elements.size());
        EXPECT_TRUE(last.pens.isEmpty());
        for (const StrokeState &s : last.strokes) {
            EXPECT_EQ(s.drawn, (QList<ClosedRange>{{0, 1}})) << s.element;
            EXPECT_EQ(s.solid, s.stroke.solid == StrokeSolid::none() ? 0 : 1) << s.element;
        }
        for (const SketchLabelState &l : last.labels) {
            EXPECT_EQ(l.written, 1);
            EXPECT_EQ(l.settled, 1);
        }
        EXPECT_EQ(last, SketchAnimator::frame(script, plan, finish + 1)) << "frames are pure";
    }
}
