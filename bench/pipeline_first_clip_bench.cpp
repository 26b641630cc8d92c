// Time from the Thinker's first text piece to the first clip handed to the
// audio output, with engines that answer at once.
#include "Engines/TextToSpeech.h"
#include "Pipeline/ConversationPipeline.h"

#include "BenchEngines.h"

#include <benchmark/benchmark.h>

using namespace kolu;
using namespace kolu::bench;

namespace {

// Measures the delay the conversation pipeline itself adds between a first piece of text and a
// first clip. A scripted thinker feeds the pipeline, the speaker here answers without waiting for
// anything, and the output at the far end lets the helper work out the elapsed seconds. One
// pipeline serves all rounds, so building it is not counted.
ModelManifest manifestOf(ModelKind kind)
{
    return ModelManifest::make(QStringLiteral("bench"), kind, QStringLiteral("Bench"), QStringLiteral("bench"), 0, 8, 1);
}

class InstantSpeaker : public TextToSpeech {
public:
    const ModelManifest &manifest() const override { return m_manifest; }
    QCoro::Task<> load() override { co_return; }
    QCoro::Task<> unload() override { co_return; }
    QCoro::Task<AudioClip> synthesize(QString, Prosody prosody) override
    {
        // 4800 samples at 24 kHz make a clip of 0.2 s, the same whatever the text.
        co_return AudioClip{QList<float>(4800, 0.1f), 24000.0, prosody};
    }

private:
    ModelManifest m_manifest = manifestOf(ModelKind::Tts);
};

constexpr int kMaxTurns = 1000000;

void BM_FirstPieceToFirstClip(benchmark::State &state)
{
    auto thinker = std::make_shared<StreamingThinker>();
    auto output = std::make_shared<StampingOutput>();
    auto pipeline = std::make_shared<ConversationPipeline>(thinker, nullptr, std::make_shared<InstantSpeaker>(), output);
    for (auto _ : state) {
        const auto seconds = firstPieceToFirstClip(
            *pipeline, *thinker, *output, QStringLiteral("This is the first sentence of the answer. "), kMaxTurns);
        // An empty result means there is no time to report; the loop must be left here, before the
        // value is read.
        if (!seconds) {
            state.SkipWithError("no clip reached the output");
            break;
        }
        state.SetIterationTime(*seconds);
    }
}
// Manual time makes the seconds set in each round the reported figure, not the duration of the
// whole loop body.
BENCHMARK(BM_FirstPieceToFirstClip)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
