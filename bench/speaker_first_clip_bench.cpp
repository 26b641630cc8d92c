// Time from the Thinker's first text piece to the first clip handed to the
// audio output, with the built-in Speaker (espeak-ng) and a Thinker that
// streams at once; beside it, in the same iterations, the Speaker's own time
// for that first sentence. The difference is what the pipeline adds.
#include "Models/BundledPacks.h"
#include "Models/ModelRegistry.h"
#include "Pipeline/ConversationPipeline.h"
#include "Pipeline/ProsodyPlanner.h"
#include "Pipeline/SentenceVoice.h"
#include "SpeechEngines/KokoroVoice.h"

#include "BenchEngines.h"


#include <benchmark/benchmark.h>

#include <chrono>

using namespace kolu;
using namespace kolu::bench;
using Clock = std::chrono::steady_clock;

namespace {

const QString kFirstSentence = QStringLiteral("This is the first sentence of the answer.");

constexpr int kMaxTurns = 10000000;

QCoro::Task<> timeSynthesis(std::shared_ptr<KokoroVoice> voice, SpokenLine line, std::optional<Clock::time_point> *end)
{
    (void)co_await voice->synthesize(line.text, line.prosody);
    *end = Clock::now();
}

QCoro::Task<> load(std::shared_ptr<KokoroVoice> voice, bool *done)
{
    co_await voice->load();
    *done = true;
}

std::shared_ptr<KokoroVoice> builtInSpeaker()
{
    for (const ModelPack &pack : ModelRegistry::scan(BundledPacks::defaultDirectory()).packs) {
        if (pack.id() != QStringLiteral("speaker-en-us"))
            continue;
        auto voice = std::make_shared<KokoroVoice>(pack);
        bool done = false;
        auto loading = load(voice, &done);
        spinUntil([&] { return done; }, kMaxTurns);
        return voice;
    }
    return nullptr;
}

void BM_FirstPieceToFirstClipWithEspeak(benchmark::State &state)
{
    auto voice = builtInSpeaker();
    if (!voice) {
        state.SkipWithError("the built-in Speaker pack is missing");
        return;
    }
    auto thinker = std::make_shared<StreamingThinker>();
    auto output = std::make_shared<StampingOutput>();
    auto pipeline = std::make_shared<ConversationPipeline>(thinker, nullptr, voice, output);
    // The line the pipeline voices first: the sentence made speakable, with its planned prosody.
    const SpokenLine line = ProsodyPlanner::plan(SentenceVoice::speakable(kFirstSentence));

    double pipelineSeconds = 0.0;
    double synthesisSeconds = 0.0;
    for (auto _ : state) {
        const auto pipelineTime = firstPieceToFirstClip(*pipeline, *thinker, *output, kFirstSentence + u' ', kMaxTurns);
        if (!pipelineTime) {
            state.SkipWithError("no clip reached the output");
            break;
        }
        const double viaPipeline = *pipelineTime;

        std::optional<Clock::time_point> end;
        const auto alone = Clock::now();
        auto timing = timeSynthesis(voice, line, &end);
        spinUntil([&] { return end.has_value(); }, kMaxTurns);
        const double synthesisAlone = std::chrono::duration<double>(*end - alone).count();

        state.SetIterationTime(viaPipeline);
        pipelineSeconds += viaPipeline;
        synthesisSeconds += synthesisAlone;
    }
    const double n = double(state.iterations());
    state.counters["synthesis_alone_us"] = n > 0 ? synthesisSeconds / n * 1e6 : 0.0;
    state.counters["added_pct"] = synthesisSeconds > 0 ? (pipelineSeconds - synthesisSeconds) / synthesisSeconds * 100.0 : 0.0;
}
BENCHMARK(BM_FirstPieceToFirstClipWithEspeak)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
