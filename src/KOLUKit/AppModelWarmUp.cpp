/*
 * Loads the language and speech engines, builds the conversation pipeline over them, swaps single
 * engines later and winds everything down at quit. Warm-ups and switches queue on one chain,
 * m_engineWork, so they run one after another. A warm-up goes from the catalog to a selection,
 * loads the engines, hands them to the model together, builds the pipeline and then opens the
 * microphone. The coroutines hold the model through a QPointer and check it after a wait before
 * using it again. m_loadsInFlight counts work from the moment it is queued, which is what quitting
 * waits for.
 */
#include "KOLUKit/AppModel.h"

#include "Base/Error.h"
#include "Concurrency/Cancellation.h"
#include "Engines/LanguageModel.h"
#include "Engines/SpeechToText.h"
#include "Engines/TextToSpeech.h"
#include "Engines/VoiceInput.h"
#include "KOLUKit/AppModelError.h"
#include "KOLUKit/KitLogging.h"
#include "KOLUKit/Placeholders.h"
#include "KOLUKit/UserFacingError.h"
#include "Models/StackRecommender.h"
#include "Pipeline/ConversationPipeline.h"
#include "Visual/VisualExplainer.h"

namespace kolu {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds quitPollInterval = 20ms;
// Time for a turn stopped at quit to wind down.
constexpr std::chrono::milliseconds quitTurnWindDown = 300ms;
// An engine whose load() hangs must not hold the application open for good.
constexpr std::chrono::milliseconds quitLoadWaitLimit = 3000ms;

const QString speakerNotInstalled = QStringLiteral("The Speaker is not installed, so KOLU shows its answers as text.");

// The error value's own text for logs and problem reports; not the user sentence.
QString ownDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppModelError &e) {
        return e.plainDescription();
    } catch (const EngineFactoryError &e) {
        // An unsupported pack with the display name Foo gives unsupported(displayName: "Foo").
        const QString name = e.kind() == EngineFactoryError::Kind::Unsupported ? QStringLiteral("unsupported")
                                                                              : QStringLiteral("wrongKind");
        return QStringLiteral("%1(displayName: \"%2\")").arg(name, e.displayName());
    } catch (const MicrophoneUnavailable &) {
        return MicrophoneUnavailable::plainDescription();
    } catch (...) {
        return describe(error);
    }
}

// Throws the same error when nothing is selected for this kind and when the catalog does not have
// the selected ID. Only the language model is fetched this way, because a warm-up cannot do
// without it.
ModelPack requirePack(ModelKind kind, const ModelCatalog &catalog, const Selection &selection)
{
    const std::optional<QString> &id = selection[kind];
    std::optional<ModelPack> pack = id ? catalog.pack(*id) : std::nullopt;
    if (!pack)
        throw AppModelError::noModel(kind);
    return *pack;
}

// The list is taken by value, so the coroutine keeps the engines alive across its waits.
QCoro::Task<> unloadAll(QList<std::shared_ptr<ModelEngine>> engines)
{
    for (const auto &engine : engines)
        co_await engine->unload();
}

} // namespace

// --- Warm-up ---

QCoro::Task<> AppModel::start()
{
    if (m_isQuitting)
        co_return;
    // Counted at once, so a quit that begins while this waits its turn waits too.
    ++m_loadsInFlight;
    // The count raised above is lowered by the LoadInFlight object in warmUpInTurn().
    const TaskHandle<> work = enqueueEngineWork([self = QPointer<AppModel>(this)](TaskHandle<> previous) {
        return warmUpInTurn(self, std::move(previous));
    });
    co_await settled(work);
}

void AppModel::refreshCatalog()
{
    setCatalog(m_scanCatalog ? m_scanCatalog() : ModelCatalog{});
    // Worked out from the catalog that was just set, so the order of these two lines matters.
    setRecommendation(StackRecommender::recommend(m_catalog, m_hardware));
}

// Puts work at the end of the engine queue and returns its handle without waiting. The work is
// handed the handle of whatever was queued before it, and has to wait for that itself before it
// touches an engine.
TaskHandle<> AppModel::enqueueEngineWork(std::function<QCoro::Task<>(TaskHandle<>)> work)
{
    // Two warm-ups, or a warm-up and a switch, loading side by side would
    // load two sets of engines and leave one of them orphaned but loaded.
    TaskHandle<> handle = TaskHandle<>::start(
        [work = std::move(work), previous = m_engineWork](std::stop_token) { return work(previous); });
    m_engineWork = handle;
    return handle;
}

// Counterpart of the increments in start() and select(). As a destructor it runs on every way out
// of the coroutine, exceptions included; a count left behind would make prepareToQuit() wait for
// its full limit.
struct AppModel::LoadInFlight {
    QPointer<AppModel> model;
    ~LoadInFlight()
    {
        if (model)
            --model->m_loadsInFlight;
    }
};

QCoro::Task<> AppModel::warmUpInTurn(QPointer<AppModel> self, TaskHandle<> previous)
{
    const LoadInFlight inFlight{self};

    co_await settled(std::move(previous));
    // A quit that began while this was queued keeps the engines from being loaded at all.
    if (!self || self->m_isQuitting)
        co_return;
    co_await warmUp(self);
}

// Needs a living model on entry and its turn in the engine queue; warmUpInTurn() and
// switchInTurn() see to both before they call it.
QCoro::Task<> AppModel::warmUp(QPointer<AppModel> self)
{
    self->refreshCatalog();
    // The warm-up goes on with this catalog even if a refresh replaces it meanwhile.
    const ModelCatalog catalog = self->m_catalog;
    const StackRecommendation recommendation = self->m_recommendation.value_or(StackRecommendation{});
    const Selection selection = Selection::resolve(self->m_preferences.selection(), catalog, recommendation);
    self->setSelection(selection);
    // Written back, so that the preferences hold the choice as resolved against the present
    // catalog and not the one stored earlier.
    self->m_preferences.setSelection(selection);

    // Speech packs are optional, but without a language model there is nothing to warm up.
    if (!selection.llm) {
        self->setPhase(Phase::noModels());
        co_return;
    }
    self->setPhase(Phase::warmingUp());
    // Cleared before loading, because loadStack() reads the fallbacks to decide whether a step is
    // shown as failed.
    self->setFallbacks({});

    LoadedStack stack;
    std::exception_ptr failure;
    try {
        stack = co_await loadStack(self, catalog, selection);
    } catch (...) {
        failure = std::current_exception();
    }
    // loadStack() also throws when the model is gone, so this check has to come before the failure
    // is reported on it.
    if (!self)
        co_return;
    // The engine members have not been touched yet, so a failure leaves the engines and the
    // pipeline of an earlier warm-up in place. The log gets the error's own text, the panel the
    // sentence meant for users.
    if (failure) {
        const QString own = ownDescription(failure);
        qCCritical(lcModels, "KOLU could not start: %s", qUtf8Printable(own));
        self->reportProblem(QStringLiteral("start"), own);
        self->setPhase(Phase::failed(UserFacingError::describe(failure)));
        co_return;
    }

    // Engines of an earlier warm-up that this one replaces are unloaded once
    // the pipeline over them has finished its turn.
    QList<std::shared_ptr<ModelEngine>> replaced;
    for (const std::shared_ptr<ModelEngine> &old :
         {std::shared_ptr<ModelEngine>(self->m_llm), std::shared_ptr<ModelEngine>(self->m_stt),
          std::shared_ptr<ModelEngine>(self->m_tts)}) {
        // An engine that is also part of the new stack must stay loaded.
        const bool kept = old == stack.llm || old == stack.stt || old == stack.tts;
        if (old && !kept)
            replaced.append(old);
    }
    // Held here because makePipeline() replaces the member, while the old pipeline's turn still
    // has to be waited for.
    const std::shared_ptr<ConversationPipeline> replacedPipeline = self->m_pipeline;

    self->m_llm = stack.llm;
    self->m_stt = stack.stt;
    self->m_tts = stack.tts;
    // Builds from the engine members, so they have to be assigned first.
    self->makePipeline();
    // Ready comes before the microphone is opened, so ask() already accepts typed questions while
    // prepare() is running.
    self->setPhase(Phase::ready());
    self->m_preferences.setHasWarmedUp(true);
    co_await openMicrophone(self);

    // From here on only local handles are used, since the model may have gone during the wait for
    // the microphone.
    if (replacedPipeline)
        co_await replacedPipeline->waitForCurrentTurn();
    co_await unloadAll(replaced);
}

QCoro::Task<AppModel::LoadedStack> AppModel::loadStack(QPointer<AppModel> self, ModelCatalog catalog,
                                                       Selection selection)
{
    QList<WarmStep> steps;
    for (ModelKind kind : allModelKinds())
        steps.append(WarmStep::of(kind));
    self->setSteps(steps);

    // The engines are handed to the model together at the end, so that a
    // pipeline built meanwhile never mixes this warm-up's engines with the last.
    LoadedStack stack;
    for (ModelKind kind : allModelKinds()) {
        self->setStep(kind, StepStatus::Loading);
        try {
            switch (kind) {
            case ModelKind::Llm: {
                const ModelPack pack = requirePack(kind, catalog, selection);
                qCInfo(lcModels, "Loading %s", qUtf8Printable(pack.id()));
                auto engine = self->m_factory.makeLanguageModel(pack);
                co_await loaded(self, engine, pack.id());
                qCInfo(lcModels, "Loaded %s", qUtf8Printable(pack.id()));
                stack.llm = std::move(engine);
                break;
            }
            case ModelKind::Stt:
                stack.stt = co_await loadSpeechToText(self, catalog, selection);
                break;
            case ModelKind::Tts:
                stack.tts = co_await loadTextToSpeech(self, catalog, selection);
                break;
            }
        } catch (...) {
            // The exception may mean that the model itself is gone, so it is checked before the
            // step is marked.
            if (self)
                self->setStep(kind, StepStatus::Failed);
            throw;
        }
        if (!self)
            throw CancellationError();
        // A speech part that could not be used has left a fallback text. Its step shows as failed
        // although the warm-up carries on and can still reach ready.
        self->setStep(kind, self->m_fallbacks.contains(kind) ? StepStatus::Failed : StepStatus::Done);
    }
    co_return stack;
}

QCoro::Task<std::shared_ptr<SpeechToText>> AppModel::loadSpeechToText(QPointer<AppModel> self, ModelCatalog catalog,
                                                                      Selection selection)
{
    const std::optional<ModelPack> pack = selection.stt ? catalog.pack(*selection.stt) : std::nullopt;
    // makePipeline() refuses to build without a speech-to-text engine, so this part is never left
    // null: an unavailable one takes its place and typed questions still work. No fallback text is
    // set in this case, unlike after a failed load.
    if (!pack || !self->m_factory.supports(*pack))
        co_return std::make_shared<UnavailableSpeechToText>();

    auto engine = co_await loadSpeechEngine(self, ModelKind::Stt, *pack, &EngineFactory::makeSpeechToText, "Listening",
                                            QStringLiteral(" could not load, so voice input is off for now. "));
    if (!engine)
        co_return std::make_shared<UnavailableSpeechToText>();
    co_return engine;
}

QCoro::Task<std::shared_ptr<TextToSpeech>> AppModel::loadTextToSpeech(QPointer<AppModel> self, ModelCatalog catalog,
                                                                      Selection selection)
{
    const std::optional<ModelPack> pack = selection.tts ? catalog.pack(*selection.tts) : std::nullopt;
    // Null is a valid result here. The pipeline is built without a voice, and the fallback text
    // tells the user why answers are only written.
    if (!pack) {
        self->setFallback(ModelKind::Tts, speakerNotInstalled);
        co_return std::shared_ptr<TextToSpeech>();
    }

    co_return co_await loadSpeechEngine(self, ModelKind::Tts, *pack, &EngineFactory::makeTextToSpeech, "Voice",
                                        QStringLiteral(" could not load, so KOLU shows its answers as text for now. "));
}

// Common path of both speech kinds, with make pointing to the factory method for the engine. While
// the model exists, a failure is reported, stored as a fallback and returned as null; once the
// model is gone it is thrown on, which ends the warm-up.
template<typename Engine>
QCoro::Task<std::shared_ptr<Engine>> AppModel::loadSpeechEngine(QPointer<AppModel> self, ModelKind kind,
                                                                ModelPack pack, SpeechEngineMaker<Engine> make,
                                                                const char *packNoun, QString couldNotLoad)
{
    std::exception_ptr failure;
    try {
        qCInfo(lcModels, "Loading %s", qUtf8Printable(pack.id()));
        auto engine = (self->m_factory.*make)(pack);
        co_await loaded(self, engine, pack.id());
        qCInfo(lcModels, "Loaded %s", qUtf8Printable(pack.id()));
        co_return engine;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        std::rethrow_exception(failure);
    const QString own = ownDescription(failure);
    qCCritical(lcModels, "%s pack %s failed to load: %s", packNoun, qUtf8Printable(pack.id()), qUtf8Printable(own));
    self->reportProblem(QStringLiteral("load ") + pack.id(), own);
    // The pieces are joined without separators, so couldNotLoad brings its own spaces at both
    // ends. A pack named Foo gives "Foo could not load, so voice input is off for now. " followed
    // by the reason.
    self->setFallback(kind, pack.manifest.displayName + couldNotLoad + UserFacingError::describe(failure));
    co_return std::shared_ptr<Engine>();
}

// Lists the pack in m_loadingPacks while load() runs, so that prepareToQuit() can name what it was
// waiting for. The engine is taken by value and so stays alive during the load.
QCoro::Task<> AppModel::loaded(QPointer<AppModel> self, std::shared_ptr<ModelEngine> engine, QString packID)
{
    self->m_loadingPacks.append(packID);
    std::exception_ptr failure;
    try {
        co_await engine->load();
    } catch (...) {
        failure = std::current_exception();
    }
    // Thrown even if the load succeeded, so that the callers unwind without using the model.
    if (!self)
        throw CancellationError();
    // Taken off the list before the rethrow, so a failed load does not stay listed as running.
    self->m_loadingPacks.removeOne(packID);
    if (failure)
        std::rethrow_exception(failure);
}

void AppModel::makePipeline()
{
    // The voice may be missing, but not these two. Without them the current pipeline, if there is
    // one, stays as it is.
    if (!m_llm || !m_stt)
        return;
    auto pipeline = std::make_shared<ConversationPipeline>(m_llm, m_stt, m_tts, m_output);
    // The hooks hold the model weakly, because a pipeline can outlive it: the task for the
    // thinking filler and a running warm-up both keep one alive.
    const QPointer<AppModel> self(this);
    pipeline->onStateChange = [self](PipelineState) {
        if (!self)
            return;
        self->reportFinishedTurns();
        self->refreshLive();
    };
    pipeline->onNewTopic = [self] {
        if (!self)
            return;
        // Turns finished before the fresh start belong to the old conversation.
        self->reportFinishedTurns();
        // After the reports above, so that later turns go to the new conversation and earlier ones
        // do not.
        self->setConversationID(QUuid::createUuid());
    };
    pipeline->onResumeRequest = [self]() -> std::optional<ResumePoint> {
        if (!self || !self->resumePoint)
            return std::nullopt;
        // The hook gets the current conversation's ID; without a hook there is nothing to resume.
        return self->resumePoint(self->m_conversationID);
    };
    pipeline->onResumed = [self](const ResumePoint &point) {
        if (!self)
            return;
        // As with a new topic, finished turns are reported before the ID changes.
        self->reportFinishedTurns();
        self->setConversationID(point.conversationID);
    };
    setPipeline(std::move(pipeline));
    prepareThinkingFiller();
}

void AppModel::prepareThinkingFiller()
{
    if (!m_pipeline)
        return;
    // The task holds the pipeline; nobody waits for it.
    TaskHandle<>::start([pipeline = m_pipeline](std::stop_token) { return pipeline->prepareThinkingFiller(); });
}

// A failure to prepare the microphone does not fail the warm-up. It only sets the microphone as
// unavailable, and pushToTalk() and startLive() go by that flag.
QCoro::Task<> AppModel::openMicrophone(QPointer<AppModel> self)
{
    const std::shared_ptr<VoiceInput> voice = self->m_voiceInput;
    bool prepared = false;
    if (voice) {
        try {
            co_await voice->prepare();
            prepared = true;
        } catch (...) {
            // Typing still works; the panel prefers it when the microphone is off.
        }
    }
    if (!self)
        co_return;
    self->setMicAvailable(prepared);
    // Done whether or not prepare() succeeded; a reader that is already running is kept.
    self->startEventTask();
}

void AppModel::reportProblem(const QString &place, const QString &detail) const
{
    if (onProblem)
        onProblem(place, detail);
}

// --- Switching ---

bool AppModel::acceptsSwitch(ModelKind kind, const QString &packID) const
{
    // Compared with the stored choice, not with the loaded engine. As select() stores a choice at
    // once, asking for the same pack again while it loads is refused here.
    if (m_selection[kind] == packID)
        return false;
    const std::optional<ModelPack> pack = m_catalog.pack(packID);
    // The ID must be in the catalog and belong to a pack of the kind being switched.
    if (!pack || pack->kind() != kind)
        return false;
    return !m_isSwapping && !m_isQuitting;
}

QCoro::Task<> AppModel::select(ModelKind kind, QString packID)
{
    if (!acceptsSwitch(kind, packID))
        co_return;
    // Raised before the work is queued, so a quit that begins while it waits its turn waits for it
    // too; switchInTurn() lowers it again.
    ++m_loadsInFlight;
    // The choice is stored at once, before anything is loaded: a failure puts
    // the previous one back.
    const Selection before = m_selection;
    Selection chosen = before;
    chosen[kind] = packID;
    setSelection(chosen);
    m_preferences.setSelection(chosen);
    // With engines in place this is a swap from now on, so a second switch
    // is refused while this one waits its turn or the running answer.
    auto hold = std::make_shared<SwapHold>(this, m_pipeline != nullptr);
    const TaskHandle<> work =
        enqueueEngineWork([self = QPointer<AppModel>(this), before, kind, packID, hold](TaskHandle<> previous) {
            return switchInTurn(self, std::move(previous), before, kind, packID, hold);
        });
    co_await settled(work);
}

// Accounts for one swap in the model's count. A hold has at most one share in it: take() does
// nothing if it already has one, and release() empties the pointer first, so the destructor after
// an explicit release does not lower the count twice.
AppModel::SwapHold::SwapHold(AppModel *model, bool take)
    : m_model(take ? model : nullptr)
{
    if (m_model)
        m_model->holdSwap(+1);
}

AppModel::SwapHold::~SwapHold()
{
    release();
}

void AppModel::SwapHold::take(AppModel *model)
{
    if (m_model || !model)
        return;
    m_model = model;
    m_model->holdSwap(+1);
}

void AppModel::SwapHold::release()
{
    // The pointer gives null when the model has been destroyed, and then there is no count left to
    // lower.
    if (AppModel *model = std::exchange(m_model, nullptr).data())
        model->holdSwap(-1);
}

// A count and not a flag, so that the end of one swap does not hide another that is still held.
// With two holds it goes 2, 1, 0, and swapping ends only at 0.
void AppModel::holdSwap(int change)
{
    m_swapHolds += change;
    setSwapping(m_swapHolds > 0);
}

QCoro::Task<> AppModel::switchInTurn(QPointer<AppModel> self, TaskHandle<> previous, Selection before,
                                     ModelKind kind, QString packID, std::shared_ptr<SwapHold> hold)
{
    const LoadInFlight inFlight{self};
    // Given back however this ends; the queued work keeps a copy of the hold.
    const struct ReleaseAtEnd {
        std::shared_ptr<SwapHold> hold;
        ~ReleaseAtEnd() { hold->release(); }
    } releaseAtEnd{hold};

    co_await settled(std::move(previous));
    // A quit that began meanwhile loads nothing more; the choice stays stored.
    if (!self || self->m_isQuitting)
        co_return;

    if (!self->m_pipeline) {
        // A warm-up is shown through its phase and steps and does not count as a swap.
        hold->release();
        // Nothing is loaded to swap: warm up the whole stack with the new choice.
        co_await warmUp(self);
        co_return;
    }
    // A warm-up that ran first may already have loaded the new choice.
    const std::shared_ptr<ModelEngine> inUse = self->currentEngine(kind);
    if (inUse && inUse->manifest().id == packID)
        co_return;
    // Looked up again, because the catalog may have been refreshed since select() checked it.
    const std::optional<ModelPack> pack = self->m_catalog.pack(packID);
    if (!pack || pack->kind() != kind)
        co_return;

    const std::shared_ptr<ConversationPipeline> pipeline = self->m_pipeline;
    // Takes the hold for a switch that was chosen before there was a pipeline. If select() took it
    // already, nothing changes.
    hold->take(self.data());

    std::shared_ptr<ModelEngine> engine;
    // The new engine is made before the old one is touched. If the factory refuses the pack, the
    // old engine is still loaded and only the selection has to go back.
    try {
        switch (kind) {
        case ModelKind::Llm:
            engine = self->m_factory.makeLanguageModel(*pack);
            break;
        case ModelKind::Stt:
            engine = self->m_factory.makeSpeechToText(*pack);
            break;
        case ModelKind::Tts:
            engine = self->m_factory.makeTextToSpeech(*pack);
            break;
        }
    } catch (...) {
        self->revert(before, std::current_exception());
        co_return;
    }

    // The running answer may still be using the engine that is about to be unloaded.
    co_await pipeline->waitForCurrentTurn();
    if (!self)
        co_return;
    // Unloaded first, so that the two never occupy memory together.
    const std::shared_ptr<ModelEngine> current = self->currentEngine(kind);
    // There may be no engine to unload, as when the voice was missing until now.
    if (current) {
        co_await current->unload();
        if (!self)
            co_return;
    }

    std::exception_ptr failure;
    try {
        co_await loaded(self, engine, packID);
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked before the result is looked at, because loaded() throws for a destroyed model too.
    if (!self)
        co_return;
    if (!failure) {
        // A new conversation may have replaced the pipeline meanwhile, over the
        // old engine that is unloaded now: the current one gets the new engine.
        self->assignEngine(engine, kind, self->m_pipeline.get());
        // This part works again, so the text that explained its absence goes away.
        self->removeFallback(kind);
        co_return;
    }

    self->revert(before, failure);
    // The old engine was unloaded above but is still in its member, so loading the same object
    // again is enough to go on with it.
    if (current) {
        try {
            co_await loaded(self, current, current->manifest().id);
        } catch (...) {
            // The part stays unusable until the next warm-up or switch.
        }
    }
}

// Puts back only the shown and stored choice and tells the user. The engines are left to
// switchInTurn(), which reloads the old one if it had been unloaded.
void AppModel::revert(const Selection &previous, const std::exception_ptr &error)
{
    reportProblem(QStringLiteral("switch model"), ownDescription(error));
    setSelection(previous);
    m_preferences.setSelection(previous);
    show(QStringLiteral("Could not switch: ") + UserFacingError::describe(error)
         + QStringLiteral(" KOLU is still using the previous choice."));
}

std::shared_ptr<ModelEngine> AppModel::currentEngine(ModelKind kind) const
{
    switch (kind) {
    case ModelKind::Llm:
        return m_llm;
    case ModelKind::Stt:
        return m_stt;
    case ModelKind::Tts:
        return m_tts;
    }
    return nullptr;
}

void AppModel::assignEngine(const std::shared_ptr<ModelEngine> &engine, ModelKind kind, ConversationPipeline *pipeline)
{
    switch (kind) {
    case ModelKind::Llm:
        // An engine of another type than its kind promises changes nothing. With a null pipeline
        // only the member is set, and the next makePipeline() uses it.
        if (auto llm = std::dynamic_pointer_cast<LanguageModel>(engine)) {
            m_llm = llm;
            if (pipeline)
                pipeline->setLlm(llm);
            // The filler is prepared again after a change of language model or voice, but not
            // after a change of speech to text.
            prepareThinkingFiller();
        }
        break;
    case ModelKind::Stt:
        if (auto stt = std::dynamic_pointer_cast<SpeechToText>(engine)) {
            m_stt = stt;
            if (pipeline)
                pipeline->setStt(stt);
        }
        break;
    case ModelKind::Tts:
        if (auto tts = std::dynamic_pointer_cast<TextToSpeech>(engine)) {
            m_tts = tts;
            if (pipeline)
                pipeline->setTts(tts);
            prepareThinkingFiller();
        }
        break;
    }
}

// --- Quitting ---

QCoro::Task<> AppModel::prepareToQuit()
{
    // Set before the first wait, so that queued engine work gives up at its own check and no new
    // question or switch is accepted.
    m_isQuitting = true;
    // Read before the interrupt, which may end the busy state.
    const bool turnWasBusy = m_pipeline && isBusy(m_pipeline->state());
    if (m_pipeline)
        m_pipeline->interrupt();

    // Guard and sleeper are local copies, because the model may be destroyed during the waits
    // below.
    const QPointer<AppModel> self(this);
    const Sleeper sleep = m_sleep;
    std::chrono::milliseconds waited{0};
    while (self && self->m_loadsInFlight > 0) {
        if (waited >= quitLoadWaitLimit) {
            const QString loading = self->m_loadingPacks.isEmpty() ? QStringLiteral("no engine, still winding up")
                                                                   : self->m_loadingPacks.join(QStringLiteral(", "));
            qCWarning(lcModels, "Quitting after %lld ms with engine work still running; loading: %s",
                      static_cast<long long>(waited.count()), qUtf8Printable(loading));
            break;
        }
        try {
            // A cancelled sleep counts as a full pause, so the loop still comes to its limit.
            co_await sleep(quitPollInterval, {});
        } catch (const CancellationError &) {
        }
        // Adds up the requested pauses and not the clock: the limit of 3000 ms is reached after
        // 150 pauses of 20 ms.
        waited += quitPollInterval;
    }

    // Comes on top of the wait for loads: with a hanging load and an interrupted answer, the
    // pauses add up to 3300 ms.
    if (turnWasBusy) {
        try {
            co_await sleep(quitTurnWindDown, {});
        } catch (const CancellationError &) {
        }
    }
}

} // namespace kolu
