/*
 * Runs MLXChatModel end to end on a tiny generated pack, from accepting the pack through loading
 * and answering to unloading. Tests named MLXChatModelPack build their own packs to probe
 * construction and loading, while those on the ChatModelTest fixture start from a loaded model.
 * Much of the checking concerns two kinds of stored state per answer format: the prefix for the
 * system prompt, made on loading, and the snapshot left by the latest answer. The fixture renders
 * prompts with its own tokenizer from the same folder, so token counts reported by the model can
 * be compared with independently computed ones.
 */
#include "LocalLLM/BpeTokenizer.h"
#include "LocalLLM/LocalModelError.h"
#include "LocalLLM/MLXChatModel.h"
#include "Models/SystemPrompt.h"

#include "TestAsync.h"
#include "TinyModel.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;
using StoppedBy = MLXChatRun::StoppedBy;

namespace {

// Goes into the pack's settings and is also the count the tests expect: as printable answers never
// stop by themselves, an uninterrupted run generates exactly this many tokens.
constexpr int kMaxTokens = 8;

LLMSettings tinySettings()
{
    LLMSettings s;
    s.maxTokens = kMaxTokens;
    return s;
}

// Leaving out the second argument gives the short token limit; passing std::nullopt gives a
// manifest without any language model settings.
ModelPack packAt(const QString &folder, std::optional<LLMSettings> llm = tinySettings())
{
    return ModelPack(ModelManifest::make(u"tiny-qwen"_s, ModelKind::Llm, u"Tiny"_s, u"mlx"_s, 1, 8, 10, std::nullopt, llm),
                     folder);
}

// Takes the stream by value so the coroutine owns it across suspensions, even when the caller
// passed a temporary. It ends when next() gives nothing, and an exception from the stream reaches
// whoever waits for the task.
QCoro::Task<QString> readAll(AsyncStream<QString> stream)
{
    QString text;
    while (const auto piece = co_await stream.next())
        text += *piece;
    co_return text;
}

// Roles alternate and the first turn is the user's, so three texts become user, assistant, user.
// Pass an odd number of turns to end with a question.
ChatMessages ask(std::initializer_list<QString> turns)
{
    ChatMessages out;
    bool user = true;
    for (const QString &t : turns) {
        out.append({user ? ChatMessage::Role::User : ChatMessage::Role::Assistant, t});
        user = !user;
    }
    return out;
}

// A loaded tiny Qwen3 pack whose answers are printable text that never
// stops before the token limit, answering greedily.
class ChatModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order is fixed: the pack must be on disk before the model loads it, and the separate
        // tokenizer reads the same folder. Greedy choice makes answers repeatable, which the
        // comparison of cached with fresh answers relies on.
        TinySpec spec;
        spec.format = TinyFormat::Q4G64;
        spec.printableOnly = true;
        (void)writeTinyModel(dir.path(), spec);
        model = std::make_shared<MLXChatModel>(packAt(dir.path()), Persona::kolu(), MLXChatModel::Greedy{});
        runSync(model->load());
        tokenizer = BpeTokenizer::load(dir.path(), true);
    }

    // The prompt the model renders for messages in a format.
    TokenIds promptOf(const ChatMessages &messages, const ResponseFormat &format) const
    {
        // Has to mirror the model's own rendering, with the system message first, an empty
        // settings prompt and thinking turned off. Any difference would shift the tokens and break
        // the comparisons with cached states.
        QList<TemplateMessage> list{{{u"role"_s, u"system"_s},
                                     {u"content"_s, SystemPrompt::compose(Persona::kolu(), QString(), format)}}};
        for (const ChatMessage &m : messages)
            list.append({{u"role"_s, toString(m.role)}, {u"content"_s, m.text}});
        return tokenizer->applyChatTemplate(list, std::nullopt, QVariantMap{{u"enable_thinking"_s, false}});
    }

    std::size_t lastTurnStart(const TokenIds &prompt) const
    {
        const int marker = *tokenizer->tokenId(u"<|im_start|>"_s);
        // The search runs backwards, and base() of the hit points one past it, hence the minus
        // one. For {7, 5, 7, 9} and marker 7, the base is index 3 and the result 2. The prompt
        // must contain the marker, or the subtraction would go below zero and wrap.
        return std::size_t(std::find(prompt.rbegin(), prompt.rend(), marker).base() - prompt.begin() - 1);
    }

    // Reads the stream to its end, so the statistics and the snapshot looked at afterwards belong
    // to a finished run.
    QString answer(const ChatMessages &messages, const ResponseFormat &format = ResponseFormat::spoken())
    {
        return runSync(readAll(model->stream(messages, format)));
    }

    // Members are destroyed in reverse order, so the folder is removed only after the fixture has
    // let go of the model and the tokenizer.
    QTemporaryDir dir;
    std::shared_ptr<MLXChatModel> model;
    std::shared_ptr<const BpeTokenizer> tokenizer;
};

} // namespace

TEST(MLXChatModelPack, OnlyLanguageModelPacksOfTheMlxEngineWithAFolder)
{
    struct Case {
        const char *what;
        ModelPack pack;
    };
    // The three packs differ from the accepted one at the end in one field each, which ties the
    // refusal to that field. The path /m need not exist, since construction is expected to succeed
    // before anything is loaded.
    ModelPack speech = packAt(u"/m"_s);
    speech.manifest.kind = ModelKind::Stt;
    ModelPack upperCase = packAt(u"/m"_s);
    upperCase.manifest.engine = u"MLX"_s;
    ModelPack noFolder = packAt(u"/m"_s);
    noFolder.directory.reset();
    for (const Case &c : {Case{"a speech pack", speech}, Case{"another letter case", upperCase}, Case{"no folder", noFolder}}) {
        try {
            MLXChatModel m(c.pack, Persona::kolu());
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const MLXChatError &e) {
            EXPECT_EQ(e.kind(), MLXChatError::Kind::NotAnMLXPack) << c.what;
            EXPECT_EQ(e.description(), u"Pack tiny-qwen is not an on-device (mlx) language model pack."_s);
            EXPECT_EQ(e.spokenMessage(), u"My offline model could not start."_s);
        }
    }
    const MLXChatModel accepted(packAt(u"/m"_s), Persona::kolu());
    EXPECT_EQ(accepted.manifest().id, u"tiny-qwen"_s);
    EXPECT_FALSE(accepted.isLoaded());
    EXPECT_EQ(accepted.lastRun(), std::nullopt);
}

TEST(MLXChatModelPack, FoldersThatCannotBeReadAreUnreadable)
{
    QTemporaryDir empty;
    MLXChatModel model(packAt(empty.path()), Persona::kolu());
    try {
        runSync(model.load());
        ADD_FAILURE() << "an empty folder loaded";
    } catch (const MLXChatError &e) {
        EXPECT_EQ(e.kind(), MLXChatError::Kind::Unreadable);
        // Only the start of the sentence is fixed here; the rest depends on which file the loader
        // misses first.
        EXPECT_TRUE(e.description().startsWith(u"The on-device model could not be loaded: "_s));
    }
    EXPECT_FALSE(model.isLoaded());
}

TEST(MLXChatModelPack, AMissingChatTemplateFailsTheWarmUpButKeepsTheModel)
{
    QTemporaryDir dir;
    TinySpec spec;
    spec.withChatTemplate = false;
    (void)writeTinyModel(dir.path(), spec);
    MLXChatModel model(packAt(dir.path()), Persona::kolu());
    try {
        runSync(model.load());
        ADD_FAILURE() << "loaded without a template";
    } catch (const LocalModelError &e) {
        EXPECT_EQ(e.kind(), LocalModelError::Kind::MissingChatTemplate);
    }
    // The warm-up renders the system prompts and thus needs the template, but it comes after the
    // weights are in place. A caller therefore can see load() throw and still hold a loaded model.
    EXPECT_TRUE(model.isLoaded());
    EXPECT_THROW(runSync(readAll(model.stream(ask({u"Hi"_s})))), LocalModelError);
    // A request that fails while its prompt is rendered leaves no statistics behind.
    EXPECT_EQ(model.lastRun(), std::nullopt);
}

TEST(MLXChatModelPack, WithoutLanguageModelSettingsThePackPromptIsEmpty)
{
    QTemporaryDir dir;
    (void)writeTinyModel(dir.path(), TinySpec{});
    MLXChatModel model(packAt(dir.path(), std::nullopt), Persona::kolu(), MLXChatModel::Greedy{});
    runSync(model.load());
    const auto t = BpeTokenizer::load(dir.path(), true);
    const QList<TemplateMessage> system{{{u"role"_s, u"system"_s},
                                         {u"content"_s, SystemPrompt::compose(Persona::kolu(), QString(),
                                                                              ResponseFormat::spoken())}}};
    // This rendering also opens the assistant's turn, so it is longer than the prefix the model
    // stores.
    const TokenIds expected = t->applyChatTemplate(system, std::nullopt, QVariantMap{{u"enable_thinking"_s, false}});
    ASSERT_NE(model.cachedPrefix(u"spoken"_s), nullptr);
    // The prefix is the system turn: the rendering of the system message alone less the generation prompt.
    const TokenIds &prefix = model.cachedPrefix(u"spoken"_s)->tokens;
    // The comparison below reads as many tokens from the expected list as the prefix has, so the
    // size must be checked first and must stop the test.
    ASSERT_LT(prefix.size(), expected.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), expected.begin()));
}

TEST_F(ChatModelTest, LoadingProcessesBothSystemPromptsOnce)
{
    const auto spoken = model->cachedPrefix(u"spoken"_s);
    const auto sketch = model->cachedPrefix(u"sketch"_s);
    ASSERT_NE(spoken, nullptr);
    ASSERT_NE(sketch, nullptr);
    EXPECT_NE(spoken->tokens, sketch->tokens);
    // The cache must cover exactly the tokens stored with it; otherwise an answer continuing from
    // it would place its next tokens at wrong positions.
    EXPECT_EQ(cachedPositions(spoken->cache), int(spoken->tokens.size()));
    // The system prefix ends where the first user turn starts.
    const TokenIds prompt = promptOf(ask({u"Hi"_s}), ResponseFormat::spoken());
    // With a prefix of 50 tokens this looks at index 50, the first token after it, which must open
    // the user's turn.
    EXPECT_EQ(prompt[spoken->tokens.size()], *tokenizer->tokenId(u"<|im_start|>"_s));
    EXPECT_TRUE(std::equal(spoken->tokens.begin(), spoken->tokens.end(), prompt.begin()));

    runSync(model->load());
    // Compares pointers, so a state computed again with equal content would fail as well.
    EXPECT_EQ(model->cachedPrefix(u"spoken"_s), spoken); // the second load changed nothing
    runSync(model->prepare(ResponseFormat::spoken()));
    EXPECT_EQ(model->cachedPrefix(u"spoken"_s), spoken);
}

TEST_F(ChatModelTest, AnswersStreamUpToTheTokenLimit)
{
    const QString text = answer(ask({u"Hello there"_s}));
    EXPECT_FALSE(text.isEmpty());
    const auto run = model->lastRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->stoppedBy, StoppedBy::TokenLimit);
    EXPECT_EQ(run->generatedTokens, kMaxTokens);
    // The time to the first token is part of the whole run and so cannot exceed it.
    EXPECT_LE(run->firstToken, run->total);
}

TEST_F(ChatModelTest, FollowUpsReuseTheLongestCachedPrefix)
{
    const auto prefix = model->cachedPrefix(u"spoken"_s);
    const ChatMessages first = ask({u"What is the answer?"_s});
    const TokenIds firstPrompt = promptOf(first, ResponseFormat::spoken());
    const QString reply = answer(first);
    auto run = *model->lastRun();
    // Reused and newly processed tokens add up to the prompt: with a prefix of 50 tokens and a
    // prompt of 70, the run reports 50 reused and 20 processed.
    EXPECT_EQ(run.reusedTokens, int(prefix->tokens.size()));
    EXPECT_EQ(run.promptTokens, int(firstPrompt.size() - prefix->tokens.size()));
    // The snapshot ends before the turn the model writes.
    const auto snapshot = model->cachedSnapshot(u"spoken"_s);
    ASSERT_NE(snapshot, nullptr);
    // If the last turn marker of a 70-token prompt sits at index 64, the snapshot holds the 64
    // tokens before it, without the opening of the assistant's turn.
    EXPECT_EQ(snapshot->tokens, TokenIds(firstPrompt.begin(), firstPrompt.begin() + std::ptrdiff_t(lastTurnStart(firstPrompt))));

    // A follow-up begins with the snapshot and continues from it.
    const ChatMessages second = ask({u"What is the answer?"_s, reply, u"Tell me more."_s});
    (void)answer(second);
    run = *model->lastRun();
    // The count is the snapshot's size and not the prefix's, which proves that the longer of the
    // two matching states was picked.
    EXPECT_EQ(run.reusedTokens, int(snapshot->tokens.size()));
    const auto secondSnapshot = model->cachedSnapshot(u"spoken"_s);
    EXPECT_GT(secondSnapshot->tokens.size(), snapshot->tokens.size());

    // The same prompt again: the snapshot is a proper prefix and is reused,
    // but the checkpoint adds nothing, so the stored snapshot stays.
    (void)answer(second);
    EXPECT_EQ(model->lastRun()->reusedTokens, int(secondSnapshot->tokens.size()));
    EXPECT_EQ(model->cachedSnapshot(u"spoken"_s), secondSnapshot);

    // A window that dropped the first turn no longer starts with the snapshot:
    // back to the system prefix, and the new snapshot replaces the old.
    (void)answer(ask({u"Tell me more."_s}));
    EXPECT_EQ(model->lastRun()->reusedTokens, int(prefix->tokens.size()));
    EXPECT_NE(model->cachedSnapshot(u"spoken"_s), secondSnapshot);

    // The other format keeps its own states.
    EXPECT_EQ(model->cachedSnapshot(u"sketch"_s), nullptr);
    (void)answer(second, ResponseFormat::sketch());
    EXPECT_EQ(model->lastRun()->reusedTokens, int(model->cachedPrefix(u"sketch"_s)->tokens.size()));
}

TEST_F(ChatModelTest, CachedAnswersEqualFreshOnes)
{
    const ChatMessages first = ask({u"Hello there"_s});
    const QString reply = answer(first);
    const ChatMessages followUp = ask({u"Hello there"_s, reply, u"What is the answer?"_s});
    const QString cached = answer(followUp);
    // Guards the point of the test: unless the answer continued from a snapshot longer than the
    // system prefix, the equality below would say little about snapshots.
    ASSERT_GT(model->lastRun()->reusedTokens, int(model->cachedPrefix(u"spoken"_s)->tokens.size()));

    QString fresh;
    // Passing false for the third argument bypasses the stored states, as the zero reuse confirms,
    // so the whole prompt is processed anew. The local string can be captured by reference because
    // runSync waits for the run to end.
    const MLXChatRun run = runSync(model->generate(followUp, ResponseFormat::spoken(), false,
                                                   [&fresh](const QString &piece) { fresh += piece; }));
    EXPECT_EQ(run.reusedTokens, 0);
    EXPECT_EQ(fresh, cached);
    EXPECT_EQ(run.generatedTokens, kMaxTokens);
}

TEST_F(ChatModelTest, StreamWithoutAFormatIsTheSpokenAnswer)
{
    const ChatMessages first = ask({u"Hi"_s});
    const QString reply = runSync(readAll(model->stream(first)));
    const auto snapshot = model->cachedSnapshot(u"spoken"_s);
    ASSERT_NE(snapshot, nullptr);
    (void)answer(ask({u"Hi"_s, reply, u"And?"_s}), ResponseFormat::spoken());
    // Reuse by a request that names the spoken format shows that the earlier call without one
    // stored its snapshot under the same key.
    EXPECT_EQ(model->lastRun()->reusedTokens, int(snapshot->tokens.size()));
}

TEST_F(ChatModelTest, CancellingMidAnswerStopsAtTheNextTokenAndKeepsTheSnapshot)
{
    std::stop_source stop;
    QStringList pieces;
    const MLXChatRun run = runSync(model->generate(ask({u"Hello there"_s}), ResponseFormat::spoken(), true,
                                                   [&](const QString &piece) {
                                                       pieces.append(piece);
                                                       // Asking for the stop inside the callback fixes the
                                                       // moment to the first piece, where a stop from
                                                       // outside would depend on timing.
                                                       stop.request_stop();
                                                   },
                                                   stop.get_token()));
    EXPECT_EQ(run.stoppedBy, StoppedBy::Cancelled);
    EXPECT_EQ(pieces.size(), 1);
    EXPECT_LT(run.generatedTokens, kMaxTokens);
    // The snapshot covers prompt tokens only, so an answer cut short does not invalidate it.
    EXPECT_NE(model->cachedSnapshot(u"spoken"_s), nullptr);
}

TEST_F(ChatModelTest, AReaderThatGivesUpCancelsTheRun)
{
    {
        AsyncStream<QString> stream = model->stream(ask({u"Hello there"_s}));
        // Cancelled before anything is read, so the run ends with no generated tokens, yet it
        // still leaves a snapshot of the prompt.
        stream.cancel();
    }
    // The run finishes on its own after the reader has gone, so its statistics arrive later and
    // have to be awaited before they are dereferenced.
    ASSERT_TRUE(spinUntil([this] { return model->lastRun().has_value(); }));
    EXPECT_EQ(model->lastRun()->stoppedBy, StoppedBy::Cancelled);
    EXPECT_EQ(toString(model->lastRun()->stoppedBy), u"cancelled"_s);
    EXPECT_EQ(model->lastRun()->generatedTokens, 0);
    EXPECT_NE(model->cachedSnapshot(u"spoken"_s), nullptr);
}

TEST_F(ChatModelTest, UnloadingDropsTheStatesAndLaterAnswersFail)
{
    (void)answer(ask({u"Hi"_s}));
    // A copy taken before unloading, for the comparison further down.
    const auto run = model->lastRun();
    runSync(model->unload());
    EXPECT_FALSE(model->isLoaded());
    EXPECT_EQ(model->cachedPrefix(u"spoken"_s), nullptr);
    EXPECT_EQ(model->cachedSnapshot(u"spoken"_s), nullptr);
    try {
        (void)answer(ask({u"Hi"_s}));
        ADD_FAILURE() << "answered while unloaded";
    } catch (const MLXChatError &e) {
        EXPECT_EQ(e.kind(), MLXChatError::Kind::NotLoaded);
        EXPECT_EQ(e.description(), u"The on-device model is not loaded."_s);
        EXPECT_EQ(e.spokenMessage(), u"My offline model could not start."_s);
    }
    EXPECT_THROW(runSync(model->systemPrefix(ResponseFormat::spoken())), MLXChatError);
    EXPECT_EQ(model->lastRun(), run); // statistics survive unloading

    // The same object can be loaded again, and it answers as before without being rebuilt.
    runSync(model->load());
    EXPECT_FALSE(answer(ask({u"Hi"_s})).isEmpty());
}
