/*
 * Feeds hand-written Gemini events straight into a stream decoder, with no network, and checks the
 * text it returns, the usage and finish reason it keeps, and the kind of error it throws. State
 * builds up in one decoder across read() calls, so the order of events matters, and finish() comes
 * last to settle whether the answer was complete. The last test leaves streams aside and maps
 * plain HTTP statuses and bodies to the same error kinds.
 */
#include "Cloud/AnthropicError.h"
#include "Cloud/GeminiLanguageModel.h"
#include "Cloud/GeminiStreamDecoder.h"
#include "CloudTestValues.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

using Kind = AnthropicError::Kind;

ServerSentEvent data(const char *json)
{
    return {std::nullopt, QString::fromUtf8(json)};
}

// Gives the kind of the cloud error the step throws, or nothing when it returns normally. An
// exception of another type passes through and fails the test instead of looking like success.
std::optional<Kind> failureOf(const std::function<void()> &step)
{
    try {
        step();
    } catch (const AnthropicError &error) {
        return error.kind();
    }
    return std::nullopt;
}

TEST(GeminiStreamDecoder, SpeaksTextPartsAndSkipsThoughts)
{
    GeminiStreamDecoder decoder;
    // The thought and the empty text yield no piece, while a part marked thought:false is spoken.
    // Parts come out in order across both candidates, so five parts give three pieces.
    const QStringList pieces = decoder.read(data(R"({"candidates":[{"content":{"parts":[
        {"text":"weighing it up","thought":true},{"text":""},{"text":"The sky "},{"thought":false,"text":"is blue."}]}},
        {"content":{"parts":[{"text":"Second."}]}}]})"));
    EXPECT_EQ(pieces, (QStringList{u"The sky "_s, u"is blue."_s, u"Second."_s}));
    EXPECT_EQ(decoder.finishReason, std::nullopt);
}

TEST(GeminiStreamDecoder, NothingToReadChangesNothing)
{
    GeminiStreamDecoder decoder;
    // Blank data, the [DONE] marker and objects whose fields have the wrong type are skipped
    // without an error; even an error field counts only when it is an object.
    for (const char *json : {"", "  \n ", "[DONE]", R"({"candidates":"none"})", R"({"candidates":[1,{"content":{}}]})",
                             R"({"error":"text is not an object"})"}) {
        SCOPED_TRACE(json);
        EXPECT_TRUE(decoder.read(data(json)).isEmpty());
    }
    EXPECT_EQ(decoder.usage, CloudUsage());
    EXPECT_EQ(decoder.finishReason, std::nullopt);
}

TEST(GeminiStreamDecoder, ReadsUsageMetadataCountingThoughtsAsOutput)
{
    GeminiStreamDecoder decoder;
    (void)decoder.read(data(
        R"({"usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":5,"thoughtsTokenCount":7,"cachedContentTokenCount":4}})"));
    EXPECT_EQ(decoder.usage, (CloudUsage{10, 12, 4, 0}));
    (void)decoder.read(data(R"({"usageMetadata":{"candidatesTokenCount":9}})"));
    // Output is replaced, not added to: 5 + 7 gave 12, and a later count of 9 without thoughts
    // gives 9. Fields absent from the later event keep their values, here 10 and 4.
    EXPECT_EQ(decoder.usage, (CloudUsage{10, 9, 4, 0}));
    // Counts whose sum passes 2^63 saturate instead of wrapping.
    (void)decoder.read(data(R"({"usageMetadata":{"candidatesTokenCount":9e18,"thoughtsTokenCount":9e18}})"));
    EXPECT_EQ(decoder.usage.output, std::numeric_limits<qint64>::max());
}

TEST(GeminiStreamDecoder, FailsOnRefusalsErrorsAndDataThatIsNoObject)
{
    struct Case {
        const char *json;
        Kind expected;
    };
    // A blockReason key refuses even when its value is null, and text beside a SAFETY finish is
    // lost because read() throws instead of returning it. The API_KEY_INVALID detail outweighs
    // code 400, and an error without a code becomes Unavailable.
    const QList<Case> cases{
        {R"({"candidates":[{"content":{"parts":[{"text":"Sure"}]},"finishReason":"SAFETY"}]})", Kind::Refused},
        {R"({"candidates":[{"finishReason":"RECITATION"}]})", Kind::Refused},
        {R"({"candidates":[{"finishReason":"PROHIBITED_CONTENT"}]})", Kind::Refused},
        {R"({"promptFeedback":{"blockReason":"OTHER"}})", Kind::Refused},
        {R"({"promptFeedback":{"blockReason":null}})", Kind::Refused},
        {R"({"error":{"code":429,"message":"slow down"}})", Kind::RateLimited},
        {R"({"error":{"code":503}})", Kind::Overloaded},
        {R"({"error":{"message":"no code"}})", Kind::Unavailable},
        {R"({"error":{"code":400,"status":"INVALID_ARGUMENT","details":[{"reason":"API_KEY_INVALID"}]}})",
         Kind::KeyRejected},
        {"not json", Kind::UnexpectedResponse},
        {"[1,2]", Kind::UnexpectedResponse},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        GeminiStreamDecoder decoder;
        EXPECT_EQ(failureOf([&] { (void)decoder.read(data(c.json)); }), c.expected);
    }
    // A blocked prompt is looked at without a candidates list, the error before both.
    GeminiStreamDecoder decoder;
    EXPECT_EQ(failureOf([&] { (void)decoder.read(data(R"({"error":{"code":401},"promptFeedback":{"blockReason":"X"}})")); }),
              Kind::KeyRejected);
}

TEST(GeminiStreamDecoder, AnAnswerWithoutAFinishReasonWasCutOff)
{
    GeminiStreamDecoder cut;
    EXPECT_EQ(cut.read(data(R"({"candidates":[{"content":{"parts":[{"text":"Half"}]}}]})")), QStringList{u"Half"_s});
    EXPECT_EQ(failureOf([&] { (void)cut.finish(); }), Kind::Interrupted);

    // A last event without its closing blank line is still read, and its
    // finish reason completes the answer; a later ordinary reason replaces
    // an earlier one.
    GeminiStreamDecoder whole;
    (void)whole.read(data(R"({"candidates":[{"finishReason":"MAX_TOKENS"}]})"));
    (void)whole.parser.feed(QByteArrayView(R"(data: {"candidates":[{"content":{"parts":[{"text":"end"}]},"finishReason":"STOP"}]})"));
    // failureOf() reports only the kind, so the pieces from finish() are carried out through this
    // variable.
    QStringList last;
    EXPECT_EQ(failureOf([&] { last = whole.finish(); }), std::nullopt);
    EXPECT_EQ(last, QStringList{u"end"_s});
    EXPECT_EQ(whole.finishReason, u"STOP"_s);
}

TEST(GeminiLanguageModel, MapsHttpStatusesToCloudErrors)
{
    struct Case {
        int status;
        const char *body;
        Kind expected;
    };
    // Among these cases only 400 depends on the body, where the API_KEY_INVALID reason tells a bad
    // key from a bad request. Status 529 counts as Unavailable like 500, not as Overloaded like
    // 503.
    const QList<Case> cases{
        {400, R"({"error":{"details":[{"reason":"API_KEY_INVALID"}]}})", Kind::KeyRejected},
        {400, R"({"error":{"status":"INVALID_ARGUMENT"}})", Kind::UnexpectedResponse},
        {401, "", Kind::KeyRejected},
        {403, "", Kind::KeyRejected},
        {404, "", Kind::UnexpectedResponse},
        {408, "", Kind::TimedOut},
        {504, "", Kind::TimedOut},
        {429, "insufficient_quota", Kind::RateLimited}, // only the responses provider knows of credit
        {503, "", Kind::Overloaded},
        {500, "", Kind::Unavailable},
        {529, "", Kind::Unavailable},
        {302, "", Kind::UnexpectedResponse},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(GeminiLanguageModel::error(c.status, QByteArray(c.body)).kind(), c.expected);
    }
}

} // namespace
