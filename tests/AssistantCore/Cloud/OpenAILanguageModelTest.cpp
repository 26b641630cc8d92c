/*
 * Runs the OpenAI language model against a loopback server and checks both sides of the exchange:
 * the request it sends, and the pieces, error, usage and spend that come out. A test sets the
 * server's route before it starts a stream, then drains the stream to its end before looking at
 * any result. An answer that began streaming counts as a request even if it fails later, whereas
 * one rejected by its HTTP status does not.
 */
#include "Cloud/CloudFailureLog.h"
#include "Cloud/OpenAILanguageModel.h"
#include "KeyedModelFixture.h"
#include "Models/SystemPrompt.h"

#include <QDateTime>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

using Kind = AnthropicError::Kind;

const QByteArray kPath = "/v1/responses";

// Builds one event with its type both on the event line and inside the JSON. The fields are pasted
// in raw, without outer braces, and the comma appears only when there are some, so typed("error")
// carries {"type":"error"}.
QByteArray typed(const char *type, const QByteArray &fields = {})
{
    return "event: " + QByteArray(type) + "\n"
           + sseData(R"({"type":")" + QByteArray(type) + '"' + (fields.isEmpty() ? "" : "," + fields) + "}");
}

// The text is not escaped, so a quote or backslash in it would break the JSON.
QByteArray delta(const QString &text)
{
    return typed("response.output_text.delta", R"("delta":")" + text.toUtf8() + '"');
}

const QByteArray kCompleted = typed(
    "response.completed",
    R"("response":{"status":"completed","usage":{"input_tokens":1000,"output_tokens":200,"input_tokens_details":{"cached_tokens":600}}})");

class OpenAILanguageModelTest : public KeyedModelTest {
protected:
    // Takes the fixture's keys as they are at the call, so a test that swaps them must do so
    // first. Without a choice the model id comes from the pack, gpt-6-luna.
    [[nodiscard]] std::shared_ptr<OpenAILanguageModel> makeModel(OpenAILanguageModel::ChoiceProvider choice = {})
    {
        return std::make_shared<OpenAILanguageModel>(keyedPack(u"openai"_s, u"gpt-6-luna"_s), keyedPersona(), keys,
                                                     std::move(choice), session, server.baseUrl(), 10.0);
    }
};

TEST_F(OpenAILanguageModelTest, RefusesPacksThatAreNotOpenAIThinkersAndMakesThemFromAnyPack)
{
    // One thing is wrong in each pack: the engine, an empty model id, then the kind.
    for (const ModelPack &pack : {keyedPack(u"gemini"_s, u"gpt-6-luna"_s), keyedPack(u"openai"_s, u""_s),
                                  keyedPack(u"openai"_s, u"gpt-6-luna"_s, ModelKind::Stt)}) {
        SCOPED_TRACE(pack.manifest.engine.toStdString());
        try {
            OpenAILanguageModel model(pack, keyedPersona(), keys, {}, session, server.baseUrl(), 10);
            ADD_FAILURE() << "accepted";
        } catch (const OpenAILanguageModel::PackError &error) {
            EXPECT_EQ(error.kind(), OpenAILanguageModel::PackError::Kind::NotAnOpenAIPack);
            EXPECT_EQ(error.description(), u"Pack own-key is not an OpenAI language model pack."_s);
        }
    }
    const ModelPack made = OpenAILanguageModel::pack(keyedPack(u"mlx"_s, std::nullopt, ModelKind::Llm, false));
    EXPECT_EQ(made.manifest.engine, u"openai"_s);
    // The source pack had no settings, so pack() itself supplies the limit of 1024 and the terra
    // model.
    EXPECT_EQ(made.manifest.llm, (LLMSettings{{}, 1024, u"gpt-6.1-terra"_s, {}, {}, {}}));
    EXPECT_NO_THROW(OpenAILanguageModel(made, keyedPersona(), keys, {}, session, server.baseUrl(), 10));
}

TEST_F(OpenAILanguageModelTest, StreamsDeltasThenCountsTheCompletedAnswer)
{
    // Reasoning text is dropped, but an empty delta is passed on as an empty piece. The [DONE]
    // after completion changes nothing.
    streamBody(kPath, typed("response.created", R"("response":{"status":"in_progress"})") + delta(u"Blue "_s)
                          + typed("response.reasoning_summary_text.delta", R"("delta":"hidden")") + delta(u""_s)
                          + delta(u"light sch\u00F6n."_s) + kCompleted + sseData("[DONE]"));
    const auto model = makeModel();
    const Drained<QString> drained = runSync(drain(model->stream(question, ResponseFormat::sketch())));
    ASSERT_FALSE(drained.error) << describe(drained.error).toStdString();
    EXPECT_EQ(drained.values, (QList<QString>{u"Blue "_s, u""_s, u"light sch\u00F6n."_s}));

    const auto sent = server.requestsFor(kPath);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer AIza-test-key");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    const QJsonObject body = lastBody(kPath);
    EXPECT_EQ(body.value(u"model"_s).toString(), u"gpt-6-luna"_s);
    EXPECT_EQ(body.value(u"instructions"_s).toString(),
              SystemPrompt::compose(keyedPersona(), u"Keep answers short."_s, ResponseFormat::sketch()));
    EXPECT_EQ(body.value(u"input"_s).toArray(),
              (QJsonArray{QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u"Why is the sky blue?"_s}}}));
    EXPECT_EQ(body.value(u"stream"_s), QJsonValue(true));
    EXPECT_EQ(body.value(u"store"_s), QJsonValue(false));
    EXPECT_EQ(body.value(u"max_output_tokens"_s).toInteger(), 300);
    EXPECT_EQ(body.value(u"reasoning"_s)[u"effort"_s].toString(), u"low"_s);

    EXPECT_EQ(model->lastUsage(), (CloudUsage{1000, 200, 600, 0}));
    EXPECT_EQ(model->spent().requests, 1);
    // All 1,000 input tokens are charged at luna's full rate, the 600 cached ones included: (100 +
    // 100) / 1e6 is 0.0002 dollars.
    EXPECT_NEAR(model->spent().dollars, (1000 * 0.1 + 200 * 0.5) / 1e6, 1e-12);
}

TEST_F(OpenAILanguageModelTest, TheValidatedEffortIsSent)
{
    streamBody(kPath, kCompleted);
    struct Case {
        OpenAIChoice choice;
        const char *model;
        const char *effort;
    };
    // The provider's choice wins over the pack's luna and is validated before sending: None for
    // sol goes out as low, and the unknown gpt-0 becomes terra with its effort kept.
    for (const Case &c : {Case{{u"gpt-6-luna"_s, OpenAIEffort::None}, "gpt-6-luna", "none"},
                          Case{{u"gpt-6.1-sol"_s, OpenAIEffort::None}, "gpt-6.1-sol", "low"},
                          Case{{u"gpt-0"_s, OpenAIEffort::High}, "gpt-6.1-terra", "high"}}) {
        SCOPED_TRACE(c.model);
        const auto model = makeModel([choice = c.choice] { return choice; });
        const Drained<QString> drained = runSync(drain(model->stream(question)));
        ASSERT_FALSE(drained.error) << describe(drained.error).toStdString();
        EXPECT_EQ(lastBody(kPath).value(u"model"_s).toString(), QString::fromLatin1(c.model));
        EXPECT_EQ(lastBody(kPath).value(u"reasoning"_s)[u"effort"_s].toString(), QString::fromLatin1(c.effort));
    }
}

TEST_F(OpenAILanguageModelTest, HowAStreamedAnswerEnds)
{
    struct Case {
        const char *name;
        QByteArray body;
        QList<QString> pieces;
        std::optional<Kind> error;
    };
    // Pieces read before a failure are still delivered, and the error follows them. Cutting one
    // byte leaves the data line ended but the event open, while cutting two removes the line's own
    // newline as well; both events are still read when the body ends. A token limit ends the
    // answer normally, a content filter refuses it.
    const QList<Case> cases{
        {"cut off before completion", delta(u"Half"_s), {u"Half"_s}, Kind::Interrupted},
        {"last events without a closing blank line", delta(u"A"_s) + delta(u"B"_s).chopped(1), {u"A"_s, u"B"_s},
         Kind::Interrupted},
        {"completion without a closing blank line", delta(u"A"_s) + kCompleted.chopped(2), {u"A"_s}, std::nullopt},
        {"incomplete at the token limit",
         delta(u"A"_s) + typed("response.incomplete", R"("response":{"incomplete_details":{"reason":"max_output_tokens"}})"),
         {u"A"_s}, std::nullopt},
        {"content filter",
         delta(u"A"_s) + typed("response.incomplete", R"("response":{"incomplete_details":{"reason":"content_filter"}})"),
         {u"A"_s}, Kind::Refused},
        {"refusal", typed("response.refusal.delta", R"("delta":"No.")"), {}, Kind::Refused},
        {"failed response", delta(u"A"_s) + typed("response.failed", R"("response":{"error":{"code":"server_is_overloaded"}})"),
         {u"A"_s}, Kind::Overloaded},
        {"error event", typed("error", R"("code":"insufficient_quota","message":"pay up")"), {}, Kind::OutOfCredit},
    };
    const auto model = makeModel();
    qint64 requests = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        streamBody(kPath, c.body);
        const Drained<QString> drained = runSync(drain(model->stream(question)));
        EXPECT_EQ(drained.values, c.pieces);
        EXPECT_EQ(cloudKind(drained.error), c.error) << describe(drained.error).toStdString();
        // The cases share one model, so the expected count has to grow by one each time.
        EXPECT_EQ(model->spent().requests, ++requests);
    }
}

TEST_F(OpenAILanguageModelTest, RejectedRequestsAreLoggedMappedAndNotCounted)
{
    struct Case {
        int status;
        QByteArray body;
        Kind expected;
    };
    // The two 429 answers differ only in their error code, which separates spent credit from a
    // rate limit. The 502 body is not JSON and still gets its kind.
    const QList<Case> cases{
        {401, R"({"error":{"code":"invalid_api_key","type":"invalid_request_error"}})", Kind::KeyRejected},
        {429, R"({"error":{"code":"spend_limit_exceeded"}})", Kind::OutOfCredit},
        {429, R"({"error":{"code":"rate_limit_exceeded"}})", Kind::RateLimited},
        {400, R"({"error":{"code":"invalid_value"}})", Kind::UnexpectedResponse},
        {502, "bad gateway", Kind::Unavailable},
    };
    const auto model = makeModel();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        respond(kPath, c.status, c.body);
        // Taken before the request, so that the log lookup is tied to this case and not to an
        // earlier one.
        const QDateTime start = QDateTime::currentDateTimeUtc();
        const Drained<QString> drained = runSync(drain(model->stream(question)));
        EXPECT_EQ(cloudKind(drained.error), c.expected);
        const auto failure = CloudFailureLog::latest(start);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->provider, u"openai"_s);
        EXPECT_EQ(failure->model, u"gpt-6-luna"_s);
        EXPECT_EQ(failure->status, c.status);
    }
    EXPECT_EQ(model->spent(), CloudSpend());
}

TEST_F(OpenAILanguageModelTest, AKeyWithControlCharactersIsMissing)
{
    streamBody(kPath, kCompleted);
    // A line break in the key would split the authorization header in two, so such a key has to
    // count as absent before anything is sent. The route above would complete the answer if a
    // request did go out.
    keys = std::make_shared<InMemoryTokenStore>(u"sk-abc\r\nHost: elsewhere"_s);
    const Drained<QString> drained = runSync(drain(makeModel()->stream(question)));
    EXPECT_EQ(cloudKind(drained.error), Kind::NoKey);
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
