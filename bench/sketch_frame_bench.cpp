// SketchAnimator::frame() over the whole narrated timeline of the largest
// built-in sample, 60 instants a second, as the sketch view asks for them.
#include "../tests/AssistantCore/Sketch/PenTestSupport.h"

#include "Sketch/PenScheduler.h"
#include "Sketch/SketchAnimator.h"
#include "Sketch/SketchSamples.h"
#include "Sketch/StrokeScriptParser.h"

#include <benchmark/benchmark.h>

using namespace kolu;

namespace {

struct Fixture {
    StrokeScript script;
    PenPlan plan;
    QList<double> instants;
};

const Fixture &largestSample()
{
    static const Fixture fixture = [] {
        Fixture f;
        QString text;
        for (const SketchSamples::Sample &sample : SketchSamples::all()) {
            const StrokeScript script = StrokeScriptParser::parse(sample.script);
            if (script.elements.size() > f.script.elements.size()) {
                f.script = script;
                text = sample.script;
            }
        }
        const test::Timeline timeline = test::timelineFor(f.script);
        f.plan = PenScheduler::plan(timeline.jobs, timeline.beats, PenScheduler::seed(text));
        // From a second before the first stroke to a second after the last.
        const double end = f.plan.finish().value_or(0) + 1;
        for (int frame = -60; frame / 60.0 <= end; ++frame)
            f.instants.append(frame / 60.0);
        return f;
    }();
    return fixture;
}

void BM_SketchFrames(benchmark::State &state)
{
    const Fixture &f = largestSample();
    for (auto _ : state) {
        for (const double t : f.instants)
            benchmark::DoNotOptimize(SketchAnimator::frame(f.script, f.plan, t));
    }
    state.counters["elements"] = double(f.script.elements.size());
    state.counters["pieces"] = double(f.plan.pieces.size());
    state.counters["frames"] = double(f.instants.size());
    state.counters["time_per_frame"] = benchmark::Counter(double(f.instants.size()),
                                                          benchmark::Counter::kIsIterationInvariantRate
                                                              | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SketchFrames)->Unit(benchmark::kMillisecond);

// The explainer plans again whenever a sentence's start or an element arrives.
void BM_PlanLargestSample(benchmark::State &state)
{
    const Fixture &f = largestSample();
    const test::Timeline timeline = test::timelineFor(f.script);
    for (auto _ : state)
        benchmark::DoNotOptimize(PenScheduler::plan(timeline.jobs, timeline.beats, 1));
}
BENCHMARK(BM_PlanLargestSample)->Unit(benchmark::kMicrosecond);

} // namespace
