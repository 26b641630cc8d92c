/*
 * Plays out canned behaviour behind the engine interfaces, using fields the test sets. Speech and
 * language calls are logged before any delay or failure, so a test can inspect a call that is
 * still waiting. Language model answers run in a producer coroutine that counts how it ended. The
 * audio output moves clips from a queue into one current slot, driven by timers or by the test; a
 * shared generation number makes timers set before a stop or a finished clip do nothing.
 */
#include "FakeEngines.h"

#include "Concurrency/Sleep.h"

#include <QTimer>

namespace kolu::testing {

using namespace std::chrono_literals;

ModelManifest fakeManifest(ModelKind kind, const QString &id)
{
    const QString name = id.isEmpty() ? QStringLiteral("fake-%1").arg(toString(kind)) : id;
    return ModelManifest::make(name, kind, name, QStringLiteral("fake"), 0, 8, 1);
}

namespace {

// The answer is taken by value, so it lives in the coroutine frame across the sleeps; model is a
// raw pointer and must outlive the stream.
QCoro::Task<> produceAnswer(ScriptedAnswer answer, AsyncStream<QString>::Continuation out,
                            FakeLanguageModel *model)
{
    const auto token = out.stopToken();
    try {
        if (answer.firstPieceDelayMs > 0)
            co_await sleepFor(std::chrono::milliseconds(answer.firstPieceDelayMs), token);
        for (qsizetype i = 0; i < answer.pieces.size(); ++i) {
            if (i > 0 && answer.pieceDelayMs > 0)
                co_await sleepFor(std::chrono::milliseconds(answer.pieceDelayMs), token);
            // Notices a stop even when no delay is set and sleepFor() is never reached.
            checkCancelled(token);
            out.yield(answer.pieces.at(i));
        }
    } catch (const CancellationError &) {
        ++model->cancelledStreams;
        throw;
    }
    // Counted before the scripted error is thrown, so an answer that fails on purpose counts as
    // finished, not cancelled.
    ++model->finishedStreams;
    if (answer.error)
        std::rethrow_exception(answer.error);
}

} // namespace

FakeLanguageModel::FakeLanguageModel()
    : FakeEngineBase(fakeManifest(ModelKind::Llm))
{
}

AsyncStream<QString> FakeLanguageModel::stream(ChatMessages messages)
{
    return stream(std::move(messages), ResponseFormat::spoken());
}

AsyncStream<QString> FakeLanguageModel::stream(ChatMessages messages, ResponseFormat format)
{
    // Taken before the request is appended, so the first request gets index 0. With two answers
    // the third request gives min(2, 1) = 1, the last one again; with no answers it is -1 and the
    // stream ends without a piece.
    const qsizetype index = std::min<qsizetype>(requests.size(), answers.size() - 1);
    requests.append({std::move(messages), format.id});
    ScriptedAnswer answer = index >= 0 ? answers.at(index) : ScriptedAnswer{};
    return AsyncStream<QString>::fromProducer([answer, this](AsyncStream<QString>::Continuation out) {
        return produceAnswer(answer, out, this);
    });
}

FormatBlindLanguageModel::FormatBlindLanguageModel()
    : FakeEngineBase(fakeManifest(ModelKind::Llm, QStringLiteral("format-blind")))
{
}

AsyncStream<QString> FormatBlindLanguageModel::stream(ChatMessages)
{
    ++calls;
    auto [stream, out] = AsyncStream<QString>::create();
    for (const auto &p : pieces)
        out.yield(p);
    out.finish();
    return std::move(stream);
}

FakeSpeechToText::FakeSpeechToText()
    : FakeEngineBase(fakeManifest(ModelKind::Stt))
{
}

QCoro::Task<QString> FakeSpeechToText::transcribe(AudioClip clip)
{
    clips.append(clip);
    if (delayMs > 0)
        co_await sleepFor(std::chrono::milliseconds(delayMs), {});
    // Read after the delay, so a test can set or clear the failure while the call is waiting.
    if (error)
        std::rethrow_exception(error);
    co_return QString(transcript); // a copy: the member serves every call
}

FakeTextToSpeech::FakeTextToSpeech()
    : FakeEngineBase(fakeManifest(ModelKind::Tts))
{
}

QCoro::Task<AudioClip> FakeTextToSpeech::synthesize(QString text, Prosody prosody)
{
    lines.append({text, prosody});
    if (delayMs > 0)
        co_await sleepFor(std::chrono::milliseconds(delayMs), {});
    if (failFor) {
        if (auto e = failFor(text))
            std::rethrow_exception(e);
    }
    // Runs of spaces count once: two words give 2 * 160 = 320 samples by default, and an empty
    // text gives an empty clip.
    const qsizetype words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size();
    AudioClip clip;
    clip.samples = QList<float>(words * samplesPerWord, 0.25f);
    clip.sampleRate = sampleRate;
    clip.prosody = prosody;
    co_return clip;
}

QCoro::Task<> FakeAudioOutput::play(AudioClip clip)
{
    enqueue(std::move(clip), {});
    co_return;
}

// Completes once the clip is queued, not when it has been heard.
QCoro::Task<> FakeAudioOutput::play(AudioClip clip, std::function<void()> onStart)
{
    enqueue(std::move(clip), std::move(onStart));
    co_return;
}

void FakeAudioOutput::enqueue(AudioClip clip, std::function<void()> onStart)
{
    queuedClips.append(clip);
    m_queue.push_back({std::move(clip), std::move(onStart)});
    if (autoPlay)
        schedulePump();
}

void FakeAudioOutput::schedulePump()
{
    // Several clips queued in one loop turn each schedule a pump; the first starts a clip and the
    // others then do nothing. A stop() in between changes the generation, so an older pump cannot
    // start a clip queued afterwards.
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation && !m_current)
            startNext();
    });
}

bool FakeAudioOutput::startNext()
{
    if (m_current || m_queue.empty())
        return false;
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    startedClips.append(m_current->clip);
    if (auto onStart = std::exchange(m_current->onStart, {}))
        onStart();
    Q_EMIT clipStarted();
    if (autoPlay) {
        const quint64 generation = m_generation;
        // A clip of 0.5 s with timeScale 0.5 gets a 250 ms timer.
        const int ms = int(m_current->clip.duration() * 1000.0 * timeScale);
        QTimer::singleShot(ms, this, [this, generation] {
            if (generation == m_generation)
                finishCurrent();
        });
    }
    return true;
}

void FakeAudioOutput::finishCurrent()
{
    if (!m_current)
        return;
    finishedClips.append(m_current->clip);
    m_current.reset();
    // Voids the timer set for this clip, so finishing it by hand under autoPlay does not let that
    // timer cut the next clip short.
    ++m_generation;
    if (m_queue.empty()) {
        Q_EMIT becameIdle();
    } else if (autoPlay) {
        startNext();
    }
}

// Playback is cleared and becameIdle emitted before any hold, so the output already counts as idle
// while stop() is held. m_stopReleased is not set back, so one releaseStop() also lets later calls
// through.
QCoro::Task<> FakeAudioOutput::stop()
{
    ++stopCount;
    ++m_generation;
    m_queue.clear();
    m_current.reset();
    Q_EMIT becameIdle();
    // Polled rather than awaited as a signal: QCoro's signal await is not
    // safe when the signal fires twice in quick succession.
    while (holdStop && !m_stopReleased)
        co_await sleepFor(std::chrono::milliseconds(1), {});
    ++stopReturns;
}

// Without autoPlay this ends only once the test has finished or stopped the clips.
QCoro::Task<> FakeAudioOutput::waitUntilFinished()
{
    while (isPlaying())
        co_await sleepFor(std::chrono::milliseconds(1), {});
}

FakeVoiceInput::FakeVoiceInput()
    : FakeVoiceInput(AsyncStream<VoiceInputEvent>::create())
{
}

FakeVoiceInput::FakeVoiceInput(std::pair<AsyncStream<VoiceInputEvent>, AsyncStream<VoiceInputEvent>::Continuation> parts)
    : m_events(std::move(parts.first)), m_sink(std::move(parts.second))
{
}

QCoro::Task<> FakeVoiceInput::prepare()
{
    if (prepareError)
        std::rethrow_exception(prepareError);
    co_return;
}

QCoro::Task<> FakeVoiceInput::pushToTalk(bool isDown)
{
    pushes.append(isDown);
    co_return;
}

QCoro::Task<> FakeVoiceInput::listenLive(bool enabled)
{
    liveCalls.append(enabled);
    co_return;
}

QCoro::Task<> FakeVoiceInput::stop()
{
    ++stopCount;
    co_return;
}

QCoro::Task<QStringList> collect(AsyncStream<QString> stream)
{
    QStringList out;
    while (auto piece = co_await stream.next())
        out.append(*piece);
    co_return out;
}

} // namespace kolu::testing
