/*
 * Drives a ConversationPipeline from question to spoken or drawn answer, with fakes in place of
 * the models and the speaker. A typed or transcribed question becomes a turn, the Thinker's stream
 * fills that turn, and finished sentences go through the voice to the audio output. Tests queue
 * the answers first, send, wait for the turn task, and then read the turns, the recorded states
 * and the requests the Thinker received. Work starts only when the event loop runs, so checks made
 * right after a call see just what that call did itself. Two hand-driven clocks keep filler and
 * drawing delays independent of real time.
 */
#include "Pipeline/ConversationPipeline.h"

#include "Base/Error.h"
#include "Cloud/AnthropicError.h"
#include "Pipeline/SentenceVoice.h"
#include "Pipeline/ThinkingFiller.h"
#include "Sketch/SketchSamples.h"
#include "Sketch/StrokeScriptParser.h"
#include "Visual/VisualExplainer.h"
#include "FakeEngines.h"
#include "ManualClock.h"
#include "SketchTestClock.h"
#include "TestAsync.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Being both an Error and a SpokenFailure, it carries two texts: the description that the turn
// records and the sentence that is said aloud.
class TestSpokenFailure : public Error, public SpokenFailure {
public:
    TestSpokenFailure(QString description, QString sentence)
        : Error(std::move(description)), m_sentence(std::move(sentence)) {}
    QString spokenMessage() const override { return m_sentence; }

private:
    QString m_sentence;
};

// A Thinker whose stream the test feeds by hand.
class ControlledThinker : public FakeEngineBase<LanguageModel> {
public:
    ControlledThinker() : FakeEngineBase(fakeManifest(ModelKind::Llm, u"controlled"_s)) {}
    using LanguageModel::stream;
    AsyncStream<QString> stream(ChatMessages messages) override { return stream(std::move(messages), ResponseFormat::spoken()); }
    AsyncStream<QString> stream(ChatMessages messages, ResponseFormat format) override
    {
        // The request is stored before the stream exists, so once a test sees a new feed, the
        // matching request is there too.
        requests.append({std::move(messages), format.id});
        auto [stream, out] = AsyncStream<QString>::create();
        // The sending end is kept per request, in order: feeds[1] belongs to the second question.
        // The stream stays open until the test finishes or fails it.
        feeds.append(out);
        return std::move(stream);
    }
    QList<FakeLanguageModel::Request> requests;
    QList<AsyncStream<QString>::Continuation> feeds;
};

// The fakes are members and outlive a replaced pipeline, so their counters and lists cover the
// whole test. Tests that need another Thinker call make() again.
struct Pipeline : ::testing::Test {
    std::shared_ptr<FakeLanguageModel> llm = std::make_shared<FakeLanguageModel>();
    std::shared_ptr<FakeSpeechToText> stt = std::make_shared<FakeSpeechToText>();
    std::shared_ptr<FakeTextToSpeech> tts = std::make_shared<FakeTextToSpeech>();
    std::shared_ptr<FakeAudioOutput> output = std::make_shared<FakeAudioOutput>();
    ManualClock clock;
    SketchTestClock sketchClock; // the drawn answers' own clock, apart from the fillers'
    QList<std::shared_ptr<VisualExplainer>> explainers;
    QList<PipelineState> states;
    QStringList fillers;
    std::shared_ptr<ConversationPipeline> pipeline;

    void SetUp() override { make(llm); }

    // Builds the pipeline and hooks it up to the recorders. A second call replaces the pipeline
    // that SetUp made but keeps the voice, output, clocks and recorded lists.
    void make(std::shared_ptr<LanguageModel> thinker)
    {
        pipeline = std::make_shared<ConversationPipeline>(
            std::move(thinker), stt, tts, output,
            [this](std::shared_ptr<TextToSpeech> voice, std::shared_ptr<AudioOutput> out, double secondsPerWord) {
                // The explainer takes both its time and its sleeps from sketchClock. Were one of
                // them real, the drawing's progress and its waits would drift apart.
                auto e = std::make_shared<VisualExplainer>(std::move(voice), std::move(out), secondsPerWord,
                                                           [this] { return sketchClock.date(); });
                e->setSleeper([this](std::chrono::milliseconds d, std::stop_token t) { return sketchClock.sleep(d, t); });
                // Kept so that a test can still examine an explainer after the pipeline has let go
                // of it.
                explainers.append(e);
                return e;
            });
        // The filler's wait runs on the manual clock, so it ends only when a test advances that
        // clock.
        pipeline->setThinkingFiller(std::make_unique<ThinkingFiller>(
            [this](std::chrono::milliseconds d, std::stop_token t) { return clock.sleep(d, t); }));
        pipeline->onStateChange = [this](PipelineState s) { states.append(s); };
        pipeline->onFiller = [this](const QString &line) { fillers.append(line); };
    }

    const Turn &last() const { return pipeline->turns().last(); }
    // The check for an empty list comes first because last() needs at least one turn.
    bool lastEnded() const { return !pipeline->turns().isEmpty() && !last().isStreaming(); }
    // The turn task starts on the next loop turn, so wait for the task itself.
    bool waitEnded()
    {
        // Once the task has ended, the turn must be closed and the state back at Idle. A task that
        // finishes but leaves either one open makes this return false.
        runSync(pipeline->waitForCurrentTurn());
        return lastEnded() && pipeline->state() == PipelineState::Idle;
    }
    // Lists each text handed to the voice, in order, prepared filler lines included.
    QStringList spokenTexts() const
    {
        QStringList out;
        for (const auto &l : tts->lines)
            out.append(l.text);
        return out;
    }
    static ChatMessage user(const QString &t) { return ChatMessage(ChatMessage::Role::User, t); }
    static ChatMessage assistant(const QString &t) { return ChatMessage(ChatMessage::Role::Assistant, t); }
};

} // namespace

TEST_F(Pipeline, StreamsTheAnswerIntoTheTurnAndSpeaksItSentenceBySentence)
{
    // The pieces split a word, and one is empty. "Hello there." can only be spoken once the second
    // piece has completed it.
    llm->answers = {ScriptedAnswer{{u"Hello the"_s, u"re. How are"_s, u""_s, u" you?"_s}, 0, nullptr, 0}};
    QStringList shown;
    QObject::connect(pipeline.get(), &ConversationPipeline::turnsChanged, [&] {
        // Only a changed answer is recorded, so a repeated signal adds nothing. The first entry is
        // the empty answer of the new turn.
        if (!pipeline->turns().isEmpty() && (shown.isEmpty() || shown.last() != last().assistant))
            shown.append(last().assistant);
    });
    pipeline->send(u"  Hi  "_s);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(last().user, u"Hi"_s);
    EXPECT_EQ(last().status, Turn::Status(Turn::Done{}));
    EXPECT_EQ(shown, (QStringList{u""_s, u"Hello the"_s, u"Hello there. How are"_s, u"Hello there. How are you?"_s}));
    EXPECT_EQ(spokenTexts(), (QStringList{u"Hello there."_s, u"How are you?"_s}));
    EXPECT_EQ(output->finishedClips.size(), 2);
    EXPECT_EQ(states, (QList<PipelineState>{PipelineState::Thinking, PipelineState::Speaking, PipelineState::Idle}));
    ASSERT_EQ(llm->requests.size(), 1);
    // The question reaches the Thinker trimmed, and not twice: the turn being answered is no part
    // of its own history.
    EXPECT_EQ(llm->requests[0].messages, ChatMessages{user(u"Hi"_s)});
    EXPECT_EQ(llm->requests[0].formatId, u"spoken"_s);
}

TEST_F(Pipeline, SendsTheMemoryWindowAheadOfTheQuestion)
{
    llm->answers = {ScriptedAnswer{{u"First answer."_s}, 0, nullptr, 0}, ScriptedAnswer{{u"Second answer."_s}, 0, nullptr, 0}};
    pipeline->send(u"First question"_s);
    ASSERT_TRUE(waitEnded());
    pipeline->send(u"Second question"_s);
    ASSERT_TRUE(waitEnded());
    ASSERT_EQ(llm->requests.size(), 2);
    EXPECT_EQ(llm->requests[1].messages,
              (ChatMessages{user(u"First question"_s), assistant(u"First answer."_s), user(u"Second question"_s)}));
}

TEST_F(Pipeline, TypedBlankTextDoesNothing)
{
    // Blank text returns before a turn or a state change is made, so there is nothing to wait for.
    pipeline->send(u"  \n "_s);
    EXPECT_TRUE(pipeline->turns().isEmpty());
    EXPECT_TRUE(states.isEmpty());
}

TEST_F(Pipeline, InterruptMidAnswerKeepsThePartialAnswerAndReportsNoFailure)
{
    llm->answers = {ScriptedAnswer{{u"This is the first full sentence. "_s, u"And more "_s, u"text."_s}, 60000, nullptr, 0}};
    pipeline->send(u"Tell me something"_s);
    // Interrupting before the first piece has landed would leave no partial answer to keep.
    ASSERT_TRUE(spinUntil([&] { return !pipeline->turns().isEmpty() && !last().assistant.isEmpty(); }));
    pipeline->interrupt();
    // Status, answer and state are checked with no wait, so interrupt() has to settle them itself.
    // Stopping the output and cancelling the stream may follow later and are waited for below.
    EXPECT_EQ(last().status, Turn::Status(Turn::Interrupted{}));
    EXPECT_EQ(last().assistant, u"This is the first full sentence. "_s);
    EXPECT_FALSE(last().failure);
    EXPECT_EQ(pipeline->state(), PipelineState::Idle);
    ASSERT_TRUE(spinUntil([&] { return output->stopCount >= 1 && llm->cancelledStreams == 1; }));
    // Nothing of the old turn lands later.
    EXPECT_TRUE(spinUntil([&] { return runSync(pipeline->waitForCurrentTurn()), true; }));
    // Checked again after the old task has ended, since its late cleanup could otherwise mark the
    // turn done or failed.
    EXPECT_EQ(last().status, Turn::Status(Turn::Interrupted{}));
}

TEST_F(Pipeline, InterruptWithoutATurnLeavesStateAndOutputAlone)
{
    // Listening is not a turn. Interrupting here must neither drop the state to Idle nor stop the
    // output.
    pipeline->startListening();
    pipeline->interrupt();
    EXPECT_EQ(pipeline->state(), PipelineState::Listening);
    EXPECT_EQ(output->stopCount, 0);
    pipeline->stopListening();
    EXPECT_EQ(pipeline->state(), PipelineState::Idle);
    EXPECT_EQ(states, (QList<PipelineState>{PipelineState::Listening, PipelineState::Idle}));
}

TEST_F(Pipeline, BargeInWhileTheLastClipPlaysInterruptsThatTurn)
{
    // Without automatic playing the clip stays queued, which holds the turn open after the Thinker
    // has finished.
    output->autoPlay = false;
    llm->answers = {ScriptedAnswer{{u"Short answer."_s}, 0, nullptr, 0}, ScriptedAnswer{{u"Next answer."_s}, 0, nullptr, 0}};
    pipeline->send(u"First"_s);
    ASSERT_TRUE(spinUntil([&] { return output->queuedClips.size() == 1 && llm->finishedStreams == 1; }));
    EXPECT_EQ(pipeline->state(), PipelineState::Speaking);
    pipeline->send(u"Second"_s);
    // The second send() interrupts the first turn at once. The answer text is complete, but the
    // turn counts as Interrupted because it was not heard to the end.
    EXPECT_EQ(pipeline->turns().at(0).status, Turn::Status(Turn::Interrupted{}));
    EXPECT_EQ(pipeline->turns().at(0).assistant, u"Short answer."_s);
    // Clips are played by hand on each pass, because the second turn can't end before its own clip
    // has finished.
    ASSERT_TRUE(spinUntil([&] {
        while (output->startNext())
            output->finishCurrent();
        return lastEnded() && pipeline->turns().size() == 2;
    }));
    EXPECT_EQ(last().status, Turn::Status(Turn::Done{}));
    EXPECT_GE(output->stopCount, 1);
}

TEST_F(Pipeline, TwoTypedQuestionsBeforeTheFirstTaskBeginsAnswerOnlyTheSecond)
{
    // Both calls come before the event loop runs. The first task is replaced before it begins, so
    // it leaves neither a turn nor a request behind.
    pipeline->send(u"one"_s);
    pipeline->send(u"two"_s);
    ASSERT_TRUE(waitEnded());
    ASSERT_EQ(pipeline->turns().size(), 1);
    EXPECT_EQ(last().user, u"two"_s);
    EXPECT_EQ(llm->requests.size(), 1);
}

TEST_F(Pipeline, SpokenQuestionIsTranscribedTrimmedAndRomanized)
{
    // Surrounding spaces go and Cyrillic becomes Latin letters: "привет" is stored as "privet".
    stt->transcript = u"  привет  "_s;
    pipeline->handleUtterance(AudioClip{QList<float>(160, 0.0f), 16000.0, Prosody::neutral()});
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(last().user, u"privet"_s);
    EXPECT_EQ(states.first(), PipelineState::Transcribing);

    // A transcript of white space ends in Idle without a turn, so the count stays at 1 from the
    // first question. The states are cleared so that exactly two new ones can be awaited.
    stt->transcript = u" \n "_s;
    states.clear();
    pipeline->handleUtterance(AudioClip{});
    ASSERT_TRUE(spinUntil([&] { return states.size() == 2; }));
    EXPECT_EQ(states, (QList<PipelineState>{PipelineState::Transcribing, PipelineState::Idle}));
    EXPECT_EQ(pipeline->turns().size(), 1);
}

TEST_F(Pipeline, SpokenFailureIsSaidAfterTheAnsweredSentencesAndKeptOutOfMemory)
{
    // The stream breaks off in mid-sentence. "Unfinished" stays in the shown answer but is not
    // voiced, and the apology follows the sentence already spoken.
    llm->answers = {
        ScriptedAnswer{{u"This is the first full sentence. "_s, u"Unfinished"_s}, 0,
                       std::make_exception_ptr(TestSpokenFailure(u"connection lost"_s, u"Sorry, I lost the connection."_s)), 0},
        ScriptedAnswer{{u"Fine."_s}, 0, nullptr, 0}};
    pipeline->send(u"Explain it"_s);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(last().status, Turn::Status(Turn::Done{}));
    // The assistant text holds the answer, a blank line and the apology, while answered() gives
    // back only the part before it. The turn still counts as Done, with the cause kept in failure.
    EXPECT_EQ(last().assistant, u"This is the first full sentence. Unfinished\n\nSorry, I lost the connection."_s);
    EXPECT_EQ(last().failure, u"connection lost"_s);
    EXPECT_EQ(last().answered(), u"This is the first full sentence. Unfinished"_s);
    EXPECT_EQ(spokenTexts(), (QStringList{u"This is the first full sentence."_s, u"Sorry, I lost the connection."_s}));

    pipeline->send(u"Again"_s);
    ASSERT_TRUE(waitEnded());
    // The next request carries the new question alone, so a turn with a failure is left out of the
    // history whole, partial answer included.
    EXPECT_EQ(llm->requests.last().messages, ChatMessages{user(u"Again"_s)});
}

// A cloud failure's description is the sentence it speaks; the turn records
// what went wrong instead.
TEST_F(Pipeline, CloudFailureIsRecordedByItsKindNotItsSentence)
{
    llm->answers = {ScriptedAnswer{{}, 0, std::make_exception_ptr(AnthropicError(AnthropicError::Kind::Offline)), 0}};
    pipeline->send(u"Hi"_s);
    ASSERT_TRUE(waitEnded());
    const QString sentence = AnthropicError(AnthropicError::Kind::Offline).spokenMessage();
    EXPECT_EQ(last().failure, u"offline"_s);
    EXPECT_EQ(last().assistant, sentence);
    // No piece arrived before the error, so nothing was answered and the shown text is the
    // sentence by itself.
    EXPECT_EQ(last().answered(), QString());
}

TEST_F(Pipeline, ErrorWithoutASentenceFailsTheTurn)
{
    // A plain Error has no sentence to say. The turn becomes Failed with the description as its
    // reason, and failure, which goes with a spoken apology, stays unset.
    llm->answers = {ScriptedAnswer{{}, 0, std::make_exception_ptr(Error(u"model exploded"_s)), 0}};
    pipeline->send(u"Hi"_s);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(last().status, Turn::Status(Turn::Failed{u"model exploded"_s}));
    EXPECT_FALSE(last().failure);
    EXPECT_GE(output->stopCount, 1);
}

TEST_F(Pipeline, FailureCleanupDoesNotOverwriteANewerTurn)
{
    auto thinker = std::make_shared<ControlledThinker>();
    make(thinker);
    // Holding stop() suspends the failed turn in the middle of its cleanup, which opens the gap in
    // which a newer turn can start.
    output->holdStop = true;
    pipeline->send(u"first"_s);
    ASSERT_TRUE(spinUntil([&] { return thinker->feeds.size() == 1; }));
    thinker->feeds[0].fail(Error(u"broken"_s));
    ASSERT_TRUE(spinUntil([&] { return output->stopCount == 1; })); // the failed turn waits in stop()
    // The turn is already marked Failed while stop() is still held, so the status doesn't wait for
    // the output.
    EXPECT_EQ(last().status, Turn::Status(Turn::Failed{u"broken"_s}));
    pipeline->send(u"second"_s);
    ASSERT_TRUE(spinUntil([&] { return thinker->feeds.size() == 2; }));
    EXPECT_EQ(pipeline->state(), PipelineState::Thinking);
    output->holdStop = false;
    output->releaseStop();
    // When returns catch up with calls, the first turn's cleanup has passed stop(). Checking the
    // state earlier would prove nothing.
    ASSERT_TRUE(spinUntil([&] { return output->stopReturns == output->stopCount; }));
    EXPECT_EQ(pipeline->state(), PipelineState::Thinking) << "the old turn's cleanup must not set idle";
    thinker->feeds[1].yield(u"Done now."_s);
    thinker->feeds[1].finish();
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(last().user, u"second"_s);
}

TEST_F(Pipeline, FreshStartRepliesAndDropsEarlierExchanges)
{
    int newTopics = 0;
    pipeline->onNewTopic = [&] { ++newTopics; };
    pipeline->send(u"What is rain"_s);
    ASSERT_TRUE(waitEnded());
    // The phrase stands alone, so the turn keeps it as the question and gets a fixed reply.
    pipeline->send(u"Okay, new chat."_s);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(newTopics, 1);
    EXPECT_EQ(last().user, u"Okay, new chat."_s);
    EXPECT_EQ(last().assistant, ConversationPipeline::freshStartReply);
    EXPECT_EQ(last().status, Turn::Status(Turn::Done{}));
    pipeline->send(u"Let's start over and then tell me a joke"_s);
    ASSERT_TRUE(waitEnded());
    // Here a question follows the phrase. Only that remainder becomes the turn's text, and the
    // request shows that neither the rain exchange nor the fixed reply is sent along.
    EXPECT_EQ(last().user, u"tell me a joke"_s);
    EXPECT_EQ(llm->requests.last().messages, ChatMessages{user(u"tell me a joke"_s)});
}

TEST_F(Pipeline, ResumeRequestsCarryThePointsExchanges)
{
    const QUuid id = QUuid::createUuid();
    // The second exchange has no answer and is missing from the request below. It must be dropped
    // before the memory window, which would send an empty answer as it stands.
    std::optional<ResumePoint> point = ResumePoint(id, {Exchange{u"Tell me about Mars"_s, u"Mars is red."_s}, Exchange{u"q"_s, u""_s}});
    int resumed = 0;
    // The hook reads the variable at each call, so resetting the point further down changes what
    // later requests find.
    pipeline->onResumeRequest = [&] { return point; };
    // The count goes up only when the id matches, so a wrong point would show as 0.
    pipeline->onResumed = [&](const ResumePoint &p) { resumed += p.conversationID == id; };

    pipeline->send(u"Continue our last conversation. What did we say about Mars?"_s);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(resumed, 1);
    EXPECT_EQ(last().user, u"What did we say about Mars?"_s);
    EXPECT_EQ(llm->requests.last().messages,
              (ChatMessages{user(u"Tell me about Mars"_s), assistant(u"Mars is red."_s), user(u"What did we say about Mars?"_s)}));

    // With no question after the phrase there is nothing to ask the Thinker, and a fixed reply
    // confirms the resumption.
    pipeline->send(u"Let's pick up where we left off"_s);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(last().assistant, ConversationPipeline::resumedReply);

    point.reset();
    // Taken before the failed resumption: when there is no point to go back to, the current
    // context has to survive.
    const auto before = pipeline->contextTurns();
    pipeline->send(u"Let's pick up where we left off"_s);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(last().assistant, ConversationPipeline::nothingToResumeReply);
    EXPECT_EQ(pipeline->contextTurns(), before) << "no topic change without a point";
}

TEST_F(Pipeline, ResumePhraseIsAnOrdinaryQuestionWithoutTheHook)
{
    // With onResumeRequest unset the phrase isn't treated specially: it goes to the Thinker like
    // other text, and the fake gives its default answer.
    pipeline->send(u"Let's pick up where we left off"_s);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(llm->requests.size(), 1);
    EXPECT_EQ(last().assistant, u"Hello."_s);
}

TEST_F(Pipeline, FillerIsSaidOnlyPastTheSkipWindowAndOncePerTurn)
{
    auto thinker = std::make_shared<ControlledThinker>();
    make(thinker);
    // The filler lines are voiced ahead of time, so no synthesis delay is added when one is
    // needed.
    runSync(pipeline->prepareThinkingFiller());
    EXPECT_EQ(tts->lines.size(), 4);

    // Slow Thinker: the filler covers the wait.
    pipeline->send(u"What is the weather like today?"_s);
    // Waiting for the sleeper matters as much as the feed: the clock must not move before the
    // filler's wait has started.
    ASSERT_TRUE(spinUntil([&] { return thinker->feeds.size() == 1 && clock.sleepers == 1; }));
    // The window is 300 ms: nothing at 299, and the filler at 299 + 1. Running the events in
    // between gives a filler that came too early the chance to show up.
    clock.advance(299ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fillers.isEmpty());
    clock.advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return fillers.size() == 1; }));
    EXPECT_EQ(fillers, QStringList{u"Let me think."_s});
    thinker->feeds[0].yield(u"It is sunny all day long today."_s);
    thinker->feeds[0].finish();
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(output->queuedClips.size(), 2) << "filler, then the answer";

    // Fast Thinker: the first text arrives inside the window.
    pipeline->send(u"And what about tomorrow morning then?"_s);
    ASSERT_TRUE(spinUntil([&] { return thinker->feeds.size() == 2 && clock.sleepers == 1; }));
    thinker->feeds[1].yield(u"  "_s);
    thinker->feeds[1].yield(u"Rain."_s);
    ASSERT_TRUE(spinUntil([&] { return last().assistant.trimmed() == u"Rain."_s; }));
    // 400 ms is well past the window, so a filler that the first text had not called off would be
    // said now. The list is not cleared between parts, so the count staying at 1 means that no new
    // one came.
    clock.advance(400ms);
    thinker->feeds[1].finish();
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(fillers.size(), 1);

    // A short question is never covered.
    pipeline->send(u"What time is it?"_s);
    // No sleeper is awaited here, because a question this short, four words against six above,
    // starts no filler wait.
    ASSERT_TRUE(spinUntil([&] { return thinker->feeds.size() == 3; }));
    clock.advance(400ms);
    thinker->feeds[2].yield(u"Noon."_s);
    thinker->feeds[2].finish();
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(fillers.size(), 1);
}

TEST_F(Pipeline, DrawnAnswerShowsNarrationAndScript)
{
    const QString script = u"SAY A cat.\nDRAW body ink : circle 80 50 20\nSAY Done.\n"_s;
    // The cut falls after "DRAW body", inside a command, so the parser has to hold an unfinished
    // line until the rest arrives.
    llm->answers = {ScriptedAnswer{{script.left(20), script.mid(20)}, 0, nullptr, 0}};
    pipeline->send(u"draw a cat"_s);
    ASSERT_TRUE(waitEnded());
    ASSERT_EQ(explainers.size(), 1);
    // The wording of the question alone picks the drawn format; no flag is passed.
    EXPECT_EQ(llm->requests[0].formatId, u"sketch"_s);
    // The turn shows the SAY texts joined by a space, while the script is kept exactly as it was
    // streamed.
    EXPECT_EQ(last().assistant, u"A cat. Done."_s);
    EXPECT_EQ(last().visualScript, script);
    EXPECT_EQ(last().status, Turn::Status(Turn::Done{}));
    EXPECT_EQ(pipeline->visual(), explainers[0]);
    EXPECT_EQ(pipeline->visualTurnID(), last().id());
    EXPECT_EQ(states, (QList<PipelineState>{PipelineState::Thinking, PipelineState::Speaking, PipelineState::Idle}));
}

TEST_F(Pipeline, ShowMeQuestionIsDrawnAndNarratedToTheEnd)
{
    // The Thinker answers with a whole built-in sketch, in uneven pieces.
    const QString heart = SketchSamples::heart();
    QStringList pieces;
    // Piece sizes run 7, 20, 33, 46, 18 and so on, so the cuts land at different places in the
    // lines. mid() shortens the last piece.
    for (qsizetype at = 0, size = 7; at < heart.size(); at += size, size = size % 41 + 13)
        pieces.append(heart.mid(at, size));
    llm->answers = {ScriptedAnswer{pieces, 0, nullptr, 0}};
    // Parsed in one go, this is the yardstick for what the pipeline builds from the pieces.
    const StrokeScript expected = StrokeScriptParser::parse(heart);

    pipeline->send(u"Show me how the heart pumps blood"_s);
    ASSERT_TRUE(waitEnded());
    ASSERT_EQ(explainers.size(), 1);
    const std::shared_ptr<VisualExplainer> shown = explainers[0];
    EXPECT_EQ(shown->status(), VisualExplainer::Status::Finished);
    EXPECT_EQ(llm->requests[0].formatId, u"sketch"_s);
    EXPECT_EQ(last().status, Turn::Status(Turn::Done{}));
    EXPECT_EQ(last().assistant, expected.narration());
    EXPECT_EQ(last().visualScript, heart);
    EXPECT_EQ(pipeline->visual(), shown);
    EXPECT_EQ(states, (QList<PipelineState>{PipelineState::Thinking, PipelineState::Speaking, PipelineState::Idle}));
    // Every sentence was voiced and heard, in order, and the whole sketch drawn.
    QStringList narration;
    // The voice receives the speakable form of a sentence, so the expected texts go through the
    // same conversion.
    for (const SketchBeat &beat : expected.beats)
        narration.append(SentenceVoice::speakable(beat.narration));
    QStringList voiced = spokenTexts(); // the filler lines are voiced here too
    voiced.removeIf([&](const QString &t) { return !narration.contains(t); });
    EXPECT_EQ(voiced, narration);
    EXPECT_EQ(output->startedClips.size(), expected.beats.size());
    const SketchFrame frame = shown->sketchFrame(sketchClock.date());
    EXPECT_EQ(frame.strokes.size() + frame.labels.size(), expected.elements.size());
    // Each stroke must be covered from 0 to 1 in a single range. Several ranges would mean that
    // gaps had been left.
    for (const StrokeState &s : frame.strokes)
        EXPECT_EQ(s.drawn, (QList<ClosedRange>{{0.0, 1.0}}));
    for (const SketchLabelState &l : frame.labels)
        EXPECT_EQ(l.written, 1.0);
}

TEST_F(Pipeline, BargeInDuringADrawnAnswerStopsTheDrawingWithoutAFailure)
{
    llm->answers = {ScriptedAnswer{{u"SAY A cat.\nDRAW body ink : circle 80 50 20\n"_s, u"SAY Its tail.\n"_s}, 60000, nullptr, 0}};
    pipeline->send(u"draw a cat"_s);
    // Speaking shows that the first sentence is under way, so the interrupt hits a drawing in
    // progress and not a turn that is still thinking.
    ASSERT_TRUE(spinUntil([&] { return pipeline->state() == PipelineState::Speaking; }));
    ASSERT_EQ(explainers.size(), 1);
    pipeline->interrupt();
    // The explainer is stopped within interrupt() itself. It is checked again after the task has
    // ended, because late cleanup must not turn Stopped into something else.
    EXPECT_EQ(explainers[0]->status(), VisualExplainer::Status::Stopped);
    EXPECT_EQ(last().status, Turn::Status(Turn::Interrupted{}));
    EXPECT_FALSE(last().failure);
    EXPECT_EQ(pipeline->state(), PipelineState::Idle);
    runSync(pipeline->waitForCurrentTurn());
    ASSERT_TRUE(spinUntil([&] { return llm->cancelledStreams == 1; }));
    EXPECT_EQ(last().status, Turn::Status(Turn::Interrupted{}));
    EXPECT_EQ(explainers[0]->status(), VisualExplainer::Status::Stopped);
    // The second sentence was never delivered, so only the first one is listed.
    EXPECT_EQ(explainers[0]->sentences(), QStringList{u"A cat."_s});
}

TEST_F(Pipeline, DrawnAnswerWithNothingDrawableFallsBackToSpeech)
{
    llm->answers = {ScriptedAnswer{{u"Just prose here.\n"_s}, 0, nullptr, 0}, ScriptedAnswer{{u"Spoken instead."_s}, 0, nullptr, 0}};
    int visualChanges = 0;
    QObject::connect(pipeline.get(), &ConversationPipeline::visualChanged, [&] { ++visualChanges; });
    // The second argument asks for a drawing, which the words "a bridge" alone don't.
    pipeline->send(u"a bridge"_s, true);
    ASSERT_TRUE(waitEnded());
    ASSERT_EQ(llm->requests.size(), 2);
    EXPECT_EQ(llm->requests[0].formatId, u"sketch"_s);
    EXPECT_EQ(llm->requests[1].formatId, u"spoken"_s);
    // The spoken retry repeats the same messages. Prose from the failed attempt must not slip into
    // the history.
    EXPECT_EQ(llm->requests[0].messages, llm->requests[1].messages);
    // One change shows the explainer and one takes it away again, which leaves no visual and no
    // script on the turn.
    EXPECT_EQ(visualChanges, 2);
    EXPECT_EQ(pipeline->visual(), nullptr);
    EXPECT_EQ(last().assistant, u"Spoken instead."_s);
    EXPECT_FALSE(last().visualScript);
}

TEST_F(Pipeline, NoSpeakerShowsTheAnswerWithoutSpeaking)
{
    pipeline->setTts(nullptr);
    pipeline->send(u"Hi"_s);
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(last().assistant, u"Hello."_s);
    EXPECT_TRUE(output->queuedClips.isEmpty());
    // Without a voice there is nothing to play, so the state goes from Thinking straight to Idle.
    EXPECT_EQ(states, (QList<PipelineState>{PipelineState::Thinking, PipelineState::Idle}));
}

TEST(PipelineJoined, JoinsWithABlankLine)
{
    // The blank line goes in only between two non-empty texts, so a failure before any answer
    // shows its sentence without leading breaks.
    EXPECT_EQ(ConversationPipeline::joined(u"a"_s, u""_s), u"a"_s);
    EXPECT_EQ(ConversationPipeline::joined(u""_s, u"b"_s), u"b"_s);
    EXPECT_EQ(ConversationPipeline::joined(u"a"_s, u"b"_s), u"a\n\nb"_s);
}
