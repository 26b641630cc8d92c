/*
 * Drives the Gemini language model against a local server, from the pack it is built with to the
 * request it sends, the text it streams and the cost it counts. A typical test scripts a body for
 * the model's path, drains stream() into values and an error, and then looks at the recorded
 * requests and at spent() and lastUsage(). A request that is never sent or is rejected by its
 * status costs nothing. An answer that has begun is counted even when it fails midway or its
 * reader goes away.
 */
#include "Cloud/CloudFailureLog.h"
#include "Cloud/GeminiLanguageModel.h"
#include "KeyedModelFixture.h"
#include "LogCapture.h"
#include "Models/SystemPrompt.h"

#include <QDateTime>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

using Kind = AnthropicError::Kind;

// The model id is part of the path, so the route that gets a request shows which model was asked.
// The query "?alt=sse" is not part of it.
const QByteArray kFlashPath = "/v1beta/models/gemini-3.8-flash:streamGenerateContent";
const QByteArray kArgonPath = "/v1beta/models/gemini-4-argon:streamGenerateContent";

// Builds one event with a single text part. The extra text lands inside the candidate, right after
// its content, so it must begin with a comma, as in ,"finishReason":"STOP". The text is inserted
// unescaped and must not contain quotes or backslashes.
QByteArray parts(const QString &text, const char *extra = "")
{
    return sseData(R"({"candidates":[{"content":{"role":"model","parts":[{"text":")" + text.toUtf8() + R"("}]})"
                   + QByteArray(extra) + "}]}");
}

// The closing event has no text, so it adds nothing to the spoken values. Its 300 answer tokens
// and 200 thinking tokens are counted together as 500 of output.
const QByteArray kUsageAndStop = sseData(
    R"({"candidates":[{"content":{"parts":[]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":2000,"candidatesTokenCount":300,"thoughtsTokenCount":200}})");

class GeminiLanguageModelTest : public KeyedModelTest {
protected:
    // Without a choice provider the model named in the pack, gemini-4-argon, is asked with a low
    // thinking level.
    [[nodiscard]] std::shared_ptr<GeminiLanguageModel> makeModel(GeminiLanguageModel::ChoiceProvider choice = {},
                                                                 std::optional<QUrl> endpoint = {})
    {
        return std::make_shared<GeminiLanguageModel>(keyedPack(u"gemini"_s, u"gemini-4-argon"_s), keyedPersona(), keys,
                                                     std::move(choice), session,
                                                     endpoint.value_or(server.baseUrl()), 10.0);
    }
};

// The constructor checks the pack, so a wrong one fails before any request. The engine name must
// match by exact case, the kind must be a language model, and the settings must exist and name a
// model that is not empty.
TEST_F(GeminiLanguageModelTest, RefusesPacksThatAreNotGeminiThinkers)
{
    struct Case {
        const char *name;
        ModelPack pack;
    };
    const QList<Case> cases{
        {"another engine", keyedPack(u"openai"_s, u"gemini-4-argon"_s)},
        {"engine with a capital letter", keyedPack(u"Gemini"_s, u"gemini-4-argon"_s)},
        {"speech kind", keyedPack(u"gemini"_s, u"gemini-4-argon"_s, ModelKind::Tts)},
        {"no language-model settings", keyedPack(u"gemini"_s, u"x"_s, ModelKind::Llm, false)},
        {"no model", keyedPack(u"gemini"_s, std::nullopt)},
        {"empty model", keyedPack(u"gemini"_s, u""_s)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            GeminiLanguageModel model(c.pack, keyedPersona(), keys, {}, session, server.baseUrl(), 10);
            // Reached only when the constructor let the pack through.
            ADD_FAILURE() << "accepted";
        } catch (const GeminiLanguageModel::PackError &error) {
            EXPECT_EQ(error.kind(), GeminiLanguageModel::PackError::Kind::NotAGeminiPack);
            EXPECT_EQ(error.description(), u"Pack own-key is not a Gemini language model pack."_s);
        }
    }
}

// A pack without language-model settings gets new ones with a limit of 1024 tokens. Where settings
// exist, just the engine and the model change, and the rest is kept.
TEST_F(GeminiLanguageModelTest, PackFromAnyThinkerPackNamesTheEngineAndFlash)
{
    const ModelPack bare = keyedPack(u"mlx"_s, std::nullopt, ModelKind::Llm, false);
    const ModelPack made = GeminiLanguageModel::pack(bare);
    EXPECT_EQ(made.manifest.engine, u"gemini"_s);
    ASSERT_TRUE(made.manifest.llm);
    EXPECT_EQ(made.manifest.llm->maxTokens, 1024);
    EXPECT_EQ(made.manifest.llm->model, u"gemini-3.8-flash"_s);
    EXPECT_EQ(made.directory, bare.directory);

    // The variable serves first as the input and is edited into the expected result afterwards, so
    // pack() has to be called before those edits.
    ModelPack expected = keyedPack(u"mlx"_s, u"other"_s);
    const ModelPack replaced = GeminiLanguageModel::pack(expected);
    expected.manifest.engine = u"gemini"_s;
    expected.manifest.llm->model = u"gemini-3.8-flash"_s;
    EXPECT_EQ(replaced, expected);
    // What pack() makes must also pass the constructor's own check.
    EXPECT_NO_THROW(GeminiLanguageModel(replaced, keyedPersona(), keys, {}, session, server.baseUrl(), 10));
}

TEST_F(GeminiLanguageModelTest, StreamsSpokenPartsThenCountsTheAnswer)
{
    // The middle event is marked as a thought and must not be spoken. The two spoken parts stay
    // separate values, one per event.
    streamBody(kArgonPath, parts(u"Light "_s) + sseData(R"({"candidates":[{"content":{"parts":[{"text":"mulling","thought":true}]}}]})")
                               + parts(u"scatters, sch\u00F6n."_s) + kUsageAndStop);
    const auto model = makeModel();
    const ChatMessages conversation{ChatMessage(ChatMessage::Role::Assistant, u"Hello!"_s),
                                    ChatMessage(ChatMessage::Role::User, u"Hi."_s),
                                    ChatMessage(ChatMessage::Role::Assistant, u"Hello again."_s),
                                    ChatMessage(ChatMessage::Role::User, u" Why is the sky blue? "_s)};
    const Drained<QString> drained = runSync(drain(model->stream(conversation, ResponseFormat::sketch())));
    ASSERT_FALSE(drained.error) << describe(drained.error).toStdString();
    EXPECT_EQ(drained.values, (QList<QString>{u"Light "_s, u"scatters, sch\u00F6n."_s}));

    const auto sent = server.requestsFor(kArgonPath);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].method, "POST");
    // The target includes the query, while requestsFor() above finds the request by its path
    // alone.
    EXPECT_EQ(sent[0].target, kArgonPath + "?alt=sse");
    EXPECT_EQ(sent[0].header("x-goog-api-key"), "AIza-test-key");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_FALSE(sent[0].header("cookie"));
    const QJsonObject body = lastBody(kArgonPath);
    // A missing key in such a chain gives an undefined value and then an empty string, so a wrong
    // structure shows up as a failed comparison, not as a crash.
    EXPECT_EQ(body.value(u"systemInstruction"_s)[u"parts"_s][0][u"text"_s].toString(),
              SystemPrompt::compose(keyedPersona(), u"Keep answers short."_s, ResponseFormat::sketch()));
    const QJsonArray contents = body.value(u"contents"_s).toArray();
    ASSERT_EQ(contents.size(), 3); // the leading assistant message is dropped
    EXPECT_EQ(contents[0][u"role"_s].toString(), u"user"_s);
    // The assistant's role is called "model" on the wire.
    EXPECT_EQ(contents[1][u"role"_s].toString(), u"model"_s);
    // The spaces around the question are trimmed before sending.
    EXPECT_EQ(contents[2][u"parts"_s][0][u"text"_s].toString(), u"Why is the sky blue?"_s);
    EXPECT_EQ(body.value(u"generationConfig"_s)[u"maxOutputTokens"_s].toInteger(), 300);
    EXPECT_EQ(body.value(u"generationConfig"_s)[u"thinkingConfig"_s][u"thinkingLevel"_s].toString(), u"low"_s);

    // 2000 tokens in and 300 + 200 out; nothing is counted for the cache.
    EXPECT_EQ(model->lastUsage(), (CloudUsage{2000, 500, 0, 0}));
    EXPECT_EQ(model->spent().requests, 1);
    // At 2 and 10 dollars per million this is (4000 + 5000) / 1,000,000 = 0.009 dollars.
    EXPECT_NEAR(model->spent().dollars, (2000 * 2.0 + 500 * 10.0) / 1e6, 1e-12);
}

// Only the flash path has a route here, so getting "OK" back already shows that "gemini-99" was
// replaced. The High level goes along unchanged.
TEST_F(GeminiLanguageModelTest, AChoiceOutsideTheCatalogAsksFlashWithItsThinkingLevel)
{
    streamBody(kFlashPath, parts(u"OK"_s, R"(,"finishReason":"STOP")"));
    const auto model = makeModel([] { return GeminiChoice{u"gemini-99"_s, GeminiThinking::High}; });
    const Drained<QString> drained = runSync(drain(model->stream(question)));
    ASSERT_FALSE(drained.error) << describe(drained.error).toStdString();
    EXPECT_EQ(drained.values, QList<QString>{u"OK"_s});
    EXPECT_EQ(lastBody(kFlashPath).value(u"generationConfig"_s)[u"thinkingConfig"_s][u"thinkingLevel"_s].toString(),
              u"high"_s);
}

TEST_F(GeminiLanguageModelTest, AKeyThatCannotGoIntoAHeaderIsMissingAndNothingIsSent)
{
    streamBody(kArgonPath, parts(u"unused"_s, R"(,"finishReason":"STOP")"));
    const auto model = makeModel();
    // Must exist before the first stream, so that it sees what the attempts below write to the
    // log.
    LogCapture logs;
    // No key, an empty one, and three with control characters: a line break in the middle, one at
    // the end, and U+0085, which lies outside ASCII.
    const QList<std::optional<QString>> unsendable{std::nullopt, u""_s, u"AIza\r\nX-Injected: 1"_s, u"AIza\n"_s,
                                                   u"AIza\u0085"_s};
    for (const std::optional<QString> &key : unsendable) {
        SCOPED_TRACE(key.value_or(u"<none>"_s).toStdString());
        // The store is handed over when a model is built, so each key needs a model of its own.
        const auto store = std::make_shared<InMemoryTokenStore>(key);
        GeminiLanguageModel keyed(keyedPack(u"gemini"_s, u"gemini-4-argon"_s), keyedPersona(), store, {}, session,
                                  server.baseUrl(), 10);
        const Drained<QString> drained = runSync(drain(keyed.stream(question)));
        EXPECT_EQ(cloudKind(drained.error), Kind::NoKey);
        EXPECT_EQ(keyed.spent(), CloudSpend());
        EXPECT_EQ(keyed.lastUsage(), std::nullopt);
    }
    EXPECT_TRUE(server.requests().isEmpty());
    // No log message may contain the start of the key.
    for (const LogCapture::Message &m : logs.in(u"kolu.cloud"_s))
        EXPECT_FALSE(m.text.contains(u"AIza"_s)) << m.text.toStdString();

    // Inner spaces are no reason to refuse: the key goes out as stored.
    keys = std::make_shared<InMemoryTokenStore>(u"AIza with spaces"_s);
    const Drained<QString> drained = runSync(drain(makeModel()->stream(question)));
    EXPECT_FALSE(drained.error) << describe(drained.error).toStdString();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("x-goog-api-key"), "AIza with spaces");
}

// An empty conversation, or one whose last message is the assistant's, leaves nothing to answer.
// The stream then ends at once with neither text nor error.
TEST_F(GeminiLanguageModelTest, ConversationsWithoutAQuestionSendNothing)
{
    const auto model = makeModel();
    for (const ChatMessages &conversation :
         {ChatMessages{}, ChatMessages{ChatMessage(ChatMessage::Role::User, u"Hi"_s),
                                       ChatMessage(ChatMessage::Role::Assistant, u"Hello!"_s)}}) {
        const Drained<QString> drained = runSync(drain(model->stream(conversation)));
        EXPECT_FALSE(drained.error);
        EXPECT_TRUE(drained.values.isEmpty());
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(model->spent(), CloudSpend());
}

TEST_F(GeminiLanguageModelTest, RejectedRequestsAreLoggedMappedAndNotCounted)
{
    struct Case {
        int status;
        QByteArray body;
        Kind expected;
    };
    // A 400 means a rejected key only when the body gives API_KEY_INVALID as the reason; the
    // second row has the same status without it and is merely unexpected. 503 and 529 lead to
    // different kinds.
    const QList<Case> cases{
        {400, R"({"error":{"code":400,"message":"API key not valid.","status":"INVALID_ARGUMENT","details":[{"reason":"API_KEY_INVALID"}]}})",
         Kind::KeyRejected},
        {400, R"({"error":{"code":400,"status":"INVALID_ARGUMENT"}})", Kind::UnexpectedResponse},
        {429, R"({"error":{"code":429,"status":"RESOURCE_EXHAUSTED"}})", Kind::RateLimited},
        {503, "busy", Kind::Overloaded},
        {529, "", Kind::Unavailable},
        {404, "", Kind::UnexpectedResponse},
    };
    const auto model = makeModel();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        respond(kArgonPath, c.status, c.body);
        // Taken before the request, so that latest() cannot return an entry older than this case.
        const QDateTime start = QDateTime::currentDateTimeUtc();
        const Drained<QString> drained = runSync(drain(model->stream(question)));
        EXPECT_EQ(cloudKind(drained.error), c.expected);
        const auto failure = CloudFailureLog::latest(start);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->provider, u"gemini"_s);
        EXPECT_EQ(failure->model, u"gemini-4-argon"_s);
        EXPECT_EQ(failure->status, c.status);
    }
    // One model served all the cases, and its total is still zero.
    EXPECT_EQ(model->spent(), CloudSpend());
}

// The server answers each case normally with the text, a count of 40 input tokens and then the
// tail that breaks it off. The text has already been delivered when the error arrives.
TEST_F(GeminiLanguageModelTest, AnAnswerThatFailsMidwayKeepsItsTextAndIsCounted)
{
    struct Case {
        const char *name;
        QByteArray tail;
        Kind expected;
    };
    const QList<Case> cases{
        {"body ends without a finish reason", {}, Kind::Interrupted},
        {"error object in the stream", sseData(R"({"error":{"code":429,"message":"quota"}})"), Kind::RateLimited},
        {"error object without a code", sseData(R"({"error":{"message":"oops"}})"), Kind::Unavailable},
        {"refusing finish reason", sseData(R"({"candidates":[{"finishReason":"SAFETY"}]})"), Kind::Refused},
        {"blocked prompt", sseData(R"({"promptFeedback":{"blockReason":"SAFETY"}})"), Kind::Refused},
        {"data that is no JSON", sseData("<html>"), Kind::UnexpectedResponse},
    };
    const auto model = makeModel();
    // The model is shared by the cases, so the expected total rises by one with each of them.
    qint64 requests = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        streamBody(kArgonPath, parts(u"The sky"_s) + sseData(R"({"usageMetadata":{"promptTokenCount":40}})") + c.tail);
        const Drained<QString> drained = runSync(drain(model->stream(question)));
        EXPECT_EQ(drained.values, QList<QString>{u"The sky"_s});
        EXPECT_EQ(cloudKind(drained.error), c.expected);
        EXPECT_EQ(model->spent().requests, ++requests);
        // The last usage reported before the failure is kept, with no output tokens since none
        // were reported.
        EXPECT_EQ(model->lastUsage(), (CloudUsage{40, 0, 0, 0}));
    }
}

TEST_F(GeminiLanguageModelTest, TransportFailuresMapToCloudErrors)
{
    // The closed endpoint stands for a server that cannot be reached, which is reported as being
    // offline.
    const auto offline = makeModel({}, closedEndpoint());
    Drained<QString> drained = runSync(drain(offline->stream(question)));
    EXPECT_EQ(cloudKind(drained.error), Kind::Offline);

    // Plain http leaves the process only for a loopback address.
    const auto remote = makeModel({}, QUrl(u"http://example.invalid/"_s));
    drained = runSync(drain(remote->stream(question)));
    // A different kind from the closed endpoint's, so a refused address is not mistaken for a lost
    // connection.
    EXPECT_EQ(cloudKind(drained.error), Kind::UnexpectedResponse);
}

TEST_F(GeminiLanguageModelTest, DroppingTheStreamStopsTheRequestAndCountsIt)
{
    // Kept outside the handler, so that the test can ask later whether the connection is still
    // open.
    std::shared_ptr<HttpResponder> responder;
    server.route(kArgonPath, [&responder](const kolu::testing::HttpRequest &, std::shared_ptr<HttpResponder> r) {
        responder = r;
        r->writeHead(200, {{"Content-Type", "text/event-stream"}});
        // Text and usage are sent but the response is never ended, so the model would go on
        // waiting for more.
        r->write(parts(u"Sunlight"_s) + sseData(R"({"usageMetadata":{"promptTokenCount":50}})"));
    });
    const auto model = makeModel();
    // The coroutine uses what the lambda captured, so the lambda is held in a variable that lives
    // until runSync() returns. A temporary one could be gone too early.
    auto scenario = [&]() -> QCoro::Task<> {
        // The stream belongs to the coroutine and is destroyed when it returns, after a single
        // value and in the middle of the answer. That is the drop under test.
        AsyncStream<QString> text = model->stream(question);
        const std::optional<QString> first = co_await text.next();
        EXPECT_EQ(first, u"Sunlight"_s);
    };
    runSync(scenario());
    ASSERT_TRUE(responder);
    // The server notices the closed connection some time later, so the test waits for it instead
    // of checking once.
    EXPECT_TRUE(spinUntil([&] { return !responder->isOpen(); })) << "the request was not aborted";
    // The count may also arrive late, and lastUsage() is read only after it is there. The 50 input
    // tokens come from the one report sent before the drop.
    ASSERT_TRUE(spinUntil([&] { return model->spent().requests == 1; }));
    EXPECT_EQ(model->lastUsage(), (CloudUsage{50, 0, 0, 0}));
}

} // namespace
