// Cost of scoring one 256 ms slice (4096 samples at 16 kHz) with the built-in
// speech detector; the budget is 1 % of the slice's duration, 2.56 ms.
#include "Audio/AudioResampler.h"
#include "Models/BundledPacks.h"
#include "Models/ModelRegistry.h"
#include "SpeechEngines/EspeakSynthesizer.h"
#include "SpeechEngines/SileroSpeechDetector.h"

#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <optional>

using namespace kolu;

namespace {

std::optional<QString> builtInFolder(const QString &id)
{
    for (const ModelPack &pack : ModelRegistry::scan(BundledPacks::defaultDirectory()).packs)
        if (pack.id() == id)
            return pack.directory;
    return std::nullopt;
}

// Speech slices, so the detector does its full work (voiced frames and a
// full warm-up history).
QList<QList<float>> speechSlices()
{
    const auto folder = builtInFolder(QStringLiteral("speaker-en-us"));
    if (!folder)
        return {};
    EspeakSynthesizer espeak(*folder);
    espeak.initialize({QStringLiteral("en-us")});
    const auto voiced = espeak.synthesize(QStringLiteral("Scoring a slice of speech costs almost nothing at all."),
                                          QStringLiteral("en-us"), 1.0f);
    const QList<float> audio = AudioResampler::resample(voiced.samples, voiced.sampleRate, 16000.0);
    QList<QList<float>> out;
    for (qsizetype at = 0; at + SileroSpeechDetector::sliceLength <= audio.size(); at += SileroSpeechDetector::sliceLength)
        out.append(audio.mid(at, SileroSpeechDetector::sliceLength));
    return out;
}

void BM_ScoreOneSlice(benchmark::State &state)
{
    const auto file = SileroSpeechDetector::locate(BundledPacks::defaultDirectory());
    const QList<QList<float>> slices = speechSlices();
    if (!file || slices.isEmpty()) {
        state.SkipWithError("the built-in packs are missing");
        return;
    }
    SileroSpeechDetector detector(*file);
    qsizetype next = 0;
    for (auto _ : state) {
        // Inline scoring: the task has finished when it is returned.
        QCoro::Task<float> task = detector.probability(slices.at(next));
        benchmark::DoNotOptimize(task);
        next = (next + 1) % slices.size();
    }
    // Seconds per slice ÷ 0.00256 s: the cost in percent of the slice's 256 ms.
    state.counters["percent_of_slice"] =
        benchmark::Counter(0.00256, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_ScoreOneSlice)->Unit(benchmark::kMicrosecond);
