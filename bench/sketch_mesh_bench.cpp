// The mesh work of the sketch renderer for every frame of the largest built-in
// sample while it draws: each visible stroke's drawn ranges dashed and split
// per polyline, and the tube, halo and lathe geometry asked for, as the stroke
// nodes do at display rate.
#include "../tests/AssistantCore/Sketch/PenTestSupport.h"

#include "Sketch/PenScheduler.h"
#include "Sketch/SketchAnimator.h"
#include "Sketch/SketchSamples.h"
#include "Sketch/StrokeScriptParser.h"
#include "VisualBoard/LatheMesh.h"
#include "VisualBoard/SketchPaths.h"
#include "VisualBoard/TubeMesh.h"

#include <benchmark/benchmark.h>

#include <QHash>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

using namespace kolu;

namespace {

Vec3 scenePoint(const Vec3 &p)
{
    return {(p.x - 80) * 0.1, (50 - p.y) * 0.1, p.z * 0.1};
}

// What one stroke's node group keeps between frames, as far as meshes go.
struct StrokeMeshes {
    Stroke stroke;
    SketchPaths paths;
    std::vector<TubeMesh> tubes;
    std::vector<TubeMesh> halos;
    std::optional<LatheMesh> lathe;

    explicit StrokeMeshes(const Stroke &s)
        : stroke(s)
        , paths(s)
    {
        const double w = std::max(s.width, 0.6);
        for (qsizetype i = 0; i < paths.polylines.size(); ++i) {
            QList<Vec3> scene;
            for (const Vec3 &p : paths.polylines[i])
                scene.append(scenePoint(p));
            tubes.emplace_back(scene, w * 0.05, paths.closed[i]);
            halos.emplace_back(scene, (w + 0.7) * 0.1, paths.closed[i]);
        }
        if (s.solid.kind == StrokeSolid::Kind::Lathe && !paths.polylines.isEmpty()) {
            QList<Vec3> profile;
            for (const Vec3 &p : paths.polylines.first())
                profile.append(scenePoint(p));
            lathe.emplace(profile, LatheMesh::axis(profile));
        }
    }

    // Returns a count of geometries handed out, so nothing is optimised away.
    int apply(const StrokeState &state)
    {
        QList<ClosedRange> ranges = state.drawn;
        if (stroke.dashed)
            ranges = paths.dashes(ranges, std::max(stroke.width * 5, 4.5), std::max(stroke.width * 3.5, 3.5));
        const QList<QList<ClosedRange>> local = paths.local(ranges);
        int handed = 0;
        for (qsizetype i = 0; i < local.size(); ++i) {
            const TubeMesh::Drawn tube = tubes[size_t(i)].geometry(local[i]);
            const TubeMesh::Drawn halo = halos[size_t(i)].geometry(local[i]);
            handed += bool(tube.body) + bool(tube.tip) + bool(halo.body) + bool(halo.tip);
        }
        if (lathe && state.solid > 0.005) {
            const double g = 1 - std::pow(1 - std::clamp(state.solid, 0.0, 1.0), 3);
            handed += bool(lathe->geometry(g));
        }
        return handed;
    }
};

struct Fixture {
    QString name;
    QList<SketchFrame> frames; // 60 a second, from the first stroke to the last
    int strokes = 0;
    int lathes = 0;
};

const Fixture &largestSample()
{
    static const Fixture fixture = [] {
        Fixture f;
        StrokeScript script;
        QString text;
        for (const SketchSamples::Sample &sample : SketchSamples::all()) {
            const StrokeScript parsed = StrokeScriptParser::parse(sample.script);
            if (parsed.elements.size() > script.elements.size()) {
                script = parsed;
                text = sample.script;
                f.name = sample.name;
            }
        }
        const test::Timeline timeline = test::timelineFor(script);
        const PenPlan plan = PenScheduler::plan(timeline.jobs, timeline.beats, PenScheduler::seed(text));
        const double end = plan.finish().value_or(0) + SketchAnimator::solidGrowth;
        for (int frame = 0; frame / 60.0 <= end; ++frame)
            f.frames.append(SketchAnimator::frame(script, plan, frame / 60.0));
        for (const SketchElement &element : script.elements) {
            if (const Stroke *stroke = element.stroke()) {
                ++f.strokes;
                f.lathes += stroke->solid.kind == StrokeSolid::Kind::Lathe;
            }
        }
        return f;
    }();
    return fixture;
}

// One playthrough from empty caches: meshes are built the first time their
// stroke shows, as the renderer does, and that cost lands on that frame.
void BM_MeshWorkPerFrame(benchmark::State &state)
{
    const Fixture &f = largestSample();
    double worst = 0;
    for (auto _ : state) {
        QHash<int, std::shared_ptr<StrokeMeshes>> groups;
        int handed = 0;
        for (const SketchFrame &frame : f.frames) {
            const auto start = std::chrono::steady_clock::now();
            for (const StrokeState &s : frame.strokes) {
                std::shared_ptr<StrokeMeshes> &group = groups[s.element];
                if (!group || group->stroke != s.stroke)
                    group = std::make_shared<StrokeMeshes>(s.stroke);
                handed += group->apply(s);
            }
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            worst = std::max(worst, took.count());
        }
        benchmark::DoNotOptimize(handed);
    }
    state.SetLabel(f.name.toStdString());
    state.counters["frames"] = double(f.frames.size());
    state.counters["strokes"] = double(f.strokes);
    state.counters["lathes"] = double(f.lathes);
    state.counters["time_per_frame"] = benchmark::Counter(double(f.frames.size()),
                                                          benchmark::Counter::kIsIterationInvariantRate
                                                              | benchmark::Counter::kInvert);
    state.counters["worst_frame_us"] = worst * 1e6;
}
BENCHMARK(BM_MeshWorkPerFrame)->Unit(benchmark::kMillisecond);

// The same frames once every mesh exists: what a frame costs in steady drawing.
void BM_MeshWorkPerFrameWarm(benchmark::State &state)
{
    const Fixture &f = largestSample();
    QHash<int, std::shared_ptr<StrokeMeshes>> groups;
    for (const SketchFrame &frame : f.frames)
        for (const StrokeState &s : frame.strokes)
            if (!groups.contains(s.element))
                groups.insert(s.element, std::make_shared<StrokeMeshes>(s.stroke));
    for (auto _ : state) {
        int handed = 0;
        for (const SketchFrame &frame : f.frames)
            for (const StrokeState &s : frame.strokes)
                handed += groups[s.element]->apply(s);
        benchmark::DoNotOptimize(handed);
    }
    state.counters["time_per_frame"] = benchmark::Counter(double(f.frames.size()),
                                                          benchmark::Counter::kIsIterationInvariantRate
                                                              | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MeshWorkPerFrameWarm)->Unit(benchmark::kMillisecond);

// Building every stroke's meshes of the sample once, as when a drawing is shown anew.
void BM_BuildAllMeshes(benchmark::State &state)
{
    const Fixture &f = largestSample();
    const SketchFrame &last = f.frames.last();
    for (auto _ : state) {
        for (const StrokeState &s : last.strokes) {
            StrokeMeshes group(s.stroke);
            benchmark::DoNotOptimize(group.tubes.data());
        }
    }
    state.counters["strokes"] = double(last.strokes.size());
}
BENCHMARK(BM_BuildAllMeshes)->Unit(benchmark::kMicrosecond);

} // namespace
