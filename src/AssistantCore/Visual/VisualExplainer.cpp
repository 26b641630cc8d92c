/*
 * Runs one narrated sketch. generate() feeds the streamed script to the parser, and absorb() turns
 * the events into sentences, timings, arrivals and pen jobs and has each new sentence's clip
 * prepared; load() fills the same state from a finished script for replay(). Arrivals and sentence
 * starts are readings of one clock, which either runs from m_origin or stands at m_frozen. The
 * controls move that clock, the status and the playback together, and m_changed wakes whoever
 * waits for a change, such as the end of generate().
 */
#include "Visual/VisualExplainer.h"

#include "Concurrency/Sleep.h"
#include "Engines/AudioOutput.h"
#include "Engines/TextToSpeech.h"
#include "Sketch/PenScheduler.h"
#include "Sketch/SketchText.h"
#include "Sketch/StrokeScriptParser.h"
#include "Text/Regex.h"
#include "Text/SentenceChunker.h"
#include "Text/Trim.h"

#include <QThread>

namespace kolu {

namespace {

// Lines of prose without a single command after which the text is taken for
// prose and no longer read.
constexpr int kProseLines = 4;

} // namespace

// Has to run on the main thread: the thread noted here is the one a cancelled generate() posts its
// stop() to.
VisualExplainer::VisualExplainer(std::shared_ptr<TextToSpeech> tts, std::shared_ptr<AudioOutput> output,
                                 double silentSecondsPerWord, Clock now)
    : m_tts(std::move(tts))
    , m_output(std::move(output))
    , m_now(now ? std::move(now) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
    , m_sleep([](std::chrono::milliseconds d, std::stop_token t) { return sleepFor(d, t); })
    , m_silentSecondsPerWord(silentSecondsPerWord)
    , m_thread(QThread::currentThread())
{
}

VisualExplainer::~VisualExplainer()
{
    // Nothing of this explanation may keep running or sounding queued work
    // for it; the waiters wake, find it gone and end.
    m_playback.cancel();
    for (const ClipTask &task : std::as_const(m_clips))
        task.cancel();
}

// Shared ownership is required, not just handy: generate() reaches the object through
// weak_from_this(), which is empty without it.
VisualExplanationFactory VisualExplainer::factory()
{
    return [](std::shared_ptr<TextToSpeech> tts, std::shared_ptr<AudioOutput> output, double secondsPerWord) {
        return std::static_pointer_cast<VisualExplanation>(
            std::make_shared<VisualExplainer>(std::move(tts), std::move(output), secondsPerWord));
    };
}

// ---- derived values ----

QString VisualExplainer::narration() const
{
    // Empty sentences stay in m_sentences to keep its indexes in step with the beats; they are
    // left out here so that no double blanks arise.
    QStringList said;
    for (const QString &s : m_sentences)
        if (!s.isEmpty())
            said.append(s);
    return said.join(u' ');
}

bool VisualExplainer::hasContent() const
{
    return !m_sentences.isEmpty() || !m_sketchScript.elements.isEmpty();
}

// Even a paused or stopped explanation cannot be replayed while its script is still being read.
bool VisualExplainer::canReplay() const
{
    switch (m_status) {
    case Status::Ready:
    case Status::Paused:
    case Status::Finished:
    case Status::Stopped:
        return hasContent() && m_generationDone;
    case Status::Writing:
    case Status::Playing:
        return false;
    }
    return false;
}

// ---- notifying setters ----

void VisualExplainer::setStatus(Status status)
{
    if (status == m_status)
        return;
    // The field changes before the signal, so slots read the new status. canReplay() depends on
    // it, hence the publishing afterwards.
    m_status = status;
    Q_EMIT statusChanged();
    publishDerived();
}

void VisualExplainer::setCurrentStep(std::optional<int> step)
{
    if (step == m_currentStep)
        return;
    m_currentStep = step;
    Q_EMIT currentStepChanged();
}

void VisualExplainer::setTimings(QList<StepTiming> timings)
{
    if (timings == m_timings)
        return;
    m_timings = std::move(timings);
    Q_EMIT timingsChanged();
}

void VisualExplainer::setSketchStats(const StrokeParseStats &stats)
{
    if (stats == m_sketchStats)
        return;
    m_sketchStats = stats;
    Q_EMIT sketchStatsChanged();
}

// Has to be called after a change to the sentences, the elements or m_generationDone, as nothing
// else tells the views about the two derived values.
void VisualExplainer::publishDerived()
{
    const bool content = hasContent();
    if (content != m_hadContent) {
        m_hadContent = content;
        Q_EMIT hasContentChanged();
    }
    const bool replayable = canReplay();
    if (replayable != m_couldReplay) {
        m_couldReplay = replayable;
        Q_EMIT canReplayChanged();
    }
}

// ---- generation ----

QCoro::Task<VisualExplanation::Outcome> VisualExplainer::generate(AsyncStream<QString> stream, std::stop_token token)
{
    // The caller may drop its reference while this runs.
    const std::shared_ptr<VisualExplainer> keepAlive = weak_from_this().lock();

    setStatus(Status::Writing);
    m_generationDone = false;
    publishDerived();
    // Playback starts before the first sentence exists, so the voice need not wait for the whole
    // script.
    startPlayback(0, false);

    // Cancelling the caller stops the explanation on the main thread, even
    // while this waits for something that is not its token.
    const std::weak_ptr<VisualExplainer> weak = weak_from_this();
    QThread *const thread = m_thread;
    // Runs on whichever thread requests the stop, or at once if that has already happened. It
    // therefore touches only its captured copies and leaves the rest to the main thread.
    const std::function<void()> stopOnCancel = [weak, thread] {
        postToThread(thread, [weak] {
            if (auto self = weak.lock())
                self->stop();
        });
    };
    const std::stop_callback<std::function<void()>> onCancel(token, stopOnCancel);

    StrokeScriptParser parser;
    for (;;) {
        std::optional<QString> piece;
        try {
            piece = co_await stream.next(token);
        } catch (...) {
            // Set before stop(), so that the change to Stopped already publishes a partial sketch
            // as replayable. The publishing after it covers the case where stop() returns at once
            // because the status was Stopped before.
            m_generationDone = true;
            stop();
            publishDerived();
            throw;
        }
        if (!piece)
            break;
        if (token.stop_requested()) {
            m_generationDone = true;
            stop();
            publishDerived();
            throw CancellationError();
        }
        if (!piece->isEmpty()) {
            // The script has to grow before absorb() runs, which takes the seed from it.
            m_script += *piece;
            Q_EMIT scriptChanged();
        }
        absorb(parser.append(*piece), parser);
        // Once a command has been counted, prose lines no longer end the reading.
        if (parser.stats().commands == 0 && parser.stats().lines >= kProseLines)
            break; // prose, not a sketch
    }
    absorb(parser.finish(), parser);
    m_generationDone = true;
    publishDerived();
    // Without events absorb() returns before it fires, so waiters would otherwise not learn that
    // the generation is done.
    m_changed.fire();

    if (m_sketchScript.beats.isEmpty() && m_sketchScript.elements.isEmpty()) {
        abandon();
        co_return Outcome::Fallback;
    }

    // The signal fires for many changes, so the status is tested again after each one. A paused
    // explanation keeps waiting here.
    while (m_status != Status::Finished && m_status != Status::Stopped) {
        try {
            co_await m_changed.changed(token);
        } catch (const CancellationError &) {
            stop();
            throw;
        }
    }
    // A cancelled token may have ended the loop through the posted stop(); the caller then gets
    // the cancellation, not Shown.
    checkCancelled(token);
    co_return Outcome::Shown;
}

void VisualExplainer::absorb(const QList<StrokeScriptEvent> &events, const StrokeScriptParser &parser)
{
    setSketchStats(parser.stats());
    if (events.isEmpty())
        return;
    // Fixed with the first events, so later pieces of the script do not change the pens' seed.
    if (!m_sketchSeed)
        m_sketchSeed = sketchSeed(m_script);

    QList<int> newSentences;
    QList<StepTiming> timings = m_timings;
    for (const StrokeScriptEvent &event : events) {
        if (event.asElement()) {
            const QDateTime date = m_now();
            // The first element of a fresh answer starts the clock, unless
            // the first sentence has already started it.
            if (!m_origin && m_frozen && m_status == Status::Writing) {
                // The origin is this very instant, so the element arrives at 0.0, and one drawn
                // 1.5 s later at 1.5.
                m_origin = date;
                m_frozen.reset();
            }
            // One entry per element event, in order. While paused, the frozen clock gives each the
            // reading of the pause.
            m_arrivals.append(time(date));
        } else if (const auto *beat = event.asBeat()) {
            // Sentences, timings and clips share one index, so a beat has to be the next in line;
            // a second beat 0 is skipped.
            if (beat->beat.index != m_sentences.size())
                continue; // out of order: never voiced, never timed
            m_sentences.append(beat->beat.narration);
            timings.append(StepTiming{std::nullopt, estimatedDuration(beat->beat.narration)});
            newSentences.append(beat->beat.index);
        }
    }
    // Done before sentencesChanged, so its slots find a timing for every sentence.
    setTimings(std::move(timings));
    if (!newSentences.isEmpty()) {
        Q_EMIT sentencesChanged();
        // Synthesis of each new sentence begins now, while the model still writes.
        for (const int index : std::as_const(newSentences))
            prepareClip(index, m_sentences.at(index));
    }

    m_sketchScript = parser.script();
    Q_EMIT sketchScriptChanged();
    m_sketchJobs = PenScheduler::jobs(m_sketchScript, m_arrivals);
    publishDerived();
    // The hook is called through a copy and may replace onProgress while it runs.
    if (const auto hook = onProgress)
        hook();
    m_changed.fire();
}

// Ten words give 0.36 * 10 + 0.4 = 4.0, with the pause 4.35 seconds. From 41 words on, the cap
// holds it at 15.35; an empty sentence gets 2.35.
double VisualExplainer::estimatedDuration(const QString &sentence)
{
    if (sentence.isEmpty())
        return 2.0 + pauseBetweenSentences;
    const double spoken = std::clamp(0.36 * double(SentenceChunker::words(sentence)) + 0.4, 0.3, 15.0);
    return spoken + pauseBetweenSentences;
}

quint64 VisualExplainer::sketchSeed(const QString &script)
{
    static const Regex listMarker(QStringLiteral("^(\\d+[.)]|[-*•>])\\s+"));
    qsizetype begin = 0;
    // Runs one step past the end, so a last line without a line break counts too.
    for (qsizetype i = 0; i <= script.size(); ++i) {
        if (i < script.size() && !SketchText::isLineBreak(script.at(i)))
            continue;
        const QString raw = script.mid(begin, i - begin);
        begin = i + 1;
        if (raw.isEmpty())
            continue;
        // List marks and emphasis are peeled off before the command is looked for: "1. **SAY**
        // Hello" becomes "SAY Hello". Trimming comes first because the marker only matches at the
        // start.
        QString line = trimmedOfSpacesAndTabs(raw);
        line = listMarker.replace(line, [](const QStringList &) { return QString(); });
        line.remove(QStringLiteral("**"));
        line.remove(u'`');
        line = trimmedOfSpacesAndTabs(line);
        const QString word = SketchText::words(line).value(0).toUpper();
        if (word == u"SAY" || word == u"DRAW" || word == u"TEXT")
            return PenScheduler::seed(line);
    }
    return PenScheduler::seed(script);
}

void VisualExplainer::load(const QString &script)
{
    StrokeScriptParser parser;
    parser.append(script);
    parser.finish();

    setSketchStats(parser.stats());
    m_sketchSeed = sketchSeed(script);
    if (script != m_script) {
        m_script = script;
        Q_EMIT scriptChanged();
    }
    m_sketchScript = parser.script();
    Q_EMIT sketchScriptChanged();

    QStringList sentences;
    QList<StepTiming> timings;
    for (const SketchBeat &beat : m_sketchScript.beats) {
        sentences.append(beat.narration);
        timings.append(StepTiming{std::nullopt, estimatedDuration(beat.narration)});
    }
    if (sentences != m_sentences) {
        m_sentences = sentences;
        Q_EMIT sentencesChanged();
    }
    setTimings(std::move(timings));

    // Everything is there from the start, so no pen has to wait for an element to arrive.
    m_arrivals = QList<double>(m_sketchScript.elements.size(), 0.0);
    m_sketchJobs = PenScheduler::jobs(m_sketchScript, m_arrivals);
    // Has to precede setStatus(), whose publishing asks canReplay(). The clock stands at 0 until
    // replay() starts it.
    m_generationDone = true;
    m_frozen = 0.0;
    m_origin.reset();
    setStatus(Status::Ready);
    publishDerived();
}

// ---- the sketch clock ----

double VisualExplainer::time(const QDateTime &at) const
{
    // A frozen reading wins over the origin, which may still be set from the last run.
    if (m_frozen)
        return *m_frozen;
    if (m_origin)
        return double(m_origin->msecsTo(at)) / 1000.0;
    return 0.0;
}

double VisualExplainer::clockNow() const
{
    return time(m_now());
}

// Keeps the first reading when already frozen, so stopping after a pause does not move the
// drawing.
void VisualExplainer::freezeClock()
{
    if (!m_frozen)
        m_frozen = clockNow();
}

void VisualExplainer::startClock(double reading)
{
    m_frozen.reset();
    // Puts the origin back by the reading: at 3.5 it lies 3500 ms ago, so the clock now reads 3.5.
    m_origin = m_now().addMSecs(-qRound64(reading * 1000.0));
}

// ---- controls ----

void VisualExplainer::pause()
{
    if (m_status != Status::Playing && m_status != Status::Writing)
        return;
    // Frozen before the status changes, so views that react to Paused read a clock that stands
    // still. The script goes on being read meanwhile.
    freezeClock();
    setStatus(Status::Paused);
    cancelPlayback();
    stopInBackground(m_output, "silencing the narration");
}

void VisualExplainer::resume()
{
    if (m_status != Status::Paused)
        return;
    const int k = m_currentStep.value_or(0);
    double x = m_frozen.value_or(0.0);
    // If the sentence started at 6.0 and was paused at 8.5, the clock goes back to 6.0. Without a
    // recorded start it goes on from the pause.
    if (k < m_timings.size() && m_timings.at(k).start)
        x = *m_timings.at(k).start;

    // Sound and picture rewind together to the start of the interrupted sentence.
    QList<StepTiming> timings = m_timings;
    for (qsizetype i = k + 1; i < timings.size(); ++i)
        timings[i].start.reset();
    setTimings(std::move(timings));
    // Elements that came in after x would lie in the future of the rewound clock.
    pullArrivals(x);
    startClock(x);
    // Back to Writing only if no sentence has become current and the script is still coming in.
    setStatus(!m_currentStep && !m_generationDone ? Status::Writing : Status::Playing);
    startPlayback(k, false);
}

void VisualExplainer::togglePause()
{
    if (m_status == Status::Paused)
        resume();
    else
        pause();
}

void VisualExplainer::replay()
{
    if (!canReplay())
        return;
    // Only the starts are cleared, since they belong to the last run; the durations stay.
    QList<StepTiming> timings = m_timings;
    for (StepTiming &t : timings)
        t.start.reset();
    setTimings(std::move(timings));
    pullArrivals(0.0);
    startClock(0.0);
    setCurrentStep(std::nullopt);
    setStatus(Status::Playing);
    startPlayback(0, true);
}

void VisualExplainer::stop()
{
    if (m_status == Status::Stopped)
        return;
    cancelPlayback();
    cancelSynthesis();
    // A Ready or Finished explanation keeps its status; only its tasks are cancelled.
    if (m_status == Status::Writing || m_status == Status::Playing || m_status == Status::Paused) {
        freezeClock();
        setStatus(Status::Stopped);
        stopInBackground(m_output, "silencing the narration");
    }
    // Wakes generate(), which returns once it sees Stopped.
    m_changed.fire();
}

// Ends a text that held no sketch. Unlike stop() it sets Stopped from any status and leaves the
// clock and the audio output alone.
void VisualExplainer::abandon()
{
    cancelPlayback();
    cancelSynthesis();
    setStatus(Status::Stopped);
    m_changed.fire();
}

void VisualExplainer::cancelSynthesis()
{
    // The tasks stay: a replay finds them failed, skips their sentences once
    // and synthesizes them again the time after.
    for (const ClipTask &task : std::as_const(m_clips))
        task.cancel();
}

void VisualExplainer::pullArrivals(double to)
{
    // Only later arrivals move: 1, 4 and 7 pulled to 5 become 1, 4 and 5. The jobs are derived
    // from them and have to be planned again.
    for (double &arrival : m_arrivals)
        arrival = std::min(arrival, to);
    m_sketchJobs = PenScheduler::jobs(m_sketchScript, m_arrivals);
}

} // namespace kolu
