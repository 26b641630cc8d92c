// GCC 12 at -O2 takes the event that readEvents() moves out of the stream,
// inside its coroutine frame, for one that may be uninitialised. The warning
// points into the stream's header, so it has to be off before the includes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "KOLUKit/AppModel.h"

#include "Base/Error.h"
#include "Concurrency/Cancellation.h"
#include "Engines/AudioOutput.h"
#include "Engines/SpeechToText.h"
#include "Engines/VoiceInput.h"
#include "KOLUKit/KitLogging.h"
#include "KOLUKit/Placeholders.h"
#include "Pipeline/ConversationPipeline.h"
#include "Visual/VisualExplainer.h"

#include <type_traits>

namespace kolu {

namespace {

namespace LiveConversation {
// Seconds of live listening without speech after which live ends by itself.
constexpr qint64 quietLimitMs = 120 * 1000;
const QString unavailable = QStringLiteral("Live conversation is not available right now. Hold fn or Right Ctrl to talk.");
} // namespace LiveConversation

// After the key goes up the voice input may still deliver the recording's tail.
constexpr std::chrono::milliseconds releaseGrace{1500};
// The utterance of a cancelled press arrives within this time.
constexpr qint64 dropWindowMs = 1000;
constexpr double replaySecondsPerWord = 0.36;

const QString noMicrophoneNotice =
    QStringLiteral("Listening is not available right now. You can type your questions.");
const QString switchingNotice = QStringLiteral("Hold on, KOLU is switching models.");

// A null visual, or an explanation that is not a VisualExplainer, counts as not playing, because
// the cast then gives null.
bool isPlaying(const std::shared_ptr<VisualExplanation> &visual)
{
    const auto explainer = std::dynamic_pointer_cast<VisualExplainer>(visual);
    return explainer && explainer->status() == VisualExplainer::Status::Playing;
}

} // namespace

// --- The microphone event task ---

void AppModel::startEventTask()
{
    // openMicrophone() calls this after each warm-up, but one reader is enough: two would share
    // out the events of a single stream between them.
    if (m_eventTask.isValid() || !m_voiceInput)
        return;
    m_eventTask = TaskHandle<>::start([self = QPointer<AppModel>(this), voice = m_voiceInput](std::stop_token stop) {
        return readEvents(self, voice, std::move(stop));
    });
}

// Runs until the stream has no further event to give. The model is checked for each event, because
// it may be destroyed while next() is waiting; such an event is taken from the stream and dropped.
QCoro::Task<> AppModel::readEvents(QPointer<AppModel> self, std::shared_ptr<VoiceInput> voice, std::stop_token stop)
{
    // The voice input is held so that its stream outlives the model.
    auto &events = voice->events();
    while (auto event = co_await events.next(stop)) {
        if (self)
            self->route(*event);
    }
}

void AppModel::route(const VoiceInputEvent &event)
{
    if (!m_pipeline)
        return;
    std::visit(
        [this](const auto &e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, VoiceInputEvents::Utterance>) {
                setHearingSpeech(false);
                // The recording has arrived, so the delayed stop from releaseLater() is no longer
                // wanted. Left running, it would call stopListening() after the pipeline has been
                // given the clip.
                m_releaseTask.cancel();
                if (m_dropUtterancesUntil) {
                    // The exchange clears the window with the first utterance, whether that one is
                    // dropped or not, so one cancelled press costs at most one utterance. With a
                    // press cancelled at 0 ms, an utterance at 400 ms is dropped and a second at
                    // 700 ms is handled; a first one at 1300 ms is handled too.
                    const QDateTime until = *std::exchange(m_dropUtterancesUntil, std::nullopt);
                    if (m_now() < until)
                        return;
                }
                // An utterance that comes in during a model switch is discarded, not kept for
                // later.
                if (m_isSwapping)
                    return;
                m_pipeline->handleUtterance(e.clip);
            } else if constexpr (std::is_same_v<E, VoiceInputEvents::Audio>) {
                // The Listener starts on the question while it is still being asked.
                if (!m_isSwapping && m_pipeline->stt())
                    m_pipeline->stt()->hearAhead(e.samples, e.startsUtterance);
            } else if constexpr (std::is_same_v<E, VoiceInputEvents::Level>) {
                setMicLevel(e.value);
            } else if constexpr (std::is_same_v<E, VoiceInputEvents::SpeechStarted>) {
                setHearingSpeech(true);
                if (m_isLive) {
                    // Speech restarts the quiet time that refreshLive() measures.
                    m_liveQuietSince = m_now();
                    m_pipeline->startListening();
                }
                if (m_replay)
                    m_replay->stop();
                const PipelineState s = m_pipeline->state();
                // Talking over an answer cuts it off. In the other states a visual may still be
                // playing by itself, and then only that is stopped.
                if (s == PipelineState::Thinking || s == PipelineState::Speaking)
                    m_pipeline->interrupt();
                else if (isPlaying(m_pipeline->visual()))
                    m_pipeline->visual()->stop();
            } else {
                // A new kind of event without a branch of its own fails to compile here, instead
                // of being handled as discarded speech.
                static_assert(std::is_same_v<E, VoiceInputEvents::SpeechDiscarded>);
                setHearingSpeech(false);
                // The quiet time counts from the end of the sound, even though it turned out not
                // to be speech.
                m_liveQuietSince = m_now();
                m_pipeline->stopListening();
            }
        },
        event);
}

// --- The talk key ---

void AppModel::pushToTalk(bool isDown)
{
    if (m_phase.kind != PhaseKind::Ready || m_isSwapping || !m_pipeline)
        return;
    if (isDown) {
        // A repeated key-down during one press changes nothing.
        if (m_holdingKey)
            return;
        // m_holdingKey stays false here, so the key-up that follows is ignored as well.
        if (!m_micAvailable) {
            show(noMicrophoneNotice);
            return;
        }
        m_holdingKey = true;
        // A release still waiting from the press before must not end the listening that starts
        // now.
        m_releaseTask.cancel();
        if (isBusy(m_pipeline->state()))
            m_pipeline->interrupt();
        m_pipeline->startListening();
        sendKey(true);
        return;
    }
    // The press was never accepted, or cancelPushToTalk() has already ended it.
    if (!m_holdingKey)
        return;
    m_holdingKey = false;
    sendKey(false);
    m_releaseTask.cancel();
    m_releaseTask = TaskHandle<>::start([self = QPointer<AppModel>(this), sleep = m_sleep](std::stop_token stop) {
        return releaseLater(self, sleep, std::move(stop));
    });
}

// Ends the listening when no utterance has followed the key-up within 1500 ms. An utterance in
// route(), a new press or a cancelled press stops this task before that.
QCoro::Task<> AppModel::releaseLater(QPointer<AppModel> self, Sleeper sleep, std::stop_token stop)
{
    co_await sleep(releaseGrace, stop);
    // All of this can change during the wait: the task may be cancelled, the model destroyed or
    // the key pressed again.
    if (stop.stop_requested() || !self || self->m_holdingKey || !self->m_pipeline)
        co_return;
    self->m_pipeline->stopListening();
}

void AppModel::cancelPushToTalk()
{
    if (!m_holdingKey)
        return;
    m_holdingKey = false;
    m_releaseTask.cancel();
    sendKey(false);
    // The voice input was sent an ordinary key-up, so it may still deliver the recording. This
    // deadline lets route() tell that utterance from a wanted one.
    m_dropUtterancesUntil = m_now().addMSecs(dropWindowMs);
    if (m_pipeline)
        m_pipeline->stopListening();
}

// Each change waits for the one queued before it in m_micChain, so a quick press and release reach
// the voice input in that order. refreshLive() appends to the same chain, which keeps key changes
// and live changes in sequence too.
void AppModel::sendKey(bool down)
{
    // Only the voice input is held: a key change still arrives after the model is gone.
    m_micChain = TaskHandle<>::start([previous = m_micChain, voice = m_voiceInput, down](std::stop_token) {
        return keyAfter(previous, voice, down);
    });
}

QCoro::Task<> AppModel::keyAfter(TaskHandle<> previous, std::shared_ptr<VoiceInput> voice, bool down)
{
    co_await settled(std::move(previous));
    if (voice)
        co_await voice->pushToTalk(down);
}

// --- Live conversation ---

void AppModel::startLive()
{
    if (m_phase.kind != PhaseKind::Ready || m_isSwapping || !m_micAvailable || !m_pipeline || m_isLive)
        return;
    // refreshLive() does not listen while the key is held, so a press in progress has to end
    // first.
    if (m_holdingKey)
        cancelPushToTalk();
    setLive(true);
    m_liveQuietSince = m_now();
    // setLive() records only that live is wanted; whether the microphone listens at this moment is
    // decided here.
    refreshLive();
}

void AppModel::stopLive()
{
    if (!m_isLive)
        return;
    setLive(false);
    refreshLive();
}

// Brings live listening in line with the current state. It acts only on a change, so it can be
// called as often as needed. m_isLive says that live is wanted, m_isLiveListening that the voice
// input was last told to listen. During an answer the first stays true while the second goes
// false, and a later call resumes listening once the pipeline is idle and the output silent.
void AppModel::refreshLive()
{
    // Quiet counts only while live is really listening and no speech is being heard. With quiet
    // since 10:00:00, a call at 10:01:59 leaves live on and one at 10:02:00 ends it.
    if (m_isLive && m_isLiveListening && !m_isHearingSpeech
        && m_liveQuietSince.msecsTo(m_now()) >= LiveConversation::quietLimitMs)
        setLive(false);

    const PipelineState s = state();
    const bool listen = m_isLive && m_phase.kind == PhaseKind::Ready && !m_isSwapping && m_pipeline
                        && (s == PipelineState::Idle || s == PipelineState::Listening) && !m_holdingKey
                        && !(m_output && m_output->isPlaying());
    if (listen == m_isLiveListening)
        return;
    // Set before the queued task runs, so that another call in the meantime does not queue the
    // same change twice.
    setLiveListening(listen);
    // Each stretch of listening starts its own quiet time; otherwise a long answer would count as
    // silence of the user.
    if (listen)
        m_liveQuietSince = m_now();
    else
        setHearingSpeech(false);
    m_micChain = TaskHandle<>::start(
        [previous = m_micChain, self = QPointer<AppModel>(this), voice = m_voiceInput, listen](std::stop_token) {
            return liveAfter(previous, self, voice, listen);
        });
}

QCoro::Task<> AppModel::liveAfter(TaskHandle<> previous, QPointer<AppModel> self, std::shared_ptr<VoiceInput> voice,
                                  bool enabled)
{
    co_await settled(std::move(previous));
    if (!voice)
        co_return;
    std::exception_ptr error;
    try {
        co_await voice->listenLive(enabled);
    } catch (...) {
        error = std::current_exception();
    }
    // A cancelled change is not a failure, and without the model there is nobody to tell.
    if (error && !isCancellation(error) && self)
        self->liveFailed(describe(error));
}

void AppModel::liveFailed(const QString &description)
{
    qCCritical(lcModels, "Live listening could not start: %s", qUtf8Printable(description));
    if (onProblem)
        onProblem(QStringLiteral("live listening"), description);
    // Both flags are cleared directly. Going through refreshLive() would queue another
    // listenLive() call on the input that has just failed.
    setLive(false);
    setLiveListening(false);
    show(LiveConversation::unavailable);
}

// --- Finished turns ---

void AppModel::reportFinishedTurns()
{
    if (!m_pipeline)
        return;
    // A copy: the hook may lead to changes of the pipeline's turns.
    const QList<Turn> turns = m_pipeline->turns();
    // Kept for the whole loop, since the hook may also lead to a change of conversation.
    const QUuid conversation = m_conversationID;
    for (const Turn &turn : turns) {
        // This runs at every state change of the pipeline: a streaming turn is left for a later
        // call, and a recorded one is not reported again.
        if (turn.isStreaming() || m_recordedTurns.contains(turn.id()))
            continue;
        // Recorded before the hook runs, so that a nested call does not report the same turn
        // twice.
        m_recordedTurns.insert(turn.id());
        if (onTurnCompleted)
            onTurnCompleted(conversation, turn);
    }
}

// --- Conversation actions ---

void AppModel::newConversation()
{
    if (m_pipeline)
        m_pipeline->interrupt();
    // Must come between the interrupt and the new ID: turns that have finished by now are still
    // reported under the conversation they belong to.
    reportFinishedTurns();
    setConversationID(QUuid::createUuid());
    m_recordedTurns.clear();
    makePipeline();
}

void AppModel::resume(const ResumePoint &point)
{
    if (!m_pipeline)
        return;
    // This replaces m_pipeline and sets a random conversation ID. The stored ID therefore has to
    // be set afterwards, and the pipeline used below is the new one.
    newConversation();
    setConversationID(point.conversationID);
    m_pipeline->resume(point);
}

void AppModel::ask(const QString &text)
{
    if (!m_pipeline || m_phase.kind != PhaseKind::Ready || m_isQuitting)
        return;
    // The question is not queued; the user has to ask again after the switch.
    if (m_isSwapping) {
        show(switchingNotice);
        return;
    }
    if (m_replay)
        m_replay->stop();
    m_pipeline->send(text, false);
}

void AppModel::stopSpeaking()
{
    if (m_replay)
        m_replay->stop();
    if (m_pipeline)
        m_pipeline->interrupt();
}

std::shared_ptr<VisualExplanation> AppModel::shownVisual() const
{
    if (!m_pipeline || m_pipeline->turns().isEmpty())
        return {};
    auto visual = m_pipeline->visual();
    // A visual left over from an earlier turn is not shown beside the latest one.
    if (!visual || m_pipeline->visualTurnID() != m_pipeline->turns().last().id())
        return {};
    if (const auto explainer = std::dynamic_pointer_cast<VisualExplainer>(visual)) {
        // An explainer that is still writing is shown even before it has content.
        if (explainer->hasContent() || explainer->status() == VisualExplainer::Status::Writing)
            return visual;
        return {};
    }
    // Another kind of explanation has no status: shown once it has written something.
    return visual->script().isEmpty() ? nullptr : visual;
}

std::shared_ptr<VisualExplainer> AppModel::replayVisual(const QString &script)
{
    if (m_phase.kind != PhaseKind::Ready || m_isQuitting)
        return {};
    // The answer and the replay use the same audio output, so whatever is running is stopped
    // before the new explainer starts.
    if (m_pipeline)
        m_pipeline->interrupt();
    if (m_replay)
        m_replay->stop();
    auto explainer = std::make_shared<VisualExplainer>(m_tts, m_output, replaySecondsPerWord, m_now);
    explainer->load(script);
    explainer->replay();
    setReplay(explainer);
    return explainer;
}

void AppModel::closeReplay()
{
    if (m_replay)
        m_replay->stop();
    setReplay(nullptr);
}

void AppModel::summon()
{
    setSummoned(true);
}

void AppModel::dismissPanel(bool stopAnswer)
{
    setSummoned(false);
    // The recording of a dismissed press is dropped and not answered.
    if (m_holdingKey)
        cancelPushToTalk();
    if (m_isLive) {
        setLive(false);
        refreshLive();
    }
    // With stopAnswer false, the answer goes on after the panel has closed.
    if (stopAnswer && m_pipeline)
        m_pipeline->interrupt();
    setHearingSpeech(false);
}

// True when the last answer is complete and nothing is still being said, heard or shown in motion.
// A conversation without turns has no answer to rest after, so it gives false.
bool AppModel::isRestingAfterAnswer() const
{
    if (m_phase.kind != PhaseKind::Ready || !m_pipeline || m_pipeline->turns().isEmpty())
        return false;
    if (m_pipeline->turns().last().isStreaming())
        return false;
    if (m_holdingKey || m_isHearingSpeech)
        return false;
    if (m_output && m_output->isPlaying())
        return false;
    if (const auto explainer = std::dynamic_pointer_cast<VisualExplainer>(shownVisual())) {
        const auto s = explainer->status();
        // A visual that is still being written or played holds the rest back. An explanation of
        // another kind has no status and is not considered.
        if (s != VisualExplainer::Status::Finished && s != VisualExplainer::Status::Stopped)
            return false;
    }
    return m_pipeline->state() == PipelineState::Idle;
}

} // namespace kolu
