// The narration side of the visual explainer: voicing the sentences one at a
// time, the playback loop that learns when each really starts, and the pen
// plan and frames that follow those starts.

#include "Visual/VisualExplainer.h"

#include "Engines/AudioOutput.h"
#include "Engines/TextToSpeech.h"
#include "Pipeline/SentenceVoice.h"
#include "Sketch/PenScheduler.h"
#include "Sketch/SketchAnimator.h"
#include "Text/SentenceChunker.h"

#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcExplainer, "kolu.explainer")

namespace kolu {

namespace {

constexpr double kSilentSecondsWhenUnspeakable = 2.0;
constexpr double kShortestSilence = 0.3;
constexpr double kLongestSilence = 15.0;
constexpr double kSilenceBase = 0.4;
// The drawing wait after the narration wakes at least this often.
constexpr std::chrono::milliseconds kLongestDrawingSleep{250};

} // namespace

// ---- voicing ----

AudioClip VisualExplainer::silentClip(const QString &speakable, double secondsPerWord)
{
    double seconds = kSilentSecondsWhenUnspeakable;
    if (!speakable.isEmpty()) {
        const double d = secondsPerWord * double(SentenceChunker::words(speakable)) + kSilenceBase;
        // NaN from a nonsensical rate falls to the shortest silence.
        seconds = d > kShortestSilence ? std::min(d, kLongestSilence) : kShortestSilence;
    }
    AudioClip clip;
    clip.sampleRate = silentSampleRate;
    clip.samples = QList<float>(std::max<qsizetype>(1, qsizetype(seconds * silentSampleRate)), 0.0f);
    clip.prosody = Prosody{1.0f, 0.0f, 0.0f, 0};
    return clip;
}

QCoro::Task<AudioClip> VisualExplainer::voice(QString sentence, std::shared_ptr<TextToSpeech> tts,
                                              double secondsPerWord)
{
    const QString speakable = SentenceVoice::speakable(sentence);
    if (!tts || speakable.isEmpty())
        co_return silentClip(speakable, secondsPerWord);
    co_return co_await SentenceVoice::synthesize(speakable, std::move(tts));
}

void VisualExplainer::prepareClip(int index, const QString &text)
{
    // Each link waits for the one before it, so synthesis runs one sentence
    // at a time in the order the sentences were parsed.
    const ClipTask previous = m_synthChain;
    const std::shared_ptr<TextToSpeech> tts = m_tts;
    const double secondsPerWord = m_silentSecondsPerWord;
    const ClipTask task = ClipTask::start([previous, text, tts, secondsPerWord](std::stop_token stop) {
        return synthesizeAfter(previous, text, tts, secondsPerWord, stop);
    });
    m_clips.insert(index, task);
    m_synthChain = task;
}

QCoro::Task<AudioClip> VisualExplainer::synthesizeAfter(ClipTask previous, QString text,
                                                        std::shared_ptr<TextToSpeech> tts, double secondsPerWord,
                                                        std::stop_token stop)
{
    if (previous.isValid()) {
        try {
            co_await previous.result(stop);
        } catch (...) {
            // Whatever became of the sentence before, this one goes on.
        }
    }
    checkCancelled(stop);
    AudioClip clip = co_await voice(std::move(text), std::move(tts), secondsPerWord);
    // A stop during synthesis fails this sentence, so a replay voices it again.
    checkCancelled(stop);
    co_return clip;
}

VisualExplainer::ClipTask VisualExplainer::clipTask(int index)
{
    if (!m_clips.contains(index))
        prepareClip(index, index < m_sentences.size() ? m_sentences.at(index) : QString());
    return m_clips.value(index);
}

QCoro::Task<AudioClip> VisualExplainer::clip(std::weak_ptr<VisualExplainer> weak, int index, std::stop_token stop)
{
    ClipTask task;
    if (auto self = weak.lock())
        task = self->clipTask(index);
    else
        throw CancellationError();

    std::exception_ptr error;
    try {
        AudioClip clip = co_await task.result(stop);
        co_return clip;
    } catch (...) {
        error = std::current_exception();
    }
    // A failed synthesis is dropped so a later playback tries again; an
    // abandoned wait leaves the task alone.
    if (!stop.stop_requested()) {
        if (auto self = weak.lock()) {
            const auto it = self->m_clips.constFind(index);
            if (it != self->m_clips.cend() && *it == task)
                self->m_clips.remove(index);
        }
    }
    std::rethrow_exception(error);
}

// ---- playback ----

void VisualExplainer::cancelPlayback()
{
    ++m_epoch;
    m_playback.cancel();
    m_playback = {};
    m_changed.fire();
}

void VisualExplainer::startPlayback(int from, bool stopFirst)
{
    cancelPlayback();
    const quint64 token = m_epoch;
    const std::weak_ptr<VisualExplainer> weak = weak_from_this();
    const std::shared_ptr<AudioOutput> output = m_output;
    m_playback = TaskHandle<>::start([weak, output, from, token, stopFirst](std::stop_token stop) {
        return runPlayback(weak, output, from, token, stopFirst, stop);
    });
}

bool VisualExplainer::isCurrent(quint64 token, const std::stop_token &stop) const
{
    return token == m_epoch && !stop.stop_requested();
}

QCoro::Task<> VisualExplainer::runPlayback(std::weak_ptr<VisualExplainer> weak, std::shared_ptr<AudioOutput> output,
                                           int from, quint64 token, bool stopFirst, std::stop_token stop)
{
    try {
        // A playback cancelled before it began leaves the output alone.
        if (stopFirst && !stop.stop_requested())
            co_await output->stop();
        if (!weak.expired())
            co_await play(weak, output, from, token, stop);
    } catch (const CancellationError &) {
    } catch (...) {
        qCWarning(lcExplainer).noquote() << "Narration playback failed:" << describe(std::current_exception());
    }
}

QCoro::Task<> VisualExplainer::play(std::weak_ptr<VisualExplainer> weak, std::shared_ptr<AudioOutput> output,
                                    int from, quint64 token, std::stop_token stop)
{
    auto current = [&](const std::shared_ptr<VisualExplainer> &self) {
        return self && self->isCurrent(token, stop);
    };
    int i = from;
    std::optional<int> queued; // the last sentence this loop handed to the output

    for (;;) {
        // Wait for sentence i to be parsed, or for the script to end.
        for (;;) {
            auto self = weak.lock();
            if (!current(self))
                co_return;
            if (i < self->m_sentences.size() || self->m_generationDone)
                break;
            auto next = self->m_changed.changed(stop);
            self.reset();
            co_await next;
        }

        bool more = false;
        if (auto self = weak.lock(); current(self))
            more = i < self->m_sentences.size();
        else
            co_return;

        if (!more)
            break;

        std::optional<AudioClip> voiced;
        try {
            voiced = co_await clip(weak, i, stop);
        } catch (...) {
        }
        if (!current(weak.lock()))
            co_return;
        if (!voiced) {
            ++i; // skipped: no audio, no start, and the next sentence does not wait for it
            continue;
        }

        // At most one sentence waits in the output's queue behind the one
        // being heard: the next is queued once the previous has audibly started.
        if (queued) {
            for (;;) {
                auto self = weak.lock();
                if (!current(self))
                    co_return;
                if (*queued >= self->m_timings.size() || self->m_timings.at(*queued).start)
                    break;
                auto next = self->m_changed.changed(stop);
                self.reset();
                co_await next;
            }
        }

        {
            auto self = weak.lock();
            if (!current(self))
                co_return;
            voiced->prosody.pauseAfterMs =
                std::max<qint64>(voiced->prosody.pauseAfterMs, qint64(std::lround(pauseBetweenSentences * 1000.0)));
            if (i < self->m_timings.size()) {
                QList<StepTiming> timings = self->m_timings;
                timings[i].duration = double(voiced->prosody.pauseAfterMs) / 1000.0 + voiced->duration();
                self->setTimings(std::move(timings));
            }
        }

        QThread *const thread = QThread::currentThread();
        std::function<void()> onStart = [weak, i, token, thread] {
            postToThread(thread, [weak, i, token] {
                if (auto self = weak.lock())
                    self->markStarted(i, token);
            });
        };
        AudioClip clip = std::move(*voiced);
        co_await output->play(std::move(clip), std::move(onStart));
        queued = i;
        ++i;
    }

    // Everything is queued and the script is complete.
    co_await output->waitUntilFinished();
    {
        auto self = weak.lock();
        if (!current(self))
            co_return;
        // An output that never reported the last start: count it from now,
        // so the drawing of its strokes is still scheduled.
        if (queued && *queued < self->m_timings.size() && !self->m_timings.at(*queued).start)
            self->markStarted(*queued, token);
    }

    // Let the drawing catch up with the narration.
    for (;;) {
        Sleeper sleep;
        std::chrono::milliseconds nap{0};
        {
            auto self = weak.lock();
            if (!current(self))
                co_return;
            const std::optional<double> finish = self->sketchPlan().finish();
            if (!finish || self->m_frozen)
                break;
            const double left = *finish - self->clockNow();
            if (!(left > 0.0))
                break;
            nap = std::min(kLongestDrawingSleep,
                           std::chrono::milliseconds(std::max<qint64>(1, qint64(std::ceil(left * 1000.0)))));
            sleep = self->m_sleep;
        }
        co_await sleep(nap, stop);
    }

    auto self = weak.lock();
    if (!current(self))
        co_return;
    self->setStatus(Status::Finished);
    self->m_changed.fire();
}

void VisualExplainer::markStarted(int index, quint64 token)
{
    if (token != m_epoch || index < 0 || index >= m_timings.size())
        return;
    const QDateTime date = m_now();
    if (!m_origin) {
        m_origin = date;
        m_frozen.reset();
    }
    QList<StepTiming> timings = m_timings;
    timings[index].start = time(date);
    setTimings(std::move(timings));
    setCurrentStep(index);
    if (m_status == Status::Writing)
        setStatus(Status::Playing);
    if (const auto hook = onStepStarted)
        hook(index);
    if (const auto hook = onProgress)
        hook();
    m_changed.fire();
}

// ---- pen plan and frames ----

BeatWindows VisualExplainer::sketchBeats() const
{
    BeatWindows beats;
    beats.reserve(m_timings.size());
    for (qsizetype i = 0; i < m_timings.size(); ++i)
        beats.insert(int(i), BeatWindow{m_timings.at(i).start, m_timings.at(i).duration});
    return beats;
}

PenPlan VisualExplainer::sketchPlan()
{
    BeatWindows beats = sketchBeats();
    const quint64 seed = m_sketchSeed.value_or(0);
    if (m_planCache && m_planCache->seed == seed && m_planCache->jobs == m_sketchJobs && m_planCache->beats == beats)
        return m_planCache->plan;
    PenPlan plan = PenScheduler::plan(m_sketchJobs, beats, seed);
    m_planCache = PlanCache{m_sketchJobs, std::move(beats), seed, plan};
    return plan;
}

SketchFrame VisualExplainer::sketchFrame(const QDateTime &at)
{
    const PenPlan plan = sketchPlan();
    return SketchAnimator::frame(m_sketchScript, plan, time(at));
}

} // namespace kolu
