#pragma once

#include "Concurrency/ChangeSignal.h"
#include "Concurrency/TaskHandle.h"
#include "Engines/AudioClip.h"
#include "Sketch/PenPlan.h"
#include "Sketch/SketchFrame.h"
#include "Sketch/StrokeScript.h"
#include "Visual/VisualExplanation.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QThread;

namespace kolu {

class StrokeScriptParser;

// Drives one drawn answer, or the replay of a stored one: parses the stroke
// script as it streams, voices the narration one sentence at a time in order,
// measures when each sentence really starts to sound and plans the pens
// against those starts, so the frame of any instant follows the voice.
//
// Main thread only. Held by std::shared_ptr: the tasks it starts hold it
// weakly and end at their next step once it is gone.
class VisualExplainer : public QObject,
                        public VisualExplanation,
                        public std::enable_shared_from_this<VisualExplainer> {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(int currentStep READ currentStepIndex NOTIFY currentStepChanged)
    Q_PROPERTY(QString script READ script NOTIFY scriptChanged)
    Q_PROPERTY(QStringList sentences READ sentences NOTIFY sentencesChanged)
    Q_PROPERTY(QString narration READ narration NOTIFY sentencesChanged)
    Q_PROPERTY(bool hasContent READ hasContent NOTIFY hasContentChanged)
    Q_PROPERTY(bool canReplay READ canReplay NOTIFY canReplayChanged)

public:
    enum class Status { Writing, Ready, Playing, Paused, Finished, Stopped };
    Q_ENUM(Status)

    using Clock = std::function<QDateTime()>;
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds, std::stop_token)>;

    // The least silence after every narration sentence, seconds.
    static constexpr double pauseBetweenSentences = 0.35;
    static constexpr double silentSampleRate = 8000.0;

    // tts may be null: the narration is then paced by silent clips.
    VisualExplainer(std::shared_ptr<TextToSpeech> tts, std::shared_ptr<AudioOutput> output,
                    double silentSecondsPerWord, Clock now = {});
    ~VisualExplainer() override;

    // What the conversation pipeline makes one explainer per drawn answer with.
    [[nodiscard]] static VisualExplanationFactory factory();

    // Reads the Thinker's script; returns once the explanation has played to
    // its end or was stopped, or Fallback when the text held no sketch.
    QCoro::Task<Outcome> generate(AsyncStream<QString> script, std::stop_token token) override;
    // Prepares a complete stored script for replay().
    void load(const QString &script);

    // Controls; each ignores a call in a status where it does not apply.
    void pause();
    void resume();
    void togglePause();
    void replay();
    void stop() override;

    // Observable state.
    [[nodiscard]] QUuid id() const { return m_id; }
    [[nodiscard]] Status status() const { return m_status; }
    [[nodiscard]] std::optional<int> currentStep() const { return m_currentStep; }
    [[nodiscard]] int currentStepIndex() const { return m_currentStep.value_or(-1); }
    [[nodiscard]] QString script() const override { return m_script; }
    [[nodiscard]] const QStringList &sentences() const { return m_sentences; }
    [[nodiscard]] const QList<StepTiming> &timings() const { return m_timings; }
    [[nodiscard]] const StrokeScript &sketchScript() const { return m_sketchScript; }
    [[nodiscard]] const StrokeParseStats &sketchStats() const { return m_sketchStats; }
    [[nodiscard]] const QList<PenJob> &sketchJobs() const { return m_sketchJobs; }
    [[nodiscard]] std::optional<quint64> sketchSeed() const { return m_sketchSeed; }
    [[nodiscard]] std::optional<QDateTime> clockOrigin() const { return m_origin; }
    [[nodiscard]] const QList<double> &arrivals() const { return m_arrivals; }
    [[nodiscard]] QString narration() const override;
    [[nodiscard]] bool hasContent() const;
    [[nodiscard]] bool canReplay() const;

    // The sketch clock's reading at a date, seconds.
    [[nodiscard]] double time(const QDateTime &at) const;
    // The drawing to show at a date; the views ask once per display refresh.
    [[nodiscard]] SketchFrame sketchFrame(const QDateTime &at);
    // The narration windows the pens are planned against.
    [[nodiscard]] BeatWindows sketchBeats() const;
    // Recomputed only when the jobs, the beats or the seed changed.
    [[nodiscard]] PenPlan sketchPlan();

    // The seed of a script's pen plan: from its first command line, so the
    // start of a streaming answer seeds like the whole stored script.
    [[nodiscard]] static quint64 sketchSeed(const QString &script);
    // Seconds a sentence is expected to take, its pause included, until its clip is ready.
    [[nodiscard]] static double estimatedDuration(const QString &sentence);
    // The audio for one narration sentence: voiced by tts when it has
    // something speakable, else a silent clip that keeps the drawing's pace.
    static QCoro::Task<AudioClip> voice(QString sentence, std::shared_ptr<TextToSpeech> tts,
                                        double secondsPerWord);
    // The silent clip for a sentence whose speakable text is given.
    [[nodiscard]] static AudioClip silentClip(const QString &speakable, double secondsPerWord);

    // Test seam: what the wait for the drawing after the narration sleeps with.
    void setSleeper(Sleeper sleeper) { m_sleep = std::move(sleeper); }

Q_SIGNALS:
    void statusChanged();
    void currentStepChanged();
    void scriptChanged();
    void sentencesChanged();
    void timingsChanged();
    void sketchScriptChanged();
    void sketchStatsChanged();
    void hasContentChanged();
    void canReplayChanged();

private:
    struct PlanCache {
        QList<PenJob> jobs;
        BeatWindows beats;
        quint64 seed = 0;
        PenPlan plan;
    };
    using ClipTask = TaskHandle<AudioClip>;

    // State changes that tell the views.
    void setStatus(Status status);
    void setCurrentStep(std::optional<int> step);
    void setTimings(QList<StepTiming> timings);
    void setSketchStats(const StrokeParseStats &stats);
    void publishDerived();

    void absorb(const QList<StrokeScriptEvent> &events, const StrokeScriptParser &parser);
    [[nodiscard]] double clockNow() const;
    void freezeClock();
    void startClock(double reading);
    void pullArrivals(double to);
    void abandon();
    void cancelSynthesis();

    // Narration.
    void prepareClip(int index, const QString &text);
    [[nodiscard]] ClipTask clipTask(int index);
    void startPlayback(int from, bool stopFirst);
    void cancelPlayback();
    void markStarted(int index, quint64 token);
    [[nodiscard]] bool isCurrent(quint64 token, const std::stop_token &stop) const;

    static QCoro::Task<AudioClip> synthesizeAfter(ClipTask previous, QString text, std::shared_ptr<TextToSpeech> tts,
                                                  double secondsPerWord, std::stop_token stop);
    static QCoro::Task<AudioClip> clip(std::weak_ptr<VisualExplainer> weak, int index, std::stop_token stop);
    static QCoro::Task<> runPlayback(std::weak_ptr<VisualExplainer> weak, std::shared_ptr<AudioOutput> output,
                                     int from, quint64 token, bool stopFirst, std::stop_token stop);
    static QCoro::Task<> play(std::weak_ptr<VisualExplainer> weak, std::shared_ptr<AudioOutput> output, int from,
                              quint64 token, std::stop_token stop);

    const QUuid m_id = QUuid::createUuid();
    QStringList m_sentences;
    QList<StepTiming> m_timings;
    Status m_status = Status::Writing;
    std::optional<int> m_currentStep;
    QString m_script;
    StrokeScript m_sketchScript;
    StrokeParseStats m_sketchStats;
    QList<PenJob> m_sketchJobs;
    std::optional<quint64> m_sketchSeed;
    QList<double> m_arrivals;
    std::optional<PlanCache> m_planCache;

    std::shared_ptr<TextToSpeech> m_tts;
    std::shared_ptr<AudioOutput> m_output;
    Clock m_now;
    Sleeper m_sleep;
    double m_silentSecondsPerWord;
    QThread *m_thread;

    QHash<int, ClipTask> m_clips;
    ClipTask m_synthChain;
    TaskHandle<> m_playback;
    quint64 m_epoch = 0;
    bool m_generationDone = true;
    ChangeSignal m_changed;
    std::optional<QDateTime> m_origin;
    std::optional<double> m_frozen = 0.0;

    // Last published derived values, so their signals fire only on change.
    bool m_hadContent = false;
    bool m_couldReplay = false;
};

} // namespace kolu
