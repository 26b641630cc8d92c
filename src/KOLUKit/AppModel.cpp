/*
 * Holds the values the windows observe and decides when a change is announced. Most setters store
 * through assignChanged and emit only when the value differs. The phase, the pipeline and live
 * listening also feed two derived values, so their setters finish in publishState, which compares
 * those values with the pair last announced. Signals from the current pipeline lead to
 * publishState or watchShownVisual, over connections that setPipeline replaces along with the
 * pipeline. A notice is cleared by a cancellable task that refers to the model only weakly.
 */
#include "KOLUKit/AppModel.h"

#include "KOLUKit/KitLogging.h"

#include "KOLUKit/ModelSummary.h"
#include "KOLUKit/PropertyAssign.h"

#include "Concurrency/Sleep.h"
#include "Engines/AudioOutput.h"
#include "Engines/LanguageModel.h"
#include "Engines/SpeechToText.h"
#include "Engines/TextToSpeech.h"
#include "Engines/VoiceInput.h"

#include <QDate>
#include <QPointer>
#include <QTime>

#include <algorithm>
#include <cmath>

namespace kolu {

AppModel::WarmStep AppModel::WarmStep::of(ModelKind kind, StepStatus status)
{
    return {kind, nameOf(kind), status};
}

QString AppModel::WarmStep::nameOf(ModelKind kind)
{
    return ModelSummary::role(kind);
}

// An empty sleeper is replaced by sleepFor here, so later code can call m_sleep without testing
// it. The quiet time starts in year 1, which puts it before any present-day reading of the clock.
AppModel::AppModel(EngineFactory factory, std::shared_ptr<AudioOutput> output,
                   std::shared_ptr<VoiceInput> voiceInput, Preferences preferences, HardwareProfile hardware,
                   CatalogScan scanCatalog, Clock now, Sleeper sleep, QObject *parent)
    : QObject(parent)
    , m_conversationID(QUuid::createUuid())
    , m_hardware(std::move(hardware))
    , m_factory(std::move(factory))
    , m_output(std::move(output))
    , m_voiceInput(std::move(voiceInput))
    , m_preferences(std::move(preferences))
    , m_scanCatalog(std::move(scanCatalog))
    , m_now(std::move(now))
    , m_sleep(sleep ? std::move(sleep) : Sleeper(&sleepFor))
    , m_liveQuietSince(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)
{
    m_preferences.removeRetiredSettings();
}

AppModel::~AppModel()
{
    // The tasks hold the model weakly; stopping them ends their waits early.
    m_noticeTask.cancel();
    m_releaseTask.cancel();
    m_micChain.cancel();
    m_eventTask.cancel();
    // Qt would drop these connections itself, but only in the QObject base destructor, after this
    // class's members are gone. Cutting them here keeps a signal sent while the members are
    // released from reaching a half-destroyed model.
    for (const auto &c : std::as_const(m_pipelineConnections))
        QObject::disconnect(c);
    for (const auto &c : std::as_const(m_shownVisualConnections))
        QObject::disconnect(c);
}

void AppModel::setPhase(const Phase &phase)
{
    if (assignChanged(m_phase, phase)) {
        Q_EMIT phaseChanged();
        // The phase is an input of presenceMode, so the mode may have changed with it.
        publishState();
    }
}

void AppModel::setSteps(const QList<WarmStep> &steps)
{
    if (assignChanged(m_steps, steps))
        Q_EMIT stepsChanged();
}

void AppModel::setCatalog(const ModelCatalog &catalog)
{
    if (assignChanged(m_catalog, catalog))
        Q_EMIT catalogChanged();
}

void AppModel::setSelection(const Selection &selection)
{
    if (assignChanged(m_selection, selection))
        Q_EMIT selectionChanged();
}

void AppModel::setPipeline(std::shared_ptr<ConversationPipeline> pipeline)
{
    // Assigning the same pipeline again keeps its connections; connecting a second time would run
    // every slot twice per signal.
    if (pipeline != m_pipeline) {
        for (const auto &c : std::as_const(m_pipelineConnections))
            QObject::disconnect(c);
        m_pipelineConnections.clear();
        if (pipeline) {
            ConversationPipeline *p = pipeline.get();
            m_pipelineConnections = {
                connect(p, &ConversationPipeline::stateChanged, this, &AppModel::publishState),
                connect(p, &ConversationPipeline::visualChanged, this, &AppModel::watchShownVisual),
                connect(p, &ConversationPipeline::visualTurnIDChanged, this, &AppModel::watchShownVisual),
                connect(p, &ConversationPipeline::turnsChanged, this, &AppModel::watchShownVisual),
            };
        }
    }
    // The helpers below read m_pipeline, so the new pointer must be in place first. With null, the
    // state they publish falls back to Idle.
    m_pipeline = std::move(pipeline);
    Q_EMIT pipelineChanged();
    publishState();
    watchShownVisual();
}

void AppModel::setConversationID(const QUuid &id)
{
    if (assignChanged(m_conversationID, id))
        Q_EMIT conversationIDChanged();
}

void AppModel::setMicLevel(float level)
{
    // NaN needs its own test because std::clamp would pass it through. Comparison happens after
    // clamping: 1.7 followed by 1.3 is stored as 1 both times, and the second call emits nothing.
    const float clamped = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
    if (assignChanged(m_micLevel, clamped))
        Q_EMIT micLevelChanged();
}

void AppModel::setMicAvailable(bool available)
{
    if (assignChanged(m_micAvailable, available))
        Q_EMIT micAvailableChanged();
}

void AppModel::setSwapping(bool swapping)
{
    if (assignChanged(m_isSwapping, swapping))
        Q_EMIT isSwappingChanged();
}

void AppModel::setNotice(const std::optional<QString> &notice)
{
    if (!assignChanged(m_notice, notice))
        return;
    // Notices are fixed sentences for the user; the log tells what was shown when.
    if (notice)
        qCInfo(lcModels).noquote() << "Notice:" << *notice;
    Q_EMIT noticeChanged();
}

void AppModel::setRecommendation(const std::optional<StackRecommendation> &recommendation)
{
    if (assignChanged(m_recommendation, recommendation))
        Q_EMIT recommendationChanged();
}

void AppModel::setFallbacks(const Fallbacks &fallbacks)
{
    if (assignChanged(m_fallbacks, fallbacks))
        Q_EMIT fallbacksChanged();
}

void AppModel::setSummoned(bool summoned)
{
    if (assignChanged(m_isSummoned, summoned))
        Q_EMIT isSummonedChanged();
}

void AppModel::setHearingSpeech(bool hearing)
{
    if (assignChanged(m_isHearingSpeech, hearing))
        Q_EMIT isHearingSpeechChanged();
}

void AppModel::setLive(bool live)
{
    if (assignChanged(m_isLive, live))
        Q_EMIT isLiveChanged();
}

void AppModel::setLiveListening(bool listening)
{
    if (assignChanged(m_isLiveListening, listening)) {
        Q_EMIT isLiveListeningChanged();
        // Live listening is passed to modelPresenceMode, so the mode is worked out again here.
        publishState();
    }
}

void AppModel::setReplay(std::shared_ptr<VisualExplainer> replay)
{
    m_replay = std::move(replay);
    Q_EMIT replayChanged();
}

void AppModel::setInputMonitoring(KeyAccess access)
{
    if (assignChanged(m_inputMonitoring, access))
        Q_EMIT inputMonitoringChanged();
}

void AppModel::setInputGroupHelps(bool helps)
{
    if (assignChanged(m_inputGroupHelps, helps))
        Q_EMIT inputMonitoringChanged();
}

void AppModel::setFnUsage(FnKeyUsage usage)
{
    if (assignChanged(m_fnUsage, usage))
        Q_EMIT fnUsageChanged();
}

void AppModel::setStep(ModelKind kind, StepStatus status)
{
    // The loop is by reference, so the status lands in m_steps itself. Non-const iteration
    // detaches the implicitly shared list, and copies handed out earlier keep their old status.
    for (WarmStep &step : m_steps) {
        if (step.kind == kind) {
            step.status = status;
            Q_EMIT stepsChanged();
            return;
        }
    }
}

void AppModel::setFallback(ModelKind kind, const QString &sentence)
{
    m_fallbacks[kind] = sentence;
    Q_EMIT fallbacksChanged();
}

void AppModel::removeFallback(ModelKind kind)
{
    m_fallbacks.remove(kind);
    Q_EMIT fallbacksChanged();
}

bool AppModel::isFirstLaunch() const
{
    return !m_preferences.hasWarmedUp();
}

PipelineState AppModel::state() const
{
    return m_pipeline ? m_pipeline->state() : PipelineState::Idle;
}

float AppModel::outputLevel() const
{
    return m_output ? m_output->outputLevel() : 0.0f;
}

void AppModel::publishState()
{
    // State and mode are compared separately: a phase change without a pipeline leaves the state
    // at Idle and can announce the mode alone.
    if (assignChanged(m_publishedState, state()))
        Q_EMIT stateChanged();
    if (assignChanged(m_publishedMode, presenceMode()))
        Q_EMIT presenceModeChanged();
}

AppPhase AppModel::appPhase() const
{
    // The cast below goes by number, so both enums must keep equal values. A new kind belongs in
    // both lists and needs its own clause here.
    static_assert(int(PhaseKind::Idle) == int(AppPhase::Idle) && int(PhaseKind::WarmingUp) == int(AppPhase::WarmingUp)
                  && int(PhaseKind::Ready) == int(AppPhase::Ready) && int(PhaseKind::NoModels) == int(AppPhase::NoModels)
                  && int(PhaseKind::Failed) == int(AppPhase::Failed));
    return AppPhase(int(m_phase.kind));
}

PresenceMode AppModel::presenceMode() const
{
    // Stays empty without a pipeline, so the presence rules can tell that case from an idle
    // pipeline; state() reports Idle for both.
    std::optional<PipelineState> pipelineState;
    if (m_pipeline)
        pipelineState = m_pipeline->state();
    return modelPresenceMode(appPhase(), pipelineState, m_isLiveListening);
}

void AppModel::watchShownVisual()
{
    const auto shown = shownVisual();
    // An explanation that died and one born at its address are told apart.
    const bool same = shown ? !m_watchedVisual.expired() && shown == m_watchedVisual.lock()
                            : m_watchedVisual.expired();
    // A weak pointer that was never set also counts as expired, so nothing shown before and
    // nothing shown now ends here.
    if (same)
        return;
    for (const auto &c : std::as_const(m_shownVisualConnections))
        QObject::disconnect(c);
    m_shownVisualConnections.clear();
    // Held weakly, so watching does not keep an explanation alive. It is set before the signal
    // below, so a slot that calls back in finds nothing new.
    m_watchedVisual = shown;
    // Only a VisualExplainer has the signals used here; the cast gives null for another kind of
    // explanation or for none, and then nothing is connected.
    if (auto *explainer = dynamic_cast<VisualExplainer *>(shown.get())) {
        // A change of status can also make the explanation (not) shown.
        const auto changed = [this] {
            // Announces the change in the explanation itself. The call after it returns early if
            // the same one is still shown; otherwise it moves the connections and emits once more.
            Q_EMIT shownVisualChanged();
            watchShownVisual();
        };
        m_shownVisualConnections = {
            connect(explainer, &VisualExplainer::statusChanged, this, changed),
            connect(explainer, &VisualExplainer::hasContentChanged, this, changed),
            connect(explainer, &VisualExplainer::canReplayChanged, this, changed),
        };
    }
    Q_EMIT shownVisualChanged();
}

bool AppModel::offerTalkKeySetupOnce()
{
    if (m_preferences.talkKeySetupShown())
        return false;
    if (!TalkKeySetup::needsAttention(m_inputMonitoring, m_fnUsage, m_inputGroupHelps))
        return false;
    // Recorded only on the path that returns true, so a key that first needs attention at some
    // later start still gets its one offer.
    m_preferences.setTalkKeySetupShown(true);
    return true;
}

void AppModel::show(const QString &text)
{
    setNotice(text);
    // Restarts the full lifetime, even when the text is the same and setNotice stayed silent. A
    // notice shown at 0 s and again at 3 s goes at 8 s, not at 5 s.
    m_noticeTask.cancel();
    m_noticeTask = TaskHandle<>::start(
        [self = QPointer<AppModel>(this), sleep = m_sleep](std::stop_token stop) {
            return clearNoticeLater(self, sleep, std::move(stop));
        });
}

// Static and with parameters by value, so the coroutine frame owns what it needs across the wait
// and the model may be destroyed meanwhile; self then reads as null.
QCoro::Task<> AppModel::clearNoticeLater(QPointer<AppModel> self, Sleeper sleep, std::stop_token stop)
{
    // A sleeper that throws on cancellation leaves the coroutine here. The stop test below covers
    // one that returns normally after a stop.
    co_await sleep(noticeLifetime, stop);
    // Whatever the notice says by now: a newer one would have cancelled us.
    if (!stop.stop_requested() && self)
        self->setNotice(std::nullopt);
}

} // namespace kolu
