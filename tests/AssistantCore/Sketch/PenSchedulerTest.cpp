/*
 * Checks how PenScheduler turns drawing jobs, beat windows and a seed into timed pieces for a
 * limited number of pens. Small scenes compare whole plans with worked-out times; larger and
 * malformed ones go through expectSound, which tests rules instead of exact numbers. The path
 * followed is script to jobs, jobs to plan, then progress, animation frames and the list of beats
 * that overrun. Equal input must give equal plans, so several tests plan the same jobs twice.
 */
#include "PenTestSupport.h"

#include "CpuTimer.h"
#include "SketchTestSupport.h"

#include "Sketch/PenScheduler.h"
#include "Sketch/SketchAnimator.h"
#include "Sketch/SketchSamples.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using namespace kolu;
using namespace Qt::StringLiterals;
using test::piece;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A job whose drawing takes `seconds` at the base speed.
PenJob job(int element, double seconds, std::optional<int> beat, double arrival = 0, bool closed = false)
{
    return PenJob{element, seconds * PenScheduler::baseSpeed, beat, closed, arrival};
}

std::string describe(const PenPiece &p)
{
    return "element " + std::to_string(p.element) + " " + std::to_string(p.from) + ".." + std::to_string(p.to)
        + " pen " + std::to_string(p.pen) + " " + std::to_string(p.start) + "–" + std::to_string(p.end)
        + (p.reversed ? " reversed" : "");
}

std::string describe(const QList<PenPiece> &pieces)
{
    std::string text;
    for (const PenPiece &p : pieces)
        text += describe(p) + "\n";
    return text;
}

// Exact in structure, near in the arithmetic.
void expectPieces(const QList<PenPiece> &actual, const QList<PenPiece> &expected)
{
    // The size is asserted first because the loop indexes both lists. ASSERT returns from this
    // helper only, not from the calling test.
    ASSERT_EQ(actual.size(), expected.size()) << describe(actual);
    for (qsizetype i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(describe(actual[i]));
        EXPECT_EQ(actual[i].element, expected[i].element);
        EXPECT_EQ(actual[i].pen, expected[i].pen);
        EXPECT_EQ(actual[i].reversed, expected[i].reversed);
        EXPECT_NEAR(actual[i].from, expected[i].from, 1e-9);
        EXPECT_NEAR(actual[i].to, expected[i].to, 1e-9);
        EXPECT_NEAR(actual[i].start, expected[i].start, 1e-9);
        EXPECT_NEAR(actual[i].end, expected[i].end, 1e-9);
    }
}

// What every plan keeps: sorted pieces on real pens with finite times, each
// element's pieces covering it exactly once, nothing drawn before it arrives.
void expectSound(const PenPlan &plan, const QList<PenJob> &jobs)
{
    // Ranges drawn, by element. An element without pieces never gets in here, so a caller that
    // needs each element drawn has to count them itself.
    QHash<int, QList<ClosedRange>> covered;
    for (qsizetype i = 0; i < plan.pieces.size(); ++i) {
        const PenPiece &p = plan.pieces[i];
        SCOPED_TRACE(describe(p));
        EXPECT_GE(p.pen, 0);
        EXPECT_LT(p.pen, PenScheduler::maxPens);
        EXPECT_TRUE(std::isfinite(p.start) && std::isfinite(p.end));
        EXPECT_LE(p.start, p.end);
        EXPECT_LE(0, p.from);
        EXPECT_LE(p.from, p.to);
        EXPECT_LE(p.to, 1);
        if (i > 0) {
            const PenPiece &q = plan.pieces[i - 1];
            EXPECT_TRUE(q.start < p.start || (q.start == p.start && (q.pen < p.pen || (q.pen == p.pen && q.from <= p.from))));
        }
        covered[p.element].append({p.from, p.to});
        for (const PenJob &j : jobs) {
            // An empty job list skips this check, and a job with an infinite or NaN arrival sets
            // no bound. The 1e-9 allows for rounding.
            if (j.element == p.element && std::isfinite(j.arrival)) {
                EXPECT_GE(p.start, j.arrival - 1e-9);
            }
        }
    }
    EXPECT_LE(plan.pens, PenScheduler::maxPens);
    for (auto it = covered.cbegin(); it != covered.cend(); ++it) {
        double sum = 0;
        for (const ClosedRange &r : it.value())
            sum += r.upper - r.lower;
        // The sum and the merge are both needed. Ranges 0–0.6 and 0.4–0.8 sum to 1 but leave the
        // end undrawn, which the merge shows; 0–1 and 0–0.5 merge to the whole but sum to 1.5.
        EXPECT_NEAR(sum, 1, 1e-6) << "element " << it.key() << " is drawn more or less than once";
        EXPECT_EQ(SketchAnimator::merge(it.value()), (QList<ClosedRange>{{0, 1}})) << "element " << it.key();
    }
}

// SplitMix64's first two outputs from state 0, i.e. the mix of 1 × and 2 × its
// increment: where elements 0 and 1 start when the seed is 0.
const double seamOfElement0 = double(0xE220A8397B1DCDAFULL >> 11) / 9007199254740992.0;
// The shift keeps the top 53 bits, as many as a double holds exactly, and the division by 2^53
// gives a fraction from 0 up to but not including 1: about 0.883 for element 0 and 0.432 for
// element 1.
const double seamOfElement1 = double(0x6E789E6AA1B965F4ULL >> 11) / 9007199254740992.0;

} // namespace

TEST(PenScheduler, NoJobsGiveAnEmptyPlan)
{
    const PenPlan plan = PenScheduler::plan({}, {}, 1);
    EXPECT_TRUE(plan.pieces.isEmpty());
    EXPECT_EQ(plan.pens, 0);
    EXPECT_FALSE(plan.finish());
}

TEST(PenScheduler, OneStrokeFitsOnOnePen)
{
    // A length of 80 takes 0.5 s, so the base speed is 160 units a second. The length of 10
    // further down would take 0.0625 s and is held at 0.25 s.
    const PenPlan plan = PenScheduler::plan({PenJob{0, 80, 0, false, 0}}, {{0, {0.0, 3}}}, 1);
    EXPECT_EQ(plan.pieces, (QList<PenPiece>{piece(0, 0, 1, 0, 0, 0.5)}));
    EXPECT_EQ(plan.pens, 1);
    EXPECT_EQ(plan.finish(), 0.5);

    const PenPlan shortOne = PenScheduler::plan({PenJob{0, 10, 0, false, 0}}, {{0, {0.0, 3}}}, 1);
    EXPECT_EQ(shortOne.pieces, (QList<PenPiece>{piece(0, 0, 1, 0, 0, 0.25)})) << "nothing is quicker than 0.25 s";
}

TEST(PenScheduler, BeatWindowsAreClampedToAQuarterSecondAndFiveSeconds)
{
    struct Case {
        const char *name;
        double duration;
        double seconds; // drawing time of the one element
        double finish;
        int pens;
    };
    // The finish is the drawing time divided by the pens: 1 / 4 = 0.25 and 6 / 2 = 3. A NaN or
    // negative window counts as 0.25 s, an infinite one as 5 s.
    const Case cases[] = {
        // a 0.25 s window takes four pens for one second of drawing
        {"very short", 0.1, 1, 0.25, 4},
        {"not a number", notANumber, 1, 0.25, 4},
        {"negative", -2, 1, 0.25, 4},
        // a 5 s window splits six seconds over two pens
        {"very long", 12, 6, 3, 2},
        {"endless", inf, 6, 3, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PenPlan plan = PenScheduler::plan({job(0, c.seconds, 0)}, {{0, {0.0, c.duration}}}, 1);
        EXPECT_NEAR(plan.finish().value_or(-1), c.finish, 1e-9) << describe(plan.pieces);
        EXPECT_EQ(plan.pens, c.pens);
    }
}

TEST(PenScheduler, AnOpenElementTooLongForOnePenIsDrawnFromBothEnds)
{
    // Nine seconds do not fit into the 5 s window, so two pens take 4.5 s each. The second starts
    // at the far end and runs backwards, so the pens meet at 0.5.
    const PenPlan plan = PenScheduler::plan({job(0, 9, 0)}, {{0, {0.0, 5}}}, 1);
    expectPieces(plan.pieces, {piece(0, 0, 0.5, 0, 0, 4.5), piece(0, 0.5, 1, 1, 0, 4.5, true)});
    EXPECT_EQ(plan.pens, 2);
}

TEST(PenScheduler, WorkBeyondEightPensIsSpedUpToEndAtTheDeadline)
{
    // Eight pens would need 80 / 8 = 10 s each, but the window from 1 to 6 has 5 s, so the pieces
    // run at twice the base speed.
    const PenPlan plan = PenScheduler::plan({job(0, 80, 0)}, {{0, {1.0, 5}}}, 1);
    ASSERT_EQ(plan.pieces.size(), 8) << describe(plan.pieces);
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        const PenPiece &p = plan.pieces[k];
        EXPECT_EQ(p.pen, k);
        EXPECT_NEAR(p.from, k / 8.0, 1e-9);
        EXPECT_NEAR(p.to, (k + 1) / 8.0, 1e-9);
        EXPECT_EQ(p.start, 1);
        EXPECT_NEAR(p.end, 6, 1e-9);
        EXPECT_EQ(p.reversed, k % 2 == 1);
    }
    EXPECT_EQ(plan.pens, 8);
}

TEST(PenScheduler, LateElementsAreDashedInOnTheFirstFreePen)
{
    // The deadline is 3. Element 1 arrives with 0.1 s left, less than the shortest piece, so it
    // ends at 3.15, on pen 2 because pens 0 and 1 are busy. Element 2 arrives after the deadline
    // and its 2 s are squeezed into 0.25 s.
    const QList<PenJob> jobs = {job(0, 3, 0), job(1, 1, 0, 2.9), job(2, 2, 0, 4), job(3, 0.25, 0, 2.75)};
    const BeatWindows beats = {{0, {0.0, 3}}};
    const PenPlan plan = PenScheduler::plan(jobs, beats, 1);
    expectPieces(plan.pieces, {
                                  piece(0, 0, 1, 0, 0, 3),
                                  // 0.25 s before the deadline is still in time
                                  piece(3, 0, 1, 1, 2.75, 3),
                                  piece(1, 0, 1, 2, 2.9, 3.15),
                                  piece(2, 0, 1, 0, 4, 4.25),
                              });
    EXPECT_EQ(PenScheduler::beatsOverBudget(plan, jobs, beats), QList<int>{0});
}

TEST(PenScheduler, ALaterBatchPullsBackWorkThatHasNotStarted)
{
    // Element 2 arrives at 2, while element 1 is still waiting for pen 0. Together the three need
    // 3 + 1 + 1 = 5 s, which exactly fills one pen up to the deadline, so no second pen is opened.
    const PenPlan plan = PenScheduler::plan({job(0, 3, 0), job(1, 1, 0), job(2, 1, 0, 2)}, {{0, {0.0, 5}}}, 1);
    expectPieces(plan.pieces, {piece(0, 0, 1, 0, 0, 3), piece(1, 0, 1, 0, 3, 4), piece(2, 0, 1, 0, 4, 5)});
    EXPECT_EQ(plan.pens, 1) << "touching pieces on one pen are one busy span";
}

TEST(PenScheduler, PulledBackPiecesOfOneElementAreJoinedAndSpreadAgain)
{
    // Element 0 keeps pens 0 and 1 busy until 5; element 1 waits for them
    // and splits over both; element 2 of the same beat arrives before they
    // start, so element 1 is planned again as one stretch.
    const QList<PenJob> jobs = {job(0, 10, 0), job(1, 5, 1), job(2, 1, 1, 4)};
    // Beat 1 is due at 8. From 5 on, two pens offer 6 s, exactly what elements 1 and 2 need:
    // element 1 spends 0.6 x 5 = 3 s on pen 0 and 2 s on pen 1, and element 2 takes the last
    // second.
    const BeatWindows beats = {{0, {0.0, 5}}, {1, {3.0, 5}}};
    const PenPlan plan = PenScheduler::plan(jobs, beats, 1);
    expectPieces(plan.pieces, {
                                  piece(0, 0, 0.5, 0, 0, 5),
                                  piece(0, 0.5, 1, 1, 0, 5, true),
                                  piece(1, 0, 0.6, 0, 5, 8),
                                  piece(1, 0.6, 1, 1, 5, 7, true),
                                  piece(2, 0, 1, 1, 7, 8),
                              });
    EXPECT_EQ(plan.pens, 2);
    EXPECT_TRUE(PenScheduler::beatsOverBudget(plan, jobs, beats).isEmpty());
}

TEST(PenScheduler, JobsWithoutABeatShareOneDeadlineAfterTheFirstArrival)
{
    // Due at 6: element 1 cannot wait for pen 0 (5 + 1.5 > 6) and takes pen 1 too.
    const PenPlan plan = PenScheduler::plan({job(0, 4, std::nullopt, 1), job(1, 1.5, std::nullopt, 2)}, {}, 1);
    // Element 1 spends 0.8 x 1.5 = 1.2 s on pen 1 from its arrival, and the other 0.3 s on pen 0
    // once that is free at 5. Pieces are sorted by start, so the later part of the path is listed
    // first.
    expectPieces(plan.pieces, {piece(0, 0, 1, 0, 1, 5), piece(1, 0.2, 1, 1, 2, 3.2, true), piece(1, 0, 0.2, 0, 5, 5.3)});
    EXPECT_EQ(plan.pens, 2);
}

TEST(PenScheduler, JobsWaitForTheirBeatsStart)
{
    const QList<PenJob> jobs = {job(0, 1, 0), job(1, 1, 1), job(2, 1, 2)};
    // Beat 1 is in the map without a start and beat 2 is not in it at all; neither element gets a
    // piece.
    const PenPlan plan = PenScheduler::plan(jobs, {{0, {2.0, 3}}, {1, {std::nullopt, 3}}}, 1);
    EXPECT_EQ(plan.pieces, (QList<PenPiece>{piece(0, 0, 1, 0, 2, 3)})) << "no start, no window: not drawn yet";
}

TEST(PenScheduler, SplitClosedShapesStartAtASeededPoint)
{
    const PenPlan plan = PenScheduler::plan({job(0, 9, 0, 0, true)}, {{0, {0.0, 5}}}, 0);
    const double f = seamOfElement0;
    // Pen 0 starts at f, about 0.883, and draws half the outline in 4.5 s. It reaches the end of
    // the path after about 1.05 s and goes on from 0, so its half becomes two pieces. Pen 1 draws
    // the other half, also forwards.
    const double seam = 4.5 * (1 - f) / 0.5;
    expectPieces(plan.pieces, {
                                  piece(0, f, 1, 0, 0, seam),
                                  piece(0, f - 0.5, f, 1, 0, 4.5),
                                  piece(0, 0, f - 0.5, 0, seam, 4.5),
                              });

    const PenPlan second = PenScheduler::plan({job(1, 9, 0, 0, true)}, {{0, {0.0, 5}}}, 0);
    const double g = seamOfElement1;
    // Here g is about 0.432, so pen 0 gets its half in one piece up to 0.932, and pen 1 is the one
    // that passes the end of the path, after about 0.62 s.
    const double secondSeam = 4.5 * (0.5 - g) / 0.5;
    expectPieces(second.pieces, {piece(1, g, g + 0.5, 0, 0, 4.5), piece(1, g + 0.5, 1, 1, 0, secondSeam),
                                 piece(1, 0, g, 1, secondSeam, 4.5)});

    const PenPlan whole = PenScheduler::plan({job(0, 2, 0, 0, true)}, {{0, {0.0, 5}}}, 0);
    EXPECT_EQ(whole.pieces, (QList<PenPiece>{piece(0, 0, 1, 0, 0, 2)})) << "drawn in one piece: starts at its first point";
}

TEST(PenScheduler, TheSeedMovesOnlyTheSeamsOfSplitClosedShapes)
{
    // Element 0 is closed and too long for one pen, element 1 is split but open, and element 2 is
    // closed but short. Only the pieces of element 0 may depend on the seed.
    const QList<PenJob> jobs = {job(0, 9, 0, 0, true), job(1, 9, 1), job(2, 3, 1, 0, true)};
    const BeatWindows beats = {{0, {0.0, 5}}, {1, {5.0, 5}}};
    const PenPlan a = PenScheduler::plan(jobs, beats, 0);
    const PenPlan b = PenScheduler::plan(jobs, beats, 12345);
    EXPECT_EQ(a, PenScheduler::plan(jobs, beats, 0));
    EXPECT_NE(a, b);
    auto notElement0 = [](const PenPlan &plan) {
        QList<PenPiece> rest;
        for (const PenPiece &p : plan.pieces) {
            if (p.element != 0)
                rest.append(p);
        }
        return rest;
    };
    EXPECT_EQ(notElement0(a), notElement0(b));
    expectSound(a, jobs);
    expectSound(b, jobs);
}

TEST(PenScheduler, SeedIsFnv1aOfTheUtf8Text)
{
    EXPECT_EQ(PenScheduler::seed(u""_s), 0xCBF29CE484222325ULL);
    EXPECT_EQ(PenScheduler::seed(u"a"_s), 0xAF63DC4C8601EC8CULL);
    EXPECT_EQ(PenScheduler::seed(u"foobar"_s), 0x85944171F73967E8ULL);
    EXPECT_NE(PenScheduler::seed(u"é"_s), PenScheduler::seed(u"e"_s));
}

TEST(PenScheduler, JobsFromAScript)
{
    const StrokeScript script = StrokeScriptParser::parse(
        u"DRAW box : rect 0 0 10 10\nSAY One.\nDRAW line : M 0 0 L 30 40\nTEXT 5 5 a b\n"_s);
    ASSERT_EQ(script.elements.size(), 3);
    // The rectangle comes before the first SAY, so it has no beat. Its perimeter is 4 x 10 = 40,
    // the line is 50 long, and the label has two visible characters at 4 each.
    const QList<PenJob> jobs = PenScheduler::jobs(script, {1.5, 2.5});
    ASSERT_EQ(jobs.size(), 3);
    EXPECT_EQ(jobs[0], (PenJob{0, 40, std::nullopt, true, 1.5}));
    EXPECT_EQ(jobs[1], (PenJob{1, 50, 0, false, 2.5}));
    EXPECT_EQ(jobs[2], (PenJob{2, 8, 0, false, 0})) << "labels charge per visible character; missing arrivals are 0";
}

TEST(PenScheduler, ProgressEasesInAndOut)
{
    const PenPiece p = piece(0, 0, 1, 0, 2, 4);
    EXPECT_EQ(PenScheduler::progress(p, 1), 0);
    EXPECT_EQ(PenScheduler::progress(p, 2), 0);
    // A quarter of the time gives 0.203125, the mean of the linear 0.25 and the smoothstep value 3
    // x 0.25² - 2 x 0.25³ = 0.15625, so the pen starts below its average speed.
    EXPECT_DOUBLE_EQ(PenScheduler::progress(p, 2.5), 0.203125);
    EXPECT_DOUBLE_EQ(PenScheduler::progress(p, 3), 0.5);
    EXPECT_EQ(PenScheduler::progress(p, 4), 1);
    EXPECT_EQ(PenScheduler::progress(p, 9), 1);
    EXPECT_EQ(PenScheduler::progress(p, notANumber), 0);
    // A piece without duration leaves nothing to divide by: it is undrawn at its start time and
    // complete right after it.
    const PenPiece instant = piece(0, 0, 1, 0, 2, 2);
    EXPECT_EQ(PenScheduler::progress(instant, 2), 0);
    EXPECT_EQ(PenScheduler::progress(instant, 2.001), 1);
}

TEST(PenScheduler, SamplesPlanTheSameWayAcrossRunsAndChunkings)
{
    for (const SketchSamples::Sample &sample : SketchSamples::all()) {
        SCOPED_TRACE(sample.name.toStdString());
        QStringList characters;
        for (const QChar c : sample.script)
            characters.append(QString(c));
        const StrokeScript whole = test::feed(sample.script).script;
        const StrokeScript perCharacter = test::feed(characters).script;
        ASSERT_EQ(whole, perCharacter);
        ASSERT_FALSE(whole.elements.isEmpty());

        const test::Timeline a = test::timelineFor(whole);
        const test::Timeline b = test::timelineFor(perCharacter);
        const quint64 seed = PenScheduler::seed(sample.script);
        const PenPlan plan = PenScheduler::plan(a.jobs, a.beats, seed);
        EXPECT_EQ(plan, PenScheduler::plan(b.jobs, b.beats, seed));
        EXPECT_EQ(plan, PenScheduler::plan(a.jobs, a.beats, seed));
        expectSound(plan, a.jobs);
        // expectSound does not notice an element that has no pieces, so the drawn ones are counted
        // here.
        QSet<int> drawn;
        for (const PenPiece &p : plan.pieces)
            drawn.insert(p.element);
        EXPECT_EQ(drawn.size(), whole.elements.size()) << "every element is drawn";
    }
}

TEST(PenScheduler, BadNumbersStillGiveASoundPlan)
{
    struct Case {
        const char *name;
        QList<PenJob> jobs;
        BeatWindows beats;
        // Number of pieces expected: 0 where the beat's start is not finite and nothing can be
        // timed, 8 where an endless length is spread over the pens.
        qsizetype pieces;
    };
    const Case cases[] = {
        {"length not a number", {PenJob{0, notANumber, 0, false, 0}}, {{0, {0.0, 3}}}, 1},
        {"negative length", {PenJob{0, -40, 0, true, 0}}, {{0, {0.0, 3}}}, 1},
        {"endless length", {PenJob{0, inf, 0, false, 0}}, {{0, {0.0, 3}}}, 8},
        {"arrival not a number", {PenJob{0, 80, std::nullopt, false, notANumber}, PenJob{1, 80, std::nullopt, false, notANumber}}, {}, 2},
        {"endless arrival", {PenJob{0, 80, 0, false, -inf}}, {{0, {0.0, 3}}}, 1},
        {"start not a number", {PenJob{0, 80, 0, false, 0}}, {{0, {notANumber, 3}}}, 0},
        {"endless start", {PenJob{0, 80, 0, false, 0}}, {{0, {inf, 3}}}, 0},
        {"one element twice", {PenJob{0, 80, 0, false, 0}, PenJob{0, 80, 1, false, 1}}, {{0, {0.0, 3}}, {1, {0.5, 3}}}, 2},
        {"element far out", {PenJob{std::numeric_limits<int>::max(), 80, 0, true, 0}}, {{0, {0.0, 3}}}, 1},
        {"start far away", {PenJob{0, 80, 0, false, 0}}, {{0, {1e300, 3}}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PenPlan plan = PenScheduler::plan(c.jobs, c.beats, 9);
        EXPECT_EQ(plan.pieces.size(), c.pieces) << describe(plan.pieces);
        for (const PenPiece &p : plan.pieces)
            EXPECT_TRUE(std::isfinite(p.start) && std::isfinite(p.end)) << describe(p);
        // The doubled element is drawn once per job and would sum to 2 in expectSound. The
        // std::string makes this compare text, not pointers.
        if (c.pieces > 0 && std::string(c.name) != "one element twice")
            expectSound(plan, c.jobs);
        (void)PenScheduler::beatsOverBudget(plan, c.jobs, c.beats);
    }
}

TEST(PenScheduler, ManyElementsArePlannedAndAnimated)
{
    // Streaming in one at a time over three beats: every batch pulls back
    // what has not started, the worst case for planning.
    StrokeScript script;
    QList<double> arrivals;
    // Closed triangles with a perimeter of 120 alternate with open lines of 80. That is 80,000
    // units, or 500 s at 160 units a second, against 8 x 7 = 56 pen seconds up to the last
    // deadline.
    for (int i = 0; i < 800; ++i) {
        Stroke stroke;
        stroke.id = u"s%1"_s.arg(i);
        stroke.solid = StrokeSolid::extrude(1);
        stroke.paths = {i % 2 == 0 ? StrokePath{{{0, 0, 0}, {40, 0, 0}, {0, 30, 0}, {0, 0, 0}}, true}
                                   : StrokePath{{{0, 0, 0}, {80, 0, 0}}, false}};
        script.elements.append(SketchElement{stroke, i % 3});
        arrivals.append(i * 0.001);
    }
    const QList<PenJob> jobs = PenScheduler::jobs(script, arrivals);
    const BeatWindows beats = {{0, {0.0, 5}}, {1, {1.0, 5}}, {2, {2.0, 5}}};
    const kolu::testing::CpuTimer timer;
    const PenPlan plan = PenScheduler::plan(jobs, beats, 3);
    EXPECT_LT(timer.elapsed(), 20'000);
    expectSound(plan, {});
    EXPECT_EQ(plan.pens, PenScheduler::maxPens);
    EXPECT_EQ(PenScheduler::beatsOverBudget(plan, jobs, beats), (QList<int>{})) << "sped up, not late";

    ASSERT_TRUE(plan.finish());
    EXPECT_LE(SketchAnimator::frame(script, plan, 3).pens.size(), PenScheduler::maxPens);
    // One second after the last piece ends, the solids must have reached their full value as well
    // as the strokes.
    const SketchFrame last = SketchAnimator::frame(script, plan, *plan.finish() + 1);
    ASSERT_EQ(last.strokes.size(), script.elements.size());
    for (const StrokeState &s : last.strokes) {
        EXPECT_EQ(s.drawn, (QList<ClosedRange>{{0, 1}})) << s.element;
        EXPECT_EQ(s.solid, 1) << s.element;
    }
}

TEST(PenBudget, ReportsTheBeatsThatRunPastTheirWindow)
{
    // Element 1 is late in beat 0 twice over, element 3 late without a beat,
    // element 4 belongs to a beat with no start yet.
    const QList<PenJob> jobs = {job(0, 3, 0),   job(1, 1, 0, 2.9), job(5, 1, 0, 2.95),
                                job(2, 5, std::nullopt, 0), job(3, 1, std::nullopt, 4.9), job(4, 1, 7)};
    const BeatWindows beats = {{0, {0.0, 3}}, {7, {std::nullopt, 3}}};
    const PenPlan plan = PenScheduler::plan(jobs, beats, 1);
    EXPECT_EQ(PenScheduler::beatsOverBudget(plan, jobs, beats), (QList<int>{-1, 0}));
    EXPECT_TRUE(PenScheduler::beatsOverBudget(PenPlan{}, jobs, beats).isEmpty());
}

TEST(PenBudget, MeasuresHandMadePlansAgainstTheSameDeadlines)
{
    const QList<PenJob> jobs = {job(0, 1, 0), job(1, 1, 1), job(2, 1, 2), job(3, 1, std::nullopt, 2)};
    const BeatWindows beats = {{0, {0.0, 3}}, {1, {10.0, 0.1}}, {2, {std::nullopt, 1}}};
    struct Case {
        const char *name;
        PenPiece piece;
        QList<int> expected;
    };
    // The deadlines are 3 for beat 0, 10.25 for beat 1, whose 0.1 s counts as 0.25 s, and 2 + 5 =
    // 7 for the job without a beat. Ending less than a millionth late is still in time, which
    // absorbs rounding.
    const Case cases[] = {
        {"in time", piece(0, 0, 1, 0, 0, 3), {}},
        {"within a millionth", piece(0, 0, 1, 0, 0, 3 + 5e-7), {}},
        {"over", piece(0, 0, 1, 0, 0, 3 + 2e-6), {0}},
        {"short window counts as a quarter second", piece(1, 0, 1, 0, 10, 10.3), {1}},
        {"beat without a start", piece(2, 0, 1, 0, 0, 100), {}},
        {"element without a job", piece(9, 0, 1, 0, 0, 100), {}},
        {"no beat: five seconds after the first arrival", piece(3, 0, 1, 0, 2, 7.1), {-1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PenScheduler::beatsOverBudget(PenPlan{{c.piece}, 1}, jobs, beats), c.expected);
    }
}
