/*
 * Pins down how one streamed event becomes answer text, an end of the answer, token counts or an
 * error kind, and how HTTP statuses map to the same error kinds. Tables of payloads go through
 * readOne, which passes one event to a decoder and turns a thrown AnthropicError into a value, so
 * a row can compare text and error side by side. The decoder keeps its finished flag and usage
 * between events, so the table loops build a new one for each row, while the usage test reuses one
 * decoder to see counts carried over.
 */
#include "Cloud/AnthropicError.h"
#include "Cloud/OpenAILanguageModel.h"
#include "Cloud/OpenAIStreamDecoder.h"
#include "CloudTestValues.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

using Kind = AnthropicError::Kind;

// Both members empty means the event was accepted but carried no text. They are not set together,
// because a throw skips the assignment to piece.
struct Outcome {
    std::optional<QString> piece;
    std::optional<Kind> error;
};

// The optional name stands for the event name sent beside the data, with nullopt when there was
// none. Other exception types are not caught here and fail the test.
Outcome readOne(OpenAIStreamDecoder &decoder, const char *json, std::optional<QString> name = std::nullopt)
{
    Outcome out;
    try {
        out.piece = decoder.read({std::move(name), QString::fromUtf8(json)});
    } catch (const AnthropicError &error) {
        out.error = error.kind();
    }
    return out;
}

TEST(OpenAIStreamDecoder, YieldsDeltasByTypeOrEventName)
{
    struct Case {
        const char *json;
        std::optional<QString> name;
        // An empty string and nullopt are different results: a delta of "" yields an empty piece,
        // a missing delta yields no piece.
        std::optional<QString> piece;
    };
    // The type inside the JSON wins over the event name. The "done" row yields nothing although
    // its event name says delta, while the "named" row has no type and so falls back to the name.
    // "[DONE]" and blank data are not JSON, yet they must pass without an error, unlike "{broken"
    // in the failure table below.
    const QList<Case> cases{
        {R"({"type":"response.output_text.delta","delta":"Hi"})", std::nullopt, u"Hi"_s},
        {R"({"type":"response.output_text.delta","delta":""})", std::nullopt, u""_s},
        {R"({"type":"response.output_text.delta"})", std::nullopt, std::nullopt},
        {R"({"delta":"named"})", u"response.output_text.delta"_s, u"named"_s},
        {R"({"type":"response.output_text.done","delta":"x"})", u"response.output_text.delta"_s, std::nullopt},
        {R"({"delta":"anonymous"})", std::nullopt, std::nullopt},
        {R"({"type":"response.reasoning_summary_text.delta","delta":"thinking"})", std::nullopt, std::nullopt},
        {"[DONE]", std::nullopt, std::nullopt},
        {"  ", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        OpenAIStreamDecoder decoder;
        const Outcome out = readOne(decoder, c.json, c.name);
        EXPECT_EQ(out.error, std::nullopt);
        EXPECT_EQ(out.piece, c.piece);
        // Holds for "[DONE]" too: that marker does not count as the end of the answer.
        EXPECT_FALSE(decoder.finished);
    }
}

TEST(OpenAIStreamDecoder, CompletionAndIncompleteAnswersFinishWithTheirUsage)
{
    OpenAIStreamDecoder decoder;
    // The line break inside the raw string is plain JSON whitespace between two members.
    EXPECT_EQ(readOne(decoder, R"({"type":"response.completed","response":{"usage":{"input_tokens":100,
        "output_tokens":40,"input_tokens_details":{"cached_tokens":64}}}})").error, std::nullopt);
    EXPECT_TRUE(decoder.finished);
    // The 64 cached tokens are reported beside the 100 input tokens, not subtracted from them. The
    // last count stays 0 because the payload has nothing for it.
    EXPECT_EQ(decoder.usage, (CloudUsage{100, 40, 64, 0}));

    // Running into the token limit, or giving no reason at all, is a normal end whose text is
    // kept. The reason "content_filter" is the exception and is expected to throw Refused in the
    // next test.
    for (const char *json : {R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"}}})",
                             R"({"type":"response.incomplete"})"}) {
        SCOPED_TRACE(json);
        OpenAIStreamDecoder cut;
        EXPECT_EQ(readOne(cut, json).error, std::nullopt);
        EXPECT_TRUE(cut.finished);
    }

    // Counts missing from a later usage object stay as they were.
    decoder.readUsage(QJsonDocument::fromJson(R"({"usage":{"output_tokens":41}})").object());
    // No object at all must be accepted and leave the counts alone. The call above passes the
    // object that holds the "usage" key, not the usage object itself.
    decoder.readUsage(std::nullopt);
    // Output moved from 40 to 41, while 100 and 64 survived from the first event.
    EXPECT_EQ(decoder.usage, (CloudUsage{100, 41, 64, 0}));
}

TEST(OpenAIStreamDecoder, FailsOnRefusalsFailuresAndErrors)
{
    struct Case {
        const char *json;
        Kind expected;
    };
    // Error codes are matched as strings: the number 429 is not read as an HTTP status and ends as
    // UnexpectedResponse, like a missing code. Valid JSON that is not an object, such as a bare
    // string, fails the same way as broken JSON.
    const QList<Case> cases{
        {R"({"type":"response.refusal.delta","delta":"I can't"})", Kind::Refused},
        {R"({"type":"response.refusal.done"})", Kind::Refused},
        {R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"content_filter"}}})",
         Kind::Refused},
        {R"({"type":"response.failed","response":{"error":{"code":"server_is_overloaded"}}})", Kind::Overloaded},
        {R"({"type":"response.failed","response":{"error":{"code":"server_error"}}})", Kind::Unavailable},
        {R"({"type":"response.failed","response":{}})", Kind::UnexpectedResponse},
        {R"({"type":"response.failed"})", Kind::UnexpectedResponse},
        {R"({"type":"error","code":"insufficient_quota"})", Kind::OutOfCredit},
        {R"({"type":"error","code":"credit_balance_exhausted"})", Kind::OutOfCredit},
        {R"({"type":"error","code":"slow_down"})", Kind::RateLimited},
        {R"({"type":"error","code":"rate_limit_exceeded"})", Kind::RateLimited},
        {R"({"type":"error","code":"invalid_api_key"})", Kind::KeyRejected},
        {R"({"type":"error","code":429})", Kind::UnexpectedResponse},
        {R"({"type":"error"})", Kind::UnexpectedResponse},
        {"{broken", Kind::UnexpectedResponse},
        {R"("a string")", Kind::UnexpectedResponse},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        OpenAIStreamDecoder decoder;
        EXPECT_EQ(readOne(decoder, c.json).error, c.expected);
    }
}

TEST(OpenAILanguageModel, MapsHttpStatusesToCloudErrors)
{
    struct Case {
        int status;
        const char *body;
        Kind expected;
    };
    // For 429 the body decides between OutOfCredit and RateLimited, and the code is recognised
    // even in plain text that is not JSON. For 400 the text "API_KEY_INVALID" does not turn the
    // result into KeyRejected.
    const QList<Case> cases{
        {401, "", Kind::KeyRejected},
        {403, "", Kind::KeyRejected},
        {429, R"({"error":{"code":"spend_limit_exceeded"}})", Kind::OutOfCredit},
        {429, R"({"error":{"code":"insufficient_quota"}})", Kind::OutOfCredit},
        {429, "usage_limit_exceeded", Kind::OutOfCredit},
        {429, R"({"error":{"code":"rate_limit_exceeded"}})", Kind::RateLimited},
        {408, "", Kind::TimedOut},
        {504, "", Kind::TimedOut},
        {503, "", Kind::Overloaded},
        {502, "", Kind::Unavailable},
        {400, "API_KEY_INVALID", Kind::UnexpectedResponse},
        {404, "", Kind::UnexpectedResponse},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(OpenAILanguageModel::error(c.status, QByteArray(c.body)).kind(), c.expected);
    }
}

} // namespace
