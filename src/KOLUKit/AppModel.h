#pragma once

#include "Concurrency/TaskHandle.h"
#include "Engines/ModelManifest.h"
#include "Engines/VoiceInputEvent.h"
#include "KOLUKit/EngineFactory.h"
#include "KOLUKit/Preferences.h"
#include "KOLUKit/Presence.h"
#include "KOLUKit/Selection.h"
#include "KOLUKit/TalkKey.h"
#include "Models/HardwareProfile.h"
#include "Models/ModelCatalog.h"
#include "Models/StackRecommendation.h"
#include "Pipeline/ConversationPipeline.h"
#include "Pipeline/PipelineState.h"
#include "Pipeline/ResumePoint.h"
#include "Pipeline/Turn.h"
#include "Visual/VisualExplainer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kolu {

class AudioOutput;
class LanguageModel;
class SpeechToText;
class TextToSpeech;
class VisualExplanation;
class VoiceInput;

// The one central state object: the loaded engines, the pipeline over them and
// everything the windows show about the assistant's condition. Main thread
// only. Every observable property notifies its own signal, and only when an
// assignment really changes the value; `pipeline` and `replay` notify on every
// assignment, and in-place changes of `steps` and `fallbacks` always notify.
// Views only read; the setters are for the model's own operations and the app
// shell.
class AppModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(PhaseKind phaseKind READ phaseKind NOTIFY phaseChanged)
    Q_PROPERTY(QString phaseText READ phaseText NOTIFY phaseChanged)
    Q_PROPERTY(QList<kolu::AppModel::WarmStep> steps READ steps NOTIFY stepsChanged)
    Q_PROPERTY(kolu::ModelCatalog catalog READ catalog NOTIFY catalogChanged)
    Q_PROPERTY(kolu::Selection selection READ selection NOTIFY selectionChanged)
    Q_PROPERTY(kolu::ConversationPipeline *pipeline READ pipelineObject NOTIFY pipelineChanged)
    Q_PROPERTY(QUuid conversationID READ conversationID NOTIFY conversationIDChanged)
    Q_PROPERTY(float micLevel READ micLevel NOTIFY micLevelChanged)
    Q_PROPERTY(bool micAvailable READ micAvailable NOTIFY micAvailableChanged)
    Q_PROPERTY(bool isSwapping READ isSwapping NOTIFY isSwappingChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY noticeChanged)
    Q_PROPERTY(std::optional<kolu::StackRecommendation> recommendation READ recommendation NOTIFY recommendationChanged)
    Q_PROPERTY(kolu::AppModel::Fallbacks fallbacks READ fallbacks NOTIFY fallbacksChanged)
    Q_PROPERTY(bool isSummoned READ isSummoned NOTIFY isSummonedChanged)
    Q_PROPERTY(bool isHearingSpeech READ isHearingSpeech NOTIFY isHearingSpeechChanged)
    Q_PROPERTY(bool isLive READ isLive NOTIFY isLiveChanged)
    Q_PROPERTY(bool isLiveListening READ isLiveListening NOTIFY isLiveListeningChanged)
    Q_PROPERTY(kolu::VisualExplainer *replay READ replayObject NOTIFY replayChanged)
    Q_PROPERTY(kolu::KeyAccess inputMonitoring READ inputMonitoring NOTIFY inputMonitoringChanged)
    // Joining the input group would let KOLU read keyboards it cannot read now.
    Q_PROPERTY(bool inputGroupHelps READ inputGroupHelps NOTIFY inputMonitoringChanged)
    Q_PROPERTY(kolu::FnKeyUsage fnUsage READ fnUsage NOTIFY fnUsageChanged)
    Q_PROPERTY(kolu::PipelineState state READ state NOTIFY stateChanged)
    // A PresenceMode value.
    Q_PROPERTY(int presenceMode READ presenceModeValue NOTIFY presenceModeChanged)
    // Not observable: views poll it at their own frame rate.
    Q_PROPERTY(float outputLevel READ outputLevel)

public:
    enum class PhaseKind { Idle, WarmingUp, Ready, NoModels, Failed };
    Q_ENUM(PhaseKind)

    // The life-cycle phase of the engines. Only a failure carries a text: the
    // sentence shown to the user.
    struct Phase {
        PhaseKind kind = PhaseKind::Idle;
        QString text;

        [[nodiscard]] static Phase idle() { return {PhaseKind::Idle, {}}; }
        [[nodiscard]] static Phase warmingUp() { return {PhaseKind::WarmingUp, {}}; }
        [[nodiscard]] static Phase ready() { return {PhaseKind::Ready, {}}; }
        [[nodiscard]] static Phase noModels() { return {PhaseKind::NoModels, {}}; }
        [[nodiscard]] static Phase failed(QString text) { return {PhaseKind::Failed, std::move(text)}; }

        bool operator==(const Phase &) const = default;
    };

    enum class StepStatus { Pending, Loading, Done, Failed };
    Q_ENUM(StepStatus)

    // One part's warm-up progress, identified by its kind.
    struct WarmStep {
        ModelKind kind = ModelKind::Llm;
        QString name; // "Thinker", "Listener" or "Speaker"
        StepStatus status = StepStatus::Pending;

        // The step of a part with its user-facing name.
        [[nodiscard]] static WarmStep of(ModelKind kind, StepStatus status = StepStatus::Pending);
        // "Thinker" for llm, "Listener" for stt, "Speaker" for tts.
        [[nodiscard]] static QString nameOf(ModelKind kind);

        bool operator==(const WarmStep &) const = default;
    };

    using Fallbacks = QMap<ModelKind, QString>;
    using CatalogScan = std::function<ModelCatalog()>;
    using Clock = std::function<QDateTime()>;
    // Waits on a monotonic clock; throws CancellationError once the token stops.
    using Sleeper = std::function<QCoro::Task<>(std::chrono::milliseconds, std::stop_token)>;

    static constexpr std::chrono::milliseconds noticeLifetime{5000};

    // Stores the arguments and removes the retired settings; starts nothing.
    // Without a sleeper the notice waits on the event loop's timers.
    AppModel(EngineFactory factory, std::shared_ptr<AudioOutput> output, std::shared_ptr<VoiceInput> voiceInput,
             Preferences preferences, HardwareProfile hardware, CatalogScan scanCatalog, Clock now,
             Sleeper sleep = {}, QObject *parent = nullptr);
    ~AppModel() override;

    // Observable state.
    [[nodiscard]] const Phase &phase() const { return m_phase; }
    [[nodiscard]] PhaseKind phaseKind() const { return m_phase.kind; }
    [[nodiscard]] QString phaseText() const { return m_phase.text; }
    [[nodiscard]] const QList<WarmStep> &steps() const { return m_steps; }
    [[nodiscard]] const ModelCatalog &catalog() const { return m_catalog; }
    [[nodiscard]] const Selection &selection() const { return m_selection; }
    [[nodiscard]] const std::shared_ptr<ConversationPipeline> &pipeline() const { return m_pipeline; }
    [[nodiscard]] ConversationPipeline *pipelineObject() const { return m_pipeline.get(); }
    [[nodiscard]] QUuid conversationID() const { return m_conversationID; }
    [[nodiscard]] float micLevel() const { return m_micLevel; }
    [[nodiscard]] bool micAvailable() const { return m_micAvailable; }
    [[nodiscard]] bool isSwapping() const { return m_isSwapping; }
    [[nodiscard]] const std::optional<QString> &notice() const { return m_notice; }
    [[nodiscard]] QString noticeText() const { return m_notice.value_or(QString()); }
    [[nodiscard]] bool hasNotice() const { return m_notice.has_value(); }
    [[nodiscard]] const std::optional<StackRecommendation> &recommendation() const { return m_recommendation; }
    [[nodiscard]] const Fallbacks &fallbacks() const { return m_fallbacks; }
    [[nodiscard]] bool isSummoned() const { return m_isSummoned; }
    [[nodiscard]] bool isHearingSpeech() const { return m_isHearingSpeech; }
    [[nodiscard]] bool isLive() const { return m_isLive; }
    [[nodiscard]] bool isLiveListening() const { return m_isLiveListening; }
    [[nodiscard]] const std::shared_ptr<VisualExplainer> &replay() const { return m_replay; }
    [[nodiscard]] VisualExplainer *replayObject() const { return m_replay.get(); }
    [[nodiscard]] KeyAccess inputMonitoring() const { return m_inputMonitoring; }
    [[nodiscard]] bool inputGroupHelps() const { return m_inputGroupHelps; }
    [[nodiscard]] FnKeyUsage fnUsage() const { return m_fnUsage; }

    // Whole-value assignments: stored silently when equal to the current value.
    void setPhase(const Phase &phase);
    void setSteps(const QList<WarmStep> &steps);
    void setCatalog(const ModelCatalog &catalog);
    void setSelection(const Selection &selection);
    // Always notifies, even for the same pipeline.
    void setPipeline(std::shared_ptr<ConversationPipeline> pipeline);
    void setConversationID(const QUuid &id);
    // Clamped to 0...1; not a number reads as 0.
    void setMicLevel(float level);
    void setMicAvailable(bool available);
    void setSwapping(bool swapping);
    void setNotice(const std::optional<QString> &notice);
    void setRecommendation(const std::optional<StackRecommendation> &recommendation);
    void setFallbacks(const Fallbacks &fallbacks);
    void setSummoned(bool summoned);
    void setHearingSpeech(bool hearing);
    void setLive(bool live);
    void setLiveListening(bool listening);
    // Always notifies, even for the same explainer.
    void setReplay(std::shared_ptr<VisualExplainer> replay);
    // Both notify through inputMonitoringChanged.
    void setInputMonitoring(KeyAccess access);
    void setInputGroupHelps(bool helps);
    void setFnUsage(FnKeyUsage usage);

    // In-place changes: they notify even when nothing differs.
    // The first step of the kind gets the status; without one nothing changes.
    void setStep(ModelKind kind, StepStatus status);
    void setFallback(ModelKind kind, const QString &sentence);
    void removeFallback(ModelKind kind);

    // Constant and derived.
    [[nodiscard]] const HardwareProfile &hardware() const { return m_hardware; }
    // True until a warm-up has once reached ready; read from the settings each time.
    [[nodiscard]] bool isFirstLaunch() const;
    // The pipeline's state; Idle without a pipeline.
    [[nodiscard]] PipelineState state() const;
    // The speech player's loudness now; not observable, views poll it.
    [[nodiscard]] float outputLevel() const;
    // The phase as the presence rules read it.
    [[nodiscard]] AppPhase appPhase() const;
    // What the orb and the panel show: the phase, the pipeline's state and
    // live listening together.
    [[nodiscard]] PresenceMode presenceMode() const;
    [[nodiscard]] int presenceModeValue() const { return int(presenceMode()); }
    [[nodiscard]] bool isQuitting() const { return m_isQuitting; }

    // Whether to offer the talk-key setup after start-up. True at most once
    // per settings store; while nothing needs the user's attention it returns
    // false and records nothing.
    [[nodiscard]] bool offerTalkKeySetupOnce();

    // Shows a one-sentence notice for noticeLifetime after the latest call.
    void show(const QString &text);

    // Hooks set by the app shell.
    std::function<std::optional<ResumePoint>(const QUuid &conversationID)> resumePoint;
    std::function<void(const QUuid &conversationID, const Turn &turn)> onTurnCompleted;
    std::function<void(const QString &place, const QString &detail)> onProblem;

    // Warm-up.
    // Runs one warm-up of the selected engines; never throws.
    QCoro::Task<> start();
    // Rescans the installed packs and recomputes the recommendation.
    void refreshCatalog();

    // Voice routing and turns.
    // The talk key went down (true) or up (false).
    void pushToTalk(bool isDown);
    // The held talk key is abandoned without an utterance.
    void cancelPushToTalk();
    // Turns the hands-free conversation on.
    void startLive();
    // Turns the hands-free conversation off.
    void stopLive();
    // Re-evaluates whether the microphone should listen live now.
    void refreshLive();

    // Conversation actions.
    // Ends the current conversation and starts a fresh one.
    void newConversation();
    // Continues an earlier conversation from the history.
    void resume(const ResumePoint &point);
    // Answers a typed question.
    void ask(const QString &text);
    // Stops the answer and any replay.
    void stopSpeaking();
    // The drawn explanation that belongs on screen now.
    [[nodiscard]] std::shared_ptr<VisualExplanation> shownVisual() const;
    // Replays a drawn answer from the history.
    std::shared_ptr<VisualExplainer> replayVisual(const QString &script);
    // Stops and drops the replay.
    void closeReplay();
    // The presence panel was shown.
    void summon();
    // The presence panel was hidden, optionally stopping the answer.
    void dismissPanel(bool stopAnswer);
    // Nothing runs and the latest answer has been given: the panel may hide.
    [[nodiscard]] bool isRestingAfterAnswer() const;

    // Model switching and quitting.
    // Switches one part to another installed pack; never throws.
    QCoro::Task<> select(ModelKind kind, QString packID);
    // Winds the engines down before the application ends; never throws.
    QCoro::Task<> prepareToQuit();

Q_SIGNALS:
    void phaseChanged();
    void stepsChanged();
    void catalogChanged();
    void selectionChanged();
    void pipelineChanged();
    void conversationIDChanged();
    void micLevelChanged();
    void micAvailableChanged();
    void isSwappingChanged();
    void noticeChanged();
    void recommendationChanged();
    void fallbacksChanged();
    void isSummonedChanged();
    void isHearingSpeechChanged();
    void isLiveChanged();
    void isLiveListeningChanged();
    void replayChanged();
    void inputMonitoringChanged();
    void fnUsageChanged();
    void stateChanged();
    void presenceModeChanged();
    // shownVisual() may give another explanation, or the shown one changed
    // its status or content. May fire when nothing visible changed.
    void shownVisualChanged();

private:
    // Voice routing: one event from the voice input.
    void route(const VoiceInputEvent &event);

    // --- Warm-up, switching and quitting (AppModelWarmUp.cpp) ---
    // The engines one warm-up loaded, handed over only once all three are in.
    struct LoadedStack {
        std::shared_ptr<LanguageModel> llm;
        std::shared_ptr<SpeechToText> stt;
        std::shared_ptr<TextToSpeech> tts;
    };

    // Builds a fresh pipeline with the model's hooks over the loaded engines;
    // without a Thinker or Listener nothing changes.
    void makePipeline();
    // Starts the current pipeline's filler synthesis without waiting for it.
    void prepareThinkingFiller();
    // Runs `work` after every earlier warm-up and switch has ended.
    TaskHandle<> enqueueEngineWork(std::function<QCoro::Task<>(TaskHandle<> previous)> work);
    // Whether a switch to the pack may begin now.
    [[nodiscard]] bool acceptsSwitch(ModelKind kind, const QString &packID) const;
    void revert(const Selection &previous, const std::exception_ptr &error);
    [[nodiscard]] std::shared_ptr<ModelEngine> currentEngine(ModelKind kind) const;
    // Named apart from the field-assignment helper of AppModel.cpp, which a member would hide.
    void assignEngine(const std::shared_ptr<ModelEngine> &engine, ModelKind kind, ConversationPipeline *pipeline);
    void reportProblem(const QString &place, const QString &detail) const;

    // Held by a queued warm-up or switch: counts it out of m_loadsInFlight
    // when it ends, if the model is still there.
    struct LoadInFlight;
    static QCoro::Task<> warmUpInTurn(QPointer<AppModel> self, TaskHandle<> previous);
    static QCoro::Task<> warmUp(QPointer<AppModel> self);
    static QCoro::Task<LoadedStack> loadStack(QPointer<AppModel> self, ModelCatalog catalog, Selection selection);
    static QCoro::Task<std::shared_ptr<SpeechToText>> loadSpeechToText(QPointer<AppModel> self,
                                                                       ModelCatalog catalog, Selection selection);
    static QCoro::Task<std::shared_ptr<TextToSpeech>> loadTextToSpeech(QPointer<AppModel> self,
                                                                       ModelCatalog catalog, Selection selection);
    template<typename Engine>
    using SpeechEngineMaker = std::shared_ptr<Engine> (EngineFactory::*)(const ModelPack &) const;
    // Makes and loads the Listener or Speaker of `pack` with `make`. When that
    // fails, logs it as a failed `packNoun` pack, reports it, sets the kind's
    // fallback to the pack's name, `couldNotLoad` and the user wording of the
    // failure, and gives null.
    template<typename Engine>
    static QCoro::Task<std::shared_ptr<Engine>> loadSpeechEngine(QPointer<AppModel> self, ModelKind kind,
                                                                 ModelPack pack, SpeechEngineMaker<Engine> make,
                                                                 const char *packNoun, QString couldNotLoad);
    // Awaits the engine's load(), listed in loadingPacks meanwhile; throws
    // CancellationError when the model is gone afterwards.
    static QCoro::Task<> loaded(QPointer<AppModel> self, std::shared_ptr<ModelEngine> engine, QString packID);
    static QCoro::Task<> openMicrophone(QPointer<AppModel> self);
    // A switch's claim on isSwapping: the flag stays up while any switch
    // holds one. Gives the claim back when released or destroyed, if the
    // model is still there.
    class SwapHold {
    public:
        SwapHold(AppModel *model, bool take);
        SwapHold(const SwapHold &) = delete;
        SwapHold &operator=(const SwapHold &) = delete;
        ~SwapHold();
        // Claims, unless this already holds.
        void take(AppModel *model);
        void release();

    private:
        QPointer<AppModel> m_model;
    };
    void holdSwap(int change);
    static QCoro::Task<> switchInTurn(QPointer<AppModel> self, TaskHandle<> previous, Selection before,
                                      ModelKind kind, QString packID, std::shared_ptr<SwapHold> hold);

    // The newest warm-up or switch; each waits for the one before it.
    TaskHandle<> m_engineWork;
    // Ids of the packs whose load() is awaited now, for the quit log.
    QStringList m_loadingPacks;
    // --- end of warm-up, switching and quitting ---

    // --- Voice routing and conversation actions (AppModelVoice.cpp) ---
    // Starts, once, the task that reads the voice input's events and routes them.
    void startEventTask();
    // Hands one key change to the voice input after every earlier one.
    void sendKey(bool down);
    // Live listening could not be switched: reports it and ends live.
    void liveFailed(const QString &description);
    // Hands each newly finished turn once to onTurnCompleted.
    void reportFinishedTurns();
    static QCoro::Task<> readEvents(QPointer<AppModel> self, std::shared_ptr<VoiceInput> voice,
                                    std::stop_token stop);
    static QCoro::Task<> releaseLater(QPointer<AppModel> self, Sleeper sleep, std::stop_token stop);
    static QCoro::Task<> keyAfter(TaskHandle<> previous, std::shared_ptr<VoiceInput> voice, bool down);
    static QCoro::Task<> liveAfter(TaskHandle<> previous, QPointer<AppModel> self,
                                   std::shared_ptr<VoiceInput> voice, bool enabled);
    // --- end of voice routing and conversation actions ---

    void publishState();
    // Follows the pipeline's explanation and the shown one's status.
    void watchShownVisual();
    static QCoro::Task<> clearNoticeLater(QPointer<AppModel> self, Sleeper sleep, std::stop_token stop);

    // Observable.
    Phase m_phase;
    QList<WarmStep> m_steps;
    ModelCatalog m_catalog;
    Selection m_selection;
    std::shared_ptr<ConversationPipeline> m_pipeline;
    QUuid m_conversationID;
    float m_micLevel = 0.0f;
    bool m_micAvailable = false;
    bool m_isSwapping = false;
    int m_swapHolds = 0; // switches holding isSwapping up
    std::optional<QString> m_notice;
    std::optional<StackRecommendation> m_recommendation;
    Fallbacks m_fallbacks;
    bool m_isSummoned = false;
    bool m_isHearingSpeech = false;
    bool m_isLive = false;
    bool m_isLiveListening = false;
    std::shared_ptr<VisualExplainer> m_replay;
    const HardwareProfile m_hardware;
    KeyAccess m_inputMonitoring = KeyAccess::Unknown;
    bool m_inputGroupHelps = false;
    FnKeyUsage m_fnUsage = FnKeyUsage::Unknown;

    // Not observable. The log is lcModels.
    const EngineFactory m_factory;
    const std::shared_ptr<AudioOutput> m_output;
    const std::shared_ptr<VoiceInput> m_voiceInput;
    Preferences m_preferences;
    const CatalogScan m_scanCatalog;
    const Clock m_now;
    const Sleeper m_sleep;
    std::optional<QDateTime> m_dropUtterancesUntil;
    int m_loadsInFlight = 0;
    bool m_isQuitting = false;
    std::shared_ptr<LanguageModel> m_llm;
    std::shared_ptr<SpeechToText> m_stt;
    std::shared_ptr<TextToSpeech> m_tts;
    TaskHandle<> m_eventTask;
    TaskHandle<> m_micChain;
    TaskHandle<> m_noticeTask;
    TaskHandle<> m_releaseTask;
    QSet<QUuid> m_recordedTurns;
    bool m_holdingKey = false;
    QDateTime m_liveQuietSince;

    // The state last announced, so stateChanged fires only on a real change.
    PipelineState m_publishedState = PipelineState::Idle;
    PresenceMode m_publishedMode = PresenceMode::Thinking;
    QList<QMetaObject::Connection> m_pipelineConnections;
    QList<QMetaObject::Connection> m_shownVisualConnections;
    std::weak_ptr<VisualExplanation> m_watchedVisual;
};

} // namespace kolu
