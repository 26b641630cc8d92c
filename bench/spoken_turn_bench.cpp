// Time from a delivered spoken question of about two seconds to the first
// answer clip handed to the audio output, through the application model with
// the real Listener and Speaker of the built-in packs and a Thinker that
// answers at once. Counters split it into recognition, the first sentence's
// synthesis and the rest (routing, pipeline and event-loop turns).
//
// With argument 1 the question arrives as the microphone hands a press on:
// 40 ms pieces in real time while the key is held, then the utterance with
// the release's last piece and tail. With 0 only the utterance arrives.
#include "KOLUKit/AppModel.h"

#include "Audio/AudioResampler.h"
#include "Engines/VoiceInput.h"
#include "Models/BundledPacks.h"
#include "Models/ModelRegistry.h"
#include "SpeechEngines/KokoroVoice.h"
#include "SpeechEngines/ParakeetSTT.h"

#include "BenchEngines.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace kolu;
using namespace kolu::bench;
using Clock = std::chrono::steady_clock;

namespace {

// This bounds event-loop turns, not time. spinUntil returns silently when they run out, so a
// caller has to look at its condition again to tell success from giving up.
constexpr int kMaxTurns = 10000000;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The stream is filled and finished before it is handed back, so whoever reads the answer never
// waits for this model. It holds two pieces of one sentence each.
class InstantThinker : public LanguageModel {
public:
    const ModelManifest &manifest() const override { return m_manifest; }
    QCoro::Task<> load() override { co_return; }
    QCoro::Task<> unload() override { co_return; }
    AsyncStream<QString> stream(ChatMessages) override
    {
        auto [stream, out] = AsyncStream<QString>::create();
        out.yield(QStringLiteral("The universe is about fourteen billion years old. "));
        out.yield(QStringLiteral("That is a long time."));
        out.finish();
        // A structured binding is not moved implicitly on return, so the move has to be written
        // out.
        return std::move(stream);
    }
    AsyncStream<QString> stream(ChatMessages messages, ResponseFormat) override { return stream(std::move(messages)); }

private:
    // The same arguments build the catalog's pack in the benchmark below, so the engine and its
    // pack describe themselves alike.
    ModelManifest m_manifest = ModelManifest::make(QStringLiteral("bench-thinker"), ModelKind::Llm,
                                                   QStringLiteral("Bench"), QStringLiteral("bench"), 0, 8, 1);
};

// The real Listener, timed.
class TimedListener : public SpeechToText {
public:
    explicit TimedListener(const ModelPack &pack) : m_inner(std::make_shared<ParakeetSTT>(pack)) {}
    const ModelManifest &manifest() const override { return m_inner->manifest(); }
    QCoro::Task<> load() override { co_await m_inner->load(); }
    QCoro::Task<> unload() override { co_await m_inner->unload(); }
    // Passed on untimed: whatever the engine does with pieces during the press stays out of the
    // recognition figure, which covers transcribe() alone.
    void hearAhead(const QList<float> &samples, bool startsUtterance) override
    {
        m_inner->hearAhead(samples, startsUtterance);
    }
    QCoro::Task<QString> transcribe(AudioClip clip) override
    {
        // The span runs until this coroutine resumes, so it includes any wait for the event loop
        // to deliver the result. Each call overwrites both stamps; the benchmark reads them once
        // per turn.
        began = Clock::now();
        QString text = co_await m_inner->transcribe(std::move(clip));
        ended = Clock::now();
        co_return text;
    }
    Clock::time_point began, ended;

private:
    std::shared_ptr<ParakeetSTT> m_inner;
};

// The real Speaker, timing the first sentence after reset.
class TimedSpeaker : public TextToSpeech {
public:
    explicit TimedSpeaker(const ModelPack &pack) : inner(std::make_shared<KokoroVoice>(pack)) {}
    const ModelManifest &manifest() const override { return inner->manifest(); }
    QCoro::Task<> load() override { co_await inner->load(); }
    QCoro::Task<> unload() override { co_await inner->unload(); }
    // The start time lives in each call's own coroutine frame, so overlapping calls cannot mix up
    // their times. Only the first call to finish after a reset is kept; later sentences leave the
    // figure alone.
    QCoro::Task<AudioClip> synthesize(QString text, Prosody prosody) override
    {
        const auto start = Clock::now();
        AudioClip clip = co_await inner->synthesize(std::move(text), prosody);
        if (!first) {
            first = msBetween(start, Clock::now());
        }
        co_return clip;
    }
    // Open to the benchmark so that it can synthesize the question without passing through the
    // timing above.
    std::shared_ptr<KokoroVoice> inner;
    std::optional<double> first;
};

// The microphone controls do nothing; events enter only through send(), which puts them into the
// stream that events() gives out.
class BenchVoiceInput : public VoiceInput {
public:
    // create() gives a stream and its writing end as one pair. Delegating lets both members come
    // from the same pair; two separate calls would leave send() writing to a stream nobody reads.
    BenchVoiceInput() : BenchVoiceInput(AsyncStream<VoiceInputEvent>::create()) {}
    AsyncStream<VoiceInputEvent> &events() override { return m_events; }
    QCoro::Task<> prepare() override { co_return; }
    QCoro::Task<> pushToTalk(bool) override { co_return; }
    QCoro::Task<> listenLive(bool) override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    void send(VoiceInputEvent event) { m_sink.yield(std::move(event)); }

private:
    explicit BenchVoiceInput(std::pair<AsyncStream<VoiceInputEvent>, AsyncStream<VoiceInputEvent>::Continuation> p)
        : m_events(std::move(p.first)), m_sink(std::move(p.second))
    {
    }
    AsyncStream<VoiceInputEvent> m_events;
    AsyncStream<VoiceInputEvent>::Continuation m_sink;
};

// Lets plain code wait for a coroutine: the caller drops the returned task and spins the event
// loop until the flag is set. The model and the flag are held by pointer and must outlive the
// coroutine.
QCoro::Task<> startModel(AppModel *model, bool *done)
{
    co_await model->start();
    *done = true;
}

// The clip is written before the flag, so a caller that sees the flag set can read the clip. The
// engine and text are taken by value and live as long as the coroutine.
QCoro::Task<> speak(std::shared_ptr<TextToSpeech> tts, QString text, AudioClip *out, bool *done)
{
    *out = co_await tts->synthesize(std::move(text), Prosody::neutral());
    *done = true;
}

// Scans the pack folder anew on each call and copies out the first pack with this id, or gives
// nothing when there is none.
std::optional<ModelPack> builtIn(const QString &id)
{
    for (const ModelPack &pack : ModelRegistry::scan(BundledPacks::defaultDirectory()).packs)
        if (pack.id() == id)
            return pack;
    return std::nullopt;
}

void BM_SpokenQuestionToFirstClip(benchmark::State &state)
{
    const auto listenerPack = builtIn(QStringLiteral("listener-en-us"));
    const auto speakerPack = builtIn(QStringLiteral("speaker-en-us"));
    if (!listenerPack || !speakerPack) {
        state.SkipWithError("the built-in packs are missing");
        return;
    }
    // Settings go to a throwaway file, so the run neither reads nor changes the user's own. The
    // folder is declared first and therefore removed last, after everything that uses the file.
    QTemporaryDir dir;
    auto settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("KOLU.conf")), QSettings::IniFormat);
    // Both stay null until the factory functions below run, which is how the benchmark gets hold
    // of the engines the application model creates.
    std::shared_ptr<TimedListener> listener;
    std::shared_ptr<TimedSpeaker> speaker;
    EngineFactory factory;
    factory.llm.insert(QStringLiteral("bench"), [](const ModelPack &) { return std::make_shared<InstantThinker>(); });
    factory.stt.insert(listenerPack->manifest.engine, [&](const ModelPack &pack) {
        listener = std::make_shared<TimedListener>(pack);
        return listener;
    });
    factory.tts.insert(speakerPack->manifest.engine, [&](const ModelPack &pack) {
        speaker = std::make_shared<TimedSpeaker>(pack);
        return speaker;
    });
    ModelCatalog catalog;
    catalog.packs << ModelPack(ModelManifest::make(QStringLiteral("bench-thinker"), ModelKind::Llm,
                                                   QStringLiteral("Bench"), QStringLiteral("bench"), 0, 8, 1))
                  << *listenerPack << *speakerPack;
    // The choice is stored before the model is built; the model's own Preferences share this
    // QSettings object and so see it.
    Preferences(settings).setSelection(Selection{QStringLiteral("bench-thinker"), listenerPack->id(), speakerPack->id()});
    auto output = std::make_shared<StampingOutput>();
    auto voice = std::make_shared<BenchVoiceInput>();
    AppModel model(factory, output, voice, Preferences(settings), HardwareProfile{QStringLiteral("Bench"), 64, false},
                   [&] { return catalog; }, [] { return QDateTime::currentDateTimeUtc(); });
    bool started = false;
    startModel(&model, &started);
    spinUntil([&] { return started; }, kMaxTurns);
    // Catches a start that ran out of turns as well as one that fell back to something else. Past
    // this point both engine pointers can be used.
    if (model.phase() != AppModel::Phase::ready() || !model.fallbacks().isEmpty() || !speaker || !listener) {
        state.SkipWithError("the model did not warm up with both speech engines");
        return;
    }

    AudioClip spokenQuestion;
    bool spoken = false;
    speak(speaker->inner, QStringLiteral("How many people live in China and in India?"), &spokenQuestion, &spoken);
    spinUntil([&] { return spoken; }, kMaxTurns);
    // As the microphone delivers it.
    const AudioClip question{AudioResampler::resample(spokenQuestion.samples, spokenQuestion.sampleRate, 16000), 16000,
                             Prosody::neutral()};
    state.counters["question_s"] = question.duration();
    const bool pressHandedOn = state.range(0) == 1;
    constexpr qsizetype piece = 640;                 // one 40 ms tick
    // 2240 samples are 640 for the last tick plus 1600 for the tail at 16 kHz. A two-second
    // question of 32000 samples leaves 29760: 46 whole pieces and one of 320.
    const qsizetype held = question.samples.size() - 2240; // all but the last tick and the 0.1 s tail

    double recognition = 0, synthesis = 0, rest = 0;
    for (auto _ : state) {
        // Both keep only the first value after a reset, so without this every turn would report
        // the first turn's times.
        output->played.reset();
        speaker->first.reset();
        if (pressHandedOn) {
            for (qsizetype at = 0; at < held; at += piece) {
                // The deadline is taken before the piece is sent, so handling the piece counts
                // towards its 40 ms. Meanwhile the event loop keeps running and the application
                // can work on it.
                const auto tick = Clock::now() + std::chrono::milliseconds(40);
                voice->send(VoiceInputEvents::Audio{question.samples.mid(at, std::min(piece, held - at)), at == 0});
                while (Clock::now() < tick)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        }
        // Taken after the last piece, so the replayed press is not part of the result. The
        // utterance then carries the whole question, including samples already sent as pieces.
        const auto delivered = Clock::now();
        voice->send(VoiceInputEvents::Utterance{question});
        spinUntil([&] { return output->played.has_value(); }, kMaxTurns);
        if (!output->played || !speaker->first) {
            state.SkipWithError("no clip reached the output");
            break;
        }
        const double total = msBetween(delivered, *output->played);
        const double heard = msBetween(listener->began, listener->ended);
        recognition += heard;
        synthesis += *speaker->first;
        // This is a remainder, not a measurement: a total of 300 ms with 120 ms of recognition and
        // 90 ms of synthesis leaves 90 ms.
        rest += total - heard - *speaker->first;
        // The library expects seconds here.
        state.SetIterationTime(total / 1000.0);
        // Ends the rest of the answer and waits for Idle before the next turn resets its stamps; a
        // late clip of this answer could otherwise be taken for the next one's first.
        model.pipeline()->interrupt();
        spinUntil([&] { return model.pipeline()->state() == PipelineState::Idle; }, kMaxTurns);
    }
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["recognition_ms"] = recognition / n;
        state.counters["synthesis_ms"] = synthesis / n;
        state.counters["pipeline_ms"] = rest / n;
    }
}
// Manual time reports only what SetIterationTime was given. The count is fixed at ten because
// replaying a press costs real time the report does not show, about 20 s for ten two-second
// questions.
BENCHMARK(BM_SpokenQuestionToFirstClip)
    ->ArgName("handed_on")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace
