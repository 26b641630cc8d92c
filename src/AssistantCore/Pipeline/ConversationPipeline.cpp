/*
 * Runs conversation turns one at a time: audio is transcribed, the text goes to the language
 * model, and the streamed answer is either shown and voiced sentence by sentence or drawn by an
 * explainer. startTurn() ends the previous turn and gives the new one a token. Code that has
 * awaited something compares that token before it changes shared state, because a newer turn may
 * own the state by then. A short filler line can cover the wait for the first words. Failures that
 * carry a spoken sentence are said within the turn; others reach runTurn(), which marks the turn
 * as failed.
 */
#include "Pipeline/ConversationPipeline.h"

#include "Base/FailureDescription.h"
#include "Concurrency/Cancellation.h"
#include "Engines/AudioOutput.h"
#include "Engines/LanguageModel.h"
#include "Engines/SpeechToText.h"
#include "Engines/TextToSpeech.h"
#include "Pipeline/ConversationMemory.h"
#include "Pipeline/FillerCover.h"
#include "Pipeline/ResumeRequest.h"
#include "Pipeline/SentenceVoice.h"
#include "Text/DisplayTextHumanizer.h"
#include "Text/EnglishLetters.h"
#include "Text/SentenceChunker.h"
#include "Engines/ResponseFormat.h"
#include "Visual/VisualExplainer.h"
#include "Visual/VisualIntentRouter.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPipeline, "kolu.pipeline")

namespace kolu {

const QString ConversationPipeline::freshStartReply = QStringLiteral("Sure, fresh start. What would you like to know?");
const QString ConversationPipeline::resumedReply =
    QStringLiteral("Sure, let's pick up where we left off. What would you like to know?");
const QString ConversationPipeline::nothingToResumeReply =
    QStringLiteral("I don't have an earlier conversation to pick up, so let's start here.");

namespace {

constexpr int kMaxSentenceWords = 30;
constexpr int kFirstChunkMinWords = 5;
constexpr float kFillerTrimThreshold = 0.01f;
constexpr int kFillerKeepMs = 80;

const DisplayTextHumanizer &humanizer()
{
    static const DisplayTextHumanizer h;
    return h;
}

// False for empty text as well, so a blank piece does not count as the start of an answer.
bool hasNonWhitespace(const QString &text)
{
    for (QChar c : text)
        if (!c.isSpace())
            return true;
    return false;
}

// The spoken sentence of an error that carries one.
std::optional<QString> spokenMessageOf(const std::exception_ptr &error)
{
    // Rethrowing is how the type inside an exception_ptr is examined; the handler also matches
    // classes derived from SpokenFailure. The pointer must not be null.
    try {
        std::rethrow_exception(error);
    } catch (const SpokenFailure &failure) {
        return failure.spokenMessage();
    } catch (...) {
        return std::nullopt;
    }
}

// What a spoken failure was, for the turn's record: its own description,
// not the sentence said for it.
QString failureDescription(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DescribedFailure &failure) {
        return failure.failureDescription();
    } catch (...) {
    }
    // Reached when the error has no description of its own; the empty handler above only ends the
    // lookup.
    return describe(error);
}

} // namespace

// Without a factory the standard explainer is used. The Speaker may be null, and answers are then
// shown but not voiced. The model, the Listener and the output are used without a null check, so
// they must be present by the time a turn needs them.
ConversationPipeline::ConversationPipeline(std::shared_ptr<LanguageModel> llm, std::shared_ptr<SpeechToText> stt,
                                           std::shared_ptr<TextToSpeech> tts, std::shared_ptr<AudioOutput> output,
                                           VisualExplanationFactory makeExplainer)
    : m_llm(std::move(llm))
    , m_stt(std::move(stt))
    , m_tts(std::move(tts))
    , m_output(std::move(output))
    , m_makeExplainer(makeExplainer ? std::move(makeExplainer) : VisualExplainer::factory())
    , m_visualRouter(std::make_shared<KeywordVisualRouter>())
    , m_thinkingFiller(std::make_unique<ThinkingFiller>())
{
}

ConversationPipeline::~ConversationPipeline() = default;

// An answer in progress keeps the model it took in respond(); the change applies from the next
// answer.
void ConversationPipeline::setLlm(std::shared_ptr<LanguageModel> llm)
{
    if (llm == m_llm)
        return;
    m_llm = std::move(llm);
    Q_EMIT llmChanged();
}

void ConversationPipeline::setStt(std::shared_ptr<SpeechToText> stt)
{
    if (stt == m_stt)
        return;
    m_stt = std::move(stt);
    Q_EMIT sttChanged();
}

// The filler clips need no clearing here: they are compared with the current voice before one is
// played, and made again for the new voice when next prepared.
void ConversationPipeline::setTts(std::shared_ptr<TextToSpeech> tts)
{
    if (tts == m_tts)
        return;
    m_tts = std::move(tts);
    Q_EMIT ttsChanged();
}

// Must not be null, because respond() consults the router for each question that was not already
// sent as visual.
void ConversationPipeline::setVisualRouter(std::shared_ptr<const VisualIntentRouter> router)
{
    m_visualRouter = std::move(router);
}

void ConversationPipeline::setThinkingFiller(std::unique_ptr<ThinkingFiller> filler)
{
    m_thinkingFiller = std::move(filler);
}

// ---- state and turns ----

void ConversationPipeline::setState(PipelineState state)
{
    if (state == m_state)
        return;
    // Stored before anyone is told, so a listener that reads the state back sees the new value.
    m_state = state;
    Q_EMIT stateChanged();
    if (onStateChange)
        onStateChange(state);
}

// True once the turn holding this token must leave shared state alone: a newer turn or an
// interruption has replaced the token, or its task was asked to stop. Test it after an await,
// since other code can run in between.
bool ConversationPipeline::isStale(const QUuid &token, const std::stop_token &stop) const
{
    return token != m_currentTurnToken || stop.stop_requested();
}

// The change is made on a copy and stored only when the result differs, so a piece that leaves the
// shown text as it was sends no signal. An index outside the list is ignored.
void ConversationPipeline::updateTurn(qsizetype index, const std::function<void(Turn &)> &change)
{
    if (index < 0 || index >= m_turns.size())
        return;
    Turn updated = m_turns.at(index);
    change(updated);
    if (updated == m_turns.at(index))
        return;
    m_turns[index] = std::move(updated);
    Q_EMIT turnsChanged();
}

void ConversationPipeline::appendTurn(Turn turn)
{
    m_turns.append(std::move(turn));
    Q_EMIT turnsChanged();
}

// The visual is stored and announced before its turn's id, so the two signals arrive separately.
// Null with an absent id clears the drawing.
void ConversationPipeline::setVisual(std::shared_ptr<VisualExplanation> visual, std::optional<QUuid> turnID)
{
    if (visual != m_visual) {
        m_visual = std::move(visual);
        Q_EMIT visualChanged();
    }
    if (turnID != m_visualTurnID) {
        m_visualTurnID = turnID;
        Q_EMIT visualTurnIDChanged();
    }
}

// Cancelling and forgetting are separate steps: failures only cancel the cover, while an
// interruption and a new covered stream also let go of it.
void ConversationPipeline::cancelActiveFiller(bool clear)
{
    if (m_activeFiller)
        m_activeFiller->cancel();
    if (clear)
        m_activeFiller.reset();
}

void ConversationPipeline::startListening()
{
    // While a turn is being transcribed, thought about or spoken, the request is ignored and the
    // state stays that of the turn.
    if (m_state == PipelineState::Idle || m_state == PipelineState::Listening)
        setState(PipelineState::Listening);
}

void ConversationPipeline::stopListening()
{
    if (m_state == PipelineState::Listening)
        setState(PipelineState::Idle);
}

void ConversationPipeline::startTurn(Body body)
{
    // The old turn is ended before the new token is made, so whatever of it still runs finds
    // itself stale.
    interrupt();
    m_currentTurnToken = QUuid::createUuid();
    const QUuid token = m_currentTurnToken;
    // The task starts from a weak reference and does not by itself keep the pipeline alive. The
    // pipeline must be owned by a shared_ptr for this to yield one.
    std::weak_ptr<ConversationPipeline> weak = weak_from_this();
    m_currentTask = TaskHandle<>::start([weak, token, body](std::stop_token stop) {
        return runTurn(weak, token, body, stop);
    });
}

QCoro::Task<> ConversationPipeline::runTurn(std::weak_ptr<ConversationPipeline> weak, QUuid token, Body body,
                                            std::stop_token stop)
{
    // From here on the turn keeps the pipeline alive until it ends, even if its owner lets go.
    auto self = weak.lock();
    if (!self)
        co_return;
    std::exception_ptr error;
    try {
        co_await body(self, token, stop);
    } catch (...) {
        error = std::current_exception();
    }
    // Cancellations and the errors of a replaced turn are dropped silently. What remains is a
    // failure with no sentence of its own to say, or one thrown outside the places that say it.
    if (error && !isCancellation(error) && !self->isStale(token, stop)) {
        qCWarning(lcPipeline).noquote() << "turn failed:" << describe(error);
        self->cancelActiveFiller(false);
        if (!self->m_turns.isEmpty() && self->m_turns.last().isStreaming()) {
            const QString description = describe(error);
            self->updateTurn(self->m_turns.size() - 1, [&](Turn &t) { t.status = Turn::Failed{description}; });
        }
        co_await self->m_output->stop();
        // A newer turn may have started while the output stopped; it owns the state now.
        if (!self->isStale(token, stop))
            self->setState(PipelineState::Idle);
    }
    // Only the turn that still owns the handle clears it; otherwise a newer turn's task would be
    // lost. An empty handle is how interrupt() knows that nothing is running.
    if (!self->isStale(token, stop))
        self->m_currentTask = {};
}

void ConversationPipeline::handleUtterance(AudioClip clip)
{
    startTurn([clip](std::shared_ptr<ConversationPipeline> self, QUuid token, std::stop_token stop) {
        return transcribeAndRespond(std::move(self), clip, token, stop);
    });
}

QCoro::Task<> ConversationPipeline::transcribeAndRespond(std::shared_ptr<ConversationPipeline> self, AudioClip clip,
                                                         QUuid token, std::stop_token stop)
{
    self->setState(PipelineState::Transcribing);
    const QString transcript = co_await self->m_stt->transcribe(std::move(clip));
    const QString text = EnglishLetters::romanize(transcript.trimmed());
    if (self->isStale(token, stop))
        co_return;
    // Audio that yields no text adds no turn; the state just returns to Idle.
    if (text.isEmpty()) {
        self->setState(PipelineState::Idle);
        co_return;
    }
    co_await respond(self, text, token, stop, false);
}

void ConversationPipeline::send(const QString &text, bool visual)
{
    const QString question = text.trimmed();
    // Checked before a turn is started, so blank input does not interrupt the answer in progress.
    if (question.isEmpty())
        return;
    startTurn([question, visual](std::shared_ptr<ConversationPipeline> self, QUuid token, std::stop_token stop)
                  -> QCoro::Task<> {
        // A newer question sent before this task began supersedes this one.
        if (self->isStale(token, stop))
            return []() -> QCoro::Task<> { co_return; }();
        return respond(std::move(self), question, token, stop, visual);
    });
}

// Ends the current turn as far as the user can see, while its task unwinds later. The visual and
// the filler are stopped even when no task is left.
void ConversationPipeline::interrupt()
{
    if (m_visual)
        m_visual->stop();
    cancelActiveFiller(true);
    if (!m_currentTask.isValid())
        return;
    m_currentTask.cancel();
    m_currentTask = {};
    // A fresh token makes the old task stale at its next check, and also silences explainer
    // callbacks that compare only the token.
    m_currentTurnToken = QUuid::createUuid();
    // Only a turn that is still streaming is marked; one that has already finished keeps its
    // status.
    if (!m_turns.isEmpty() && m_turns.last().isStreaming())
        updateTurn(m_turns.size() - 1, [](Turn &t) { t.status = Turn::Interrupted{}; });
    // The stop is not awaited, so the state returns to Idle without waiting for the output to fall
    // silent.
    stopInBackground(m_output, "stopping the output");
    setState(PipelineState::Idle);
}

QCoro::Task<> ConversationPipeline::waitForCurrentTurn()
{
    // A copy, because the turn empties m_currentTask when it ends. A turn started during the wait
    // is not waited for.
    const TaskHandle<> task = m_currentTask;
    if (!task.isValid())
        co_return;
    try {
        co_await task.result();
    } catch (...) {
        // The turn's own task reports its failures; waiting only waits.
    }
}

// Earlier turns stay in the list for display; moving the start index keeps them out of the
// context. With 6 turns the index becomes 6, so the next turn is the first one remembered.
void ConversationPipeline::startFresh()
{
    m_topicStart = m_turns.size();
    m_carriedTurns.clear();
}

void ConversationPipeline::resume(const ResumePoint &point)
{
    // Must come first, since it empties the carried turns that the loop then fills.
    startFresh();
    for (const Exchange &e : point.recentTurns)
        if (!e.assistant.isEmpty())
            m_carriedTurns.append(e);
}

// Carried exchanges come first because they are older. Turns since the topic began are skipped
// when they have no answer yet, are still streaming, or were excluded as fixed replies or spoken
// failures. An interrupted turn that already had text is kept.
Exchanges ConversationPipeline::contextTurns() const
{
    Exchanges out = m_carriedTurns;
    for (qsizetype i = m_topicStart; i < m_turns.size(); ++i) {
        const Turn &t = m_turns.at(i);
        if (t.assistant.isEmpty() || t.isStreaming() || m_excludedTurnIDs.contains(t.id()))
            continue;
        out.append(Exchange{t.user, t.assistant});
    }
    return out;
}

// The joint goes only between two non-empty parts, so a failure before any answer text shows the
// failure sentence alone.
QString ConversationPipeline::joined(const QString &first, const QString &second)
{
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    return first + Turn::answerJoint() + second;
}

// ---- answering ----

QCoro::Task<> ConversationPipeline::respond(std::shared_ptr<ConversationPipeline> self, QString text, QUuid token,
                                            std::stop_token stop, bool visual)
{
    // Both special requests are settled before a turn is appended, because a fixed reply adds a
    // turn of its own. Resuming comes first and may replace the text with the question said after
    // it, which is then also checked for a fresh start.
    if (self->onResumeRequest) {
        if (auto request = ResumeRequest::parse(text)) {
            auto next = co_await resumeRequested(self, request->question, text, token, stop);
            if (!next)
                co_return;
            text = *next;
        }
    }

    if (auto remainder = ConversationMemory::freshStart(text)) {
        self->startFresh();
        if (self->onNewTopic)
            self->onNewTopic();
        // "Start over" on its own gets the fixed reply, while "start over, what is rain" goes on
        // to answer "what is rain".
        if (remainder->isEmpty()) {
            co_await reply(self, text, freshStartReply, token, stop);
            co_return;
        }
        text = *remainder;
    }

    const std::shared_ptr<LanguageModel> model = self->m_llm;
    self->appendTurn(Turn(text, QString(), Turn::Streaming{}, std::nullopt));
    const qsizetype index = self->m_turns.size() - 1;
    self->setState(PipelineState::Thinking);

    const ConversationMemory memory(model->manifest().llm);
    // The turn just appended is streaming and has no answer, so contextTurns() skips it. The
    // question therefore enters the messages once, through the line below.
    ChatMessages messages = memory.history(self->contextTurns());
    messages.append(ChatMessage(ChatMessage::Role::User, text));

    const bool drawn = visual || self->m_visualRouter->wantsVisual(text);
    if (drawn) {
        std::exception_ptr error;
        bool finished = false;
        try {
            finished = co_await respondVisually(self, messages, model, index, token, stop);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            const auto spoken = spokenMessageOf(error);
            // An error without a sentence to say, or a cancellation, goes up to runTurn()
            // unchanged.
            if (!spoken || isCancellation(error))
                std::rethrow_exception(error);
            checkCancelled(stop);
            if (self->isStale(token, stop))
                co_return;
            self->setVisual(nullptr, std::nullopt);
            // The false replaces any partial narration with the failure sentence; the spoken path
            // further down passes true and keeps what was already said.
            co_await sayFailure(self, *spoken, failureDescription(error), index, token, stop, false);
            co_return;
        }
        if (finished)
            co_return;
        if (self->isStale(token, stop))
            co_return;
        // The drawing did not work out and the turn is still current, so the spoken answer reuses
        // it. Leftover narration and script are removed first.
        self->updateTurn(index, [](Turn &t) {
            t.assistant.clear();
            t.visualScript.reset();
        });
    }

    // A spoken failure is said after the handler: a handler cannot await.
    std::optional<std::pair<QString, QString>> failure; // spoken sentence, description
    try {
        co_await speakAnswer(self, messages, model, index, token, stop);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const auto spoken = spokenMessageOf(error);
        if (!spoken || isCancellation(error))
            throw;
        failure.emplace(*spoken, failureDescription(error));
    }
    if (failure) {
        co_await sayFailure(self, failure->first, failure->second, index, token, stop, true);
        co_return;
    }

    checkCancelled(stop);
    // The turn stays Streaming until the output has finished, so an interruption during the last
    // sentence still marks it as interrupted.
    co_await self->m_output->waitUntilFinished();
    if (!self->isStale(token, stop)) {
        self->updateTurn(index, [](Turn &t) { t.status = Turn::Done{}; });
        self->setState(PipelineState::Idle);
    }
}

// Returns the text to answer next, or nothing when a fixed reply has already completed the turn.
// The earlier exchanges are restored before onResumed runs, so the callback sees the new context.
QCoro::Task<std::optional<QString>> ConversationPipeline::resumeRequested(std::shared_ptr<ConversationPipeline> self,
                                                                          QString question, QString said, QUuid token,
                                                                          std::stop_token stop)
{
    if (!self->onResumeRequest)
        co_return said;
    const std::optional<ResumePoint> point = self->onResumeRequest();
    if (!point) {
        co_await reply(self, said, nothingToResumeReply, token, stop);
        co_return std::nullopt;
    }
    self->resume(*point);
    if (self->onResumed)
        self->onResumed(*point);
    if (!question.isEmpty())
        co_return question;
    co_await reply(self, said, resumedReply, token, stop);
    co_return std::nullopt;
}

// Answers with a ready sentence and no call to the model. The sentence is in the turn from the
// start, and the turn counts as streaming until it has been voiced.
QCoro::Task<> ConversationPipeline::reply(std::shared_ptr<ConversationPipeline> self, QString said, QString sentence,
                                          QUuid token, std::stop_token stop)
{
    Turn turn(said, sentence, Turn::Streaming{}, std::nullopt);
    // Keeps the fixed sentence out of what the model is sent later. The id is taken here because
    // the turn is moved away on the next line.
    self->m_excludedTurnIDs.insert(turn.id());
    self->appendTurn(std::move(turn));
    const qsizetype index = self->m_turns.size() - 1;
    self->setState(PipelineState::Thinking);

    // The fixed sentence is voiced whole, not cut by the chunker.
    auto [sentences, sink] = AsyncStream<QString>::create();
    sink.yield(sentence);
    sink.finish();
    co_await speak(self, std::move(sentences), token, stop, nullptr);

    checkCancelled(stop);
    co_await self->m_output->waitUntilFinished();
    if (!self->isStale(token, stop)) {
        self->updateTurn(index, [](Turn &t) { t.status = Turn::Done{}; });
        self->setState(PipelineState::Idle);
    }
}

// True leaves nothing for the caller to do, including when a newer turn took over during the
// drawing. False leaves the question to the spoken path, provided the turn is still current.
QCoro::Task<bool> ConversationPipeline::respondVisually(std::shared_ptr<ConversationPipeline> self,
                                                        ChatMessages messages, std::shared_ptr<LanguageModel> model,
                                                        qsizetype index, QUuid token, std::stop_token stop)
{
    std::shared_ptr<VisualExplanation> explainer =
        self->m_makeExplainer ? self->m_makeExplainer(self->m_tts, self->m_output, silentSecondsPerWord) : nullptr;
    if (!explainer)
        co_return false; // no drawing engine: answer in speech
    const QUuid turnID = self->m_turns.at(index).id();
    self->setVisual(explainer, turnID);

    // The explainer stores the callbacks below. A strong reference to itself in one of them would
    // form a cycle and keep it alive for good.
    std::weak_ptr<ConversationPipeline> weakSelf = self;
    std::weak_ptr<VisualExplanation> weakExplainer = explainer;
    explainer->onProgress = [weakSelf, weakExplainer, token, turnID] {
        auto pipeline = weakSelf.lock();
        auto visual = weakExplainer.lock();
        if (!pipeline || !visual || token != pipeline->m_currentTurnToken)
            return;
        // Looked up by id on each call, so the callback depends neither on a stored position nor
        // on a reference into the list.
        const auto it = std::find_if(pipeline->m_turns.cbegin(), pipeline->m_turns.cend(),
                                     [&](const Turn &t) { return t.id() == turnID; });
        if (it == pipeline->m_turns.cend())
            return;
        if (pipeline->m_activeFiller)
            pipeline->m_activeFiller->arrived();
        const QString narration = visual->narration();
        const QString script = visual->script();
        pipeline->updateTurn(it - pipeline->m_turns.cbegin(), [&](Turn &t) {
            t.assistant = narration;
            t.visualScript = script;
        });
    };
    explainer->onStepStarted = [weakSelf, token](int) {
        auto pipeline = weakSelf.lock();
        // Only the change from Thinking is made here, so later steps leave the state alone.
        if (pipeline && token == pipeline->m_currentTurnToken && pipeline->m_state == PipelineState::Thinking)
            pipeline->setState(PipelineState::Speaking);
    };

    const QString question = self->m_turns.at(index).user;
    auto covered = self->coveredStream(ThinkingFiller::Kind::Drawing, question, token, [model, messages] {
        return model->stream(messages, ResponseFormat::sketch());
    });
    const VisualExplanation::Outcome outcome = co_await explainer->generate(std::move(covered.first), stop);

    if (outcome == VisualExplanation::Outcome::Fallback) {
        // Stale: a newer turn owns visual now and must not lose it.
        if (!self->isStale(token, stop))
            self->setVisual(nullptr, std::nullopt);
        co_return false;
    }
    checkCancelled(stop);
    if (!self->isStale(token, stop)) {
        // The final narration and script are read again, so the finished turn does not depend on
        // when the last progress call came.
        const QString narration = explainer->narration();
        const QString script = explainer->script();
        self->updateTurn(index, [&](Turn &t) {
            t.assistant = narration;
            t.visualScript = script;
            t.status = Turn::Done{};
        });
        self->setState(PipelineState::Idle);
    }
    co_return true;
}

// ---- speaking ----

QCoro::Task<> ConversationPipeline::speakAnswer(std::shared_ptr<ConversationPipeline> self, ChatMessages messages,
                                                std::shared_ptr<LanguageModel> model, qsizetype index, QUuid token,
                                                std::stop_token stop)
{
    const QString question = self->m_turns.at(index).user;
    auto [pieces, cover] = self->coveredStream(ThinkingFiller::Kind::Thinking, question, token, [model, messages] {
        return model->stream(messages, ResponseFormat::spoken());
    });

    // A second stream carries finished sentences to the voice, so the text on screen keeps growing
    // while earlier sentences are synthesized and played.
    auto [sentences, sink] = AsyncStream<QString>::create();
    // Voicing runs beside the reading loop; they meet only in `sentences`.
    QCoro::Task<> voicing = speak(self, std::move(sentences), token, stop, cover);

    SentenceChunker chunker(kMaxSentenceWords, kFirstChunkMinWords);
    QString answer;
    std::exception_ptr readError;
    try {
        while (auto piece = co_await pieces.next(stop)) {
            checkCancelled(stop);
            if (self->isStale(token, stop))
                break;
            if (piece->isEmpty())
                continue;
            answer += *piece;
            // The whole answer so far is converted again for each piece, so text split across two
            // pieces is treated as one. The chunker below gets the unconverted piece.
            const QString shown = humanizer().humanize(answer);
            self->updateTurn(index, [&](Turn &t) { t.assistant = shown; });
            for (const QString &sentence : chunker.append(*piece))
                sink.yield(sentence);
        }
    } catch (...) {
        readError = std::current_exception();
    }
    // After a reading error the unfinished tail is dropped. Sentences already handed over are
    // still voiced, unless the turn is stopped, before the error is passed on.
    if (!readError) {
        if (auto rest = chunker.flush())
            sink.yield(*rest);
    }
    // Needed on the error path too: speak() waits for sentences until the stream ends, and
    // awaiting it below would otherwise not return.
    sink.finish();

    std::exception_ptr voiceError;
    try {
        co_await std::move(voicing);
    } catch (...) {
        voiceError = std::current_exception();
    }
    // When reading and voicing both failed, the reading error is the one reported.
    if (readError)
        std::rethrow_exception(readError);
    if (voiceError)
        std::rethrow_exception(voiceError);
}

QCoro::Task<> ConversationPipeline::speak(std::shared_ptr<ConversationPipeline> self, AsyncStream<QString> sentences,
                                          QUuid token, std::stop_token stop, std::shared_ptr<FillerCover> cover)
{
    // Taken once, so an answer does not change voice halfway when setTts() is called.
    const std::shared_ptr<TextToSpeech> tts = self->m_tts;
    if (!tts) {
        // Shown but not spoken: drain the sentences so the reader never blocks.
        while (co_await sentences.next(stop)) {
        }
        co_return;
    }
    while (auto sentence = co_await sentences.next(stop)) {
        const QString speakable = SentenceVoice::speakable(*sentence);
        if (speakable.isEmpty())
            continue;
        AudioClip clip = co_await SentenceVoice::synthesize(speakable, tts);
        checkCancelled(stop);
        if (self->isStale(token, stop))
            co_return;
        // Done once, when the first clip is ready, so the filler can cover synthesis as well as
        // the wait for the model. Resetting the pointer skips this for later sentences. The await
        // gives a newer turn a chance to start, hence the second check.
        if (cover) {
            co_await cover->settle();
            cover.reset();
            if (self->isStale(token, stop))
                co_return;
        }
        // The state changes when the first clip is ready to play, not when the first text arrives.
        if (self->m_state == PipelineState::Thinking)
            self->setState(PipelineState::Speaking);
        co_await self->m_output->play(std::move(clip));
    }
}

// Cuts the text with the same chunker as a model's answer, and flush() yields the last part that
// append() held back. It neither waits for the output to finish nor ends the turn; the caller does
// both.
QCoro::Task<> ConversationPipeline::speakFixed(std::shared_ptr<ConversationPipeline> self, QString text, QUuid token,
                                               std::stop_token stop)
{
    SentenceChunker chunker(kMaxSentenceWords, kFirstChunkMinWords);
    auto [sentences, sink] = AsyncStream<QString>::create();
    for (const QString &s : chunker.append(text))
        sink.yield(s);
    if (auto rest = chunker.flush())
        sink.yield(*rest);
    sink.finish();
    co_await speak(self, std::move(sentences), token, stop, nullptr);
}

// Voices a failure inside the turn it happened in and ends that turn as Done, not Failed; the
// description stays in the turn's record. A turn that has been replaced is left untouched.
QCoro::Task<> ConversationPipeline::sayFailure(std::shared_ptr<ConversationPipeline> self, QString spokenMessage,
                                               QString description, qsizetype index, QUuid token,
                                               std::stop_token stop, bool keepingAnswer)
{
    self->cancelActiveFiller(false);
    checkCancelled(stop);
    if (self->isStale(token, stop))
        co_return;
    self->updateTurn(index, [&](Turn &t) {
        t.assistant = keepingAnswer ? joined(t.assistant, spokenMessage) : spokenMessage;
        t.visualScript.reset();
        t.failure = description;
        t.failureSentence = spokenMessage;
    });
    // Keeps the failure sentence, and with it any partial answer in the same turn, out of later
    // prompts.
    if (index >= 0 && index < self->m_turns.size())
        self->m_excludedTurnIDs.insert(self->m_turns.at(index).id());
    co_await speakFixed(self, spokenMessage, token, stop);
    checkCancelled(stop);
    co_await self->m_output->waitUntilFinished();
    if (!self->isStale(token, stop)) {
        self->updateTurn(index, [](Turn &t) { t.status = Turn::Done{}; });
        self->setState(PipelineState::Idle);
    }
}

// Absent when the text leaves nothing to say; a synthesis error passes to the caller.
QCoro::Task<std::optional<AudioClip>> ConversationPipeline::clip(QString text, std::shared_ptr<TextToSpeech> tts)
{
    const QString speakable = SentenceVoice::speakable(text);
    if (speakable.isEmpty())
        co_return std::nullopt;
    co_return co_await SentenceVoice::synthesize(speakable, tts);
}

// ---- fillers ----

bool ConversationPipeline::fillerVoiceIs(const std::shared_ptr<TextToSpeech> &voice) const
{
    if (!m_fillerVoice)
        return !voice;
    const std::weak_ptr<TextToSpeech> &known = *m_fillerVoice;
    // Neither pointer ordering before the other means that both share one owner. This works even
    // after the known voice is gone, so a new voice at the same address is not mistaken for it.
    return !known.owner_before(voice) && !voice.owner_before(known);
}

QCoro::Task<> ConversationPipeline::prepareThinkingFiller()
{
    const std::shared_ptr<TextToSpeech> voice = m_tts;
    if (!voice)
        co_return;
    // The new voice is recorded before its preparation starts, which makes a preparation for the
    // old voice stop at its next check. Later calls for the same voice join the task already made.
    if (!m_fillerVoice || !fillerVoiceIs(voice)) {
        m_fillerVoice = std::weak_ptr<TextToSpeech>(voice);
        m_fillerClips.clear();
        std::weak_ptr<ConversationPipeline> weak = weak_from_this();
        m_fillerPreparation = TaskHandle<>::start([weak, voice](std::stop_token) {
            return prepareFillerClips(weak, voice);
        });
    }
    const TaskHandle<> preparation = m_fillerPreparation;
    if (preparation.isValid()) {
        try {
            co_await preparation.result();
        } catch (...) {
        }
    }
}

QCoro::Task<> ConversationPipeline::prepareFillerClips(std::weak_ptr<ConversationPipeline> weak,
                                                       std::shared_ptr<TextToSpeech> voice)
{
    // The pipeline is locked only to store a finished clip, not while one is being synthesized, so
    // slow synthesis does not keep it alive.
    for (const QString &line : ThinkingFiller::allLines()) {
        if (weak.expired())
            co_return;
        std::optional<AudioClip> made;
        try {
            made = co_await clip(line, voice);
        } catch (...) {
            co_return; // later lines are never said
        }
        if (!made)
            co_return;
        auto self = weak.lock();
        if (!self || !self->fillerVoiceIs(voice))
            co_return; // a newer preparation owns the cache
        // Trailing silence is trimmed before caching, so the answer does not have to wait it out
        // after the filler.
        self->m_fillerClips.insert(line, made->trimmingTrailingSilence(kFillerTrimThreshold, kFillerKeepMs));
    }
}

// Opens the model's stream and, when a filler may cover the wait, passes it through a second
// stream that tells the cover when real text arrives. The returned cover is null without a voice,
// for a question that covers() turns down, or when this turn has already had its filler.
std::pair<AsyncStream<QString>, std::shared_ptr<FillerCover>>
ConversationPipeline::coveredStream(ThinkingFiller::Kind kind, const QString &question, const QUuid &token,
                                    const Opener &open)
{
    if (!m_tts || !ThinkingFiller::covers(kind, question))
        return {open(), nullptr};
    // Clips for a new voice are made in the background and the answer does not wait for them;
    // until a line's clip is cached, sayFiller() declines it.
    if (!m_fillerVoice || !fillerVoiceIs(m_tts)) {
        std::weak_ptr<ConversationPipeline> weak = weak_from_this();
        // The pointer is a parameter, not a capture: captures live in the temporary lambda, which
        // is gone by the time the coroutine resumes.
        detach([](std::weak_ptr<ConversationPipeline> weak) -> QCoro::Task<> {
            if (auto self = weak.lock())
                co_await self->prepareThinkingFiller();
        }(weak), "preparing filler clips");
    }
    AsyncStream<QString> source = open();
    cancelActiveFiller(true);
    // A turn says at most one filler. If a drawing falls back to speech after its filler was
    // played, the spoken answer gets none.
    if (m_fillerTurn == token)
        return {std::move(source), nullptr};

    std::weak_ptr<ConversationPipeline> weak = weak_from_this();
    auto cover = m_thinkingFiller->cover(kind, [weak, token](QString line, std::stop_token stop) {
        return sayFiller(weak, std::move(line), token, stop);
    });
    m_activeFiller = cover;
    auto [covered, out] = AsyncStream<QString>::create();
    detach(forwardCovered(std::move(source), out, cover), "forwarding the answer");
    return {std::move(covered), cover};
}

QCoro::Task<> ConversationPipeline::forwardCovered(AsyncStream<QString> source,
                                                   AsyncStream<QString>::Continuation out,
                                                   std::shared_ptr<FillerCover> cover)
{
    // Stops when the reader of the covered stream stops reading.
    const std::stop_token stop = out.stopToken();
    try {
        while (auto piece = co_await source.next(stop)) {
            // Blank pieces are passed on without ending the wait, since an answer may open with
            // whitespace.
            if (cover->phase() == FillerCover::Phase::Waiting && hasNonWhitespace(*piece))
                cover->arrived();
            out.yield(*piece);
        }
    } catch (...) {
        // An error ends the wait too, so the filler is not left waiting for text that will not
        // come.
        if (cover->phase() == FillerCover::Phase::Waiting)
            cover->arrived();
        out.fail(std::current_exception());
        co_return;
    }
    // Handles a stream that ended without any visible text.
    if (cover->phase() == FillerCover::Phase::Waiting)
        cover->arrived();
    out.finish();
}

// True only when a line was actually played. The conditions are checked here, not when the cover
// is set up, because the turn, the voice and the clips may have changed since.
QCoro::Task<bool> ConversationPipeline::sayFiller(std::weak_ptr<ConversationPipeline> weak, QString line, QUuid token,
                                                  std::stop_token stop)
{
    auto self = weak.lock();
    if (!self || token != self->m_currentTurnToken || stop.stop_requested())
        co_return false;
    if (self->m_fillerTurn == token)
        co_return false;
    // The cached clips are in the voice they were made with; after a change of voice they would
    // not match the answer.
    if (!self->fillerVoiceIs(self->m_tts))
        co_return false;
    const auto it = self->m_fillerClips.constFind(line);
    if (it == self->m_fillerClips.cend())
        co_return false;
    // Set before playback is awaited, so a second filler for this turn is refused even while the
    // first is still playing.
    self->m_fillerTurn = token;
    if (self->onFiller)
        self->onFiller(line);
    co_await self->m_output->play(*it);
    co_return true;
}

} // namespace kolu
