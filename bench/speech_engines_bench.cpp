// Real-time factors of the built-in Speaker (espeak-ng) and Listener
// (pocketsphinx): seconds of work per second of audio, through the engine
// adapters as the pipeline calls them (worker hop and resampling included).
#include "Audio/AudioResampler.h"
#include "Engines/AudioClip.h"
#include "Models/BundledPacks.h"
#include "Models/ModelRegistry.h"
#include "SpeechEngines/KokoroVoice.h"
#include "SpeechEngines/ParakeetSTT.h"

#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <optional>

using namespace kolu;
using Clock = std::chrono::steady_clock;

namespace {

// Carries a task's outcome out to await(): the value goes to *out, an exception to *error. The
// pointers refer to locals of await(), which stays in its frame until one of the two is set.
template<typename T>
QCoro::Task<> store(QCoro::Task<T> task, std::optional<T> *out, std::exception_ptr *error, QEventLoop *loop)
{
    try {
        out->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
    loop->quit();
}

// Blocks the caller until the task ends while still running the event loop, so that work resuming
// on this thread can proceed. T cannot be void, since the result passes through an optional.
template<typename T>
T await(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> out;
    std::exception_ptr error;
    auto running = store(std::move(task), &out, &error, &loop);
    // A task that finishes without suspending has already called quit(), which has no effect on a
    // loop not yet running; exec() would then wait forever.
    if (!out && !error)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*out);
}

// Gives load() a value so that await() can take it. The bool is always true; a failed load shows
// up as an exception instead.
QCoro::Task<bool> loaded(std::shared_ptr<ModelEngine> engine)
{
    co_await engine->load();
    co_return true;
}

// The first pack with this id wins. On nullopt, the value() calls in speaker() and listener()
// throw.
std::optional<ModelPack> builtIn(const QString &id)
{
    for (const ModelPack &pack : ModelRegistry::scan(BundledPacks::defaultDirectory()).packs)
        if (pack.id() == id)
            return pack;
    return std::nullopt;
}

std::shared_ptr<KokoroVoice> speaker()
{
    // Loaded once and shared, so benchmark functions that are entered repeatedly don't load the
    // voice again.
    static const std::shared_ptr<KokoroVoice> voice = [] {
        auto v = std::make_shared<KokoroVoice>(builtIn(QStringLiteral("speaker-en-us")).value());
        await(loaded(v));
        return v;
    }();
    return voice;
}

std::shared_ptr<ParakeetSTT> listener()
{
    static const std::shared_ptr<ParakeetSTT> stt = [] {
        auto l = std::make_shared<ParakeetSTT>(builtIn(QStringLiteral("listener-en-us")).value());
        await(loaded(l));
        return l;
    }();
    return stt;
}

const QString kSentence = QStringLiteral(
    "The sun is a star at the heart of our solar system, about a hundred and fifty million kilometres away.");

// Both sums cover all iterations: 2 s of work for 10 s of audio gives an rtf of 0.2, and below 1
// is faster than real time. Silent output reports 0 rather than dividing by zero.
void reportFactor(benchmark::State &state, double workSeconds, double audioSeconds)
{
    state.counters["audio_s"] = audioSeconds / double(state.iterations());
    state.counters["rtf"] = audioSeconds > 0.0 ? workSeconds / audioSeconds : 0.0;
}

void BM_SynthesisRealTimeFactor(benchmark::State &state)
{
    auto voice = speaker();
    double work = 0.0;
    double audio = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const AudioClip clip = await(voice->synthesize(kSentence, Prosody::neutral()));
        // Read before the bookkeeping below, so only the synthesis and its wait are timed.
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        work += seconds;
        audio += clip.duration();
    }
    reportFactor(state, work, audio);
}
BENCHMARK(BM_SynthesisRealTimeFactor)->UseManualTime()->Unit(benchmark::kMillisecond);

// Arg 0: a spoken question as the Speaker makes it (22.05 kHz, resampled by
// the Listener). Arg 1: a longer utterance already at 16 kHz, as the
// microphone delivers it.
void BM_RecognitionRealTimeFactor(benchmark::State &state)
{
    auto voice = speaker();
    auto stt = listener();
    // Synthesised once, ahead of the loop, so the Speaker's work is not counted as recognition.
    AudioClip clip = await(voice->synthesize(state.range(0) == 0 ? QStringLiteral("How many people live in China?")
                                                                 : kSentence,
                                             Prosody::neutral()));
    if (state.range(0) == 1)
        clip = AudioClip{AudioResampler::resample(clip.samples, clip.sampleRate, 16000.0), 16000.0, clip.prosody};
    double work = 0.0;
    double audio = 0.0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const QString text = await(stt->transcribe(clip));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(text);
        state.SetIterationTime(seconds);
        work += seconds;
        audio += clip.duration();
    }
    reportFactor(state, work, audio);
}
// Each argument becomes its own run of at least three seconds.
BENCHMARK(BM_RecognitionRealTimeFactor)->Arg(0)->Arg(1)->MinTime(3.0)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
