/*
 * Checks the ping that puts one tiny question to a model and turns the outcome into a sentence
 * about the key. answering() scripts a fake model with text pieces and an optional error, and
 * CloudPing::run() reads its stream to the end. The kind of error, and for a timeout whether text
 * had come before it, decides whether the sentence first says that the key works. A rejection
 * written to CloudFailureLog while the ping runs is added at the end.
 */
#include "Cloud/AnthropicError.h"
#include "Cloud/CloudFailureLog.h"
#include "Cloud/CloudPing.h"
#include "FakeEngines.h"
#include "TestAsync.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

using Kind = AnthropicError::Kind;

// Without an error the stream ends normally after its pieces. With one, the pieces arrive first
// and the failure follows, which the timeout cases depend on.
std::shared_ptr<FakeLanguageModel> answering(QStringList pieces, std::exception_ptr error = nullptr)
{
    auto model = std::make_shared<FakeLanguageModel>();
    model->answers = {ScriptedAnswer{std::move(pieces), 0, std::move(error), 0}};
    return model;
}

// An exception_ptr lets one case table hold AnthropicError and plain Error side by side.
std::exception_ptr cloud(Kind kind)
{
    return std::make_exception_ptr(AnthropicError(kind));
}

// The pieces are joined before trimming: "  O" and "K \n" make "  OK \n", which becomes "OK". An
// answer without any text works as well, since a stream that ends without an error is proof
// enough.
TEST(CloudPing, AnyReplyWorksAndIsTrimmed)
{
    const auto model = answering({u"  O"_s, u"K \n"_s});
    const CloudPing::Result result = runSync(CloudPing::run(model));
    EXPECT_EQ(result, CloudPing::Result::works(u"OK"_s));
    EXPECT_EQ(result.message(), u"The key works and answers come back."_s);
    ASSERT_EQ(model->requests.size(), 1);
    EXPECT_EQ(model->requests[0].formatId, u"spoken"_s);
    EXPECT_EQ(model->requests[0].messages, (ChatMessages{ChatMessage(ChatMessage::Role::User, u"Reply with the single word OK."_s)}));
    EXPECT_EQ(runSync(CloudPing::run(answering({}))), CloudPing::Result::works(u""_s));
}

// A rejected or missing key, no connection, or a timeout before any text does not show that the
// key works, so the error's sentence stands alone. A rate limit, a cut-off answer or another error
// gets the "key works" opening. So does a timeout once "O" has arrived.
TEST(CloudPing, TheSentenceSaysWhatTheFailureTellsAboutTheKey)
{
    const QString works = u"The key works, but answering failed. "_s;
    struct Case {
        const char *name;
        QStringList pieces;
        std::exception_ptr error;
        QString sentence;
    };
    const QList<Case> cases{
        {"rejected", {}, cloud(Kind::KeyRejected),
         u"This key was not accepted. Check that it was copied in full and is still active."_s},
        {"no key", {}, cloud(Kind::NoKey), AnthropicError(Kind::NoKey).spokenMessage()},
        {"offline", {}, cloud(Kind::Offline), AnthropicError(Kind::Offline).spokenMessage()},
        {"timed out before any text", {}, cloud(Kind::TimedOut), AnthropicError(Kind::TimedOut).spokenMessage()},
        {"timed out after text", {u"O"_s}, cloud(Kind::TimedOut), works + AnthropicError(Kind::TimedOut).spokenMessage()},
        {"rate limited", {}, cloud(Kind::RateLimited), works + AnthropicError(Kind::RateLimited).spokenMessage()},
        {"cut off", {u"O"_s}, cloud(Kind::Interrupted), works + AnthropicError(Kind::Interrupted).spokenMessage()},
        {"another error", {}, std::make_exception_ptr(Error(u"disk on fire"_s)), works + u"disk on fire"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CloudPing::Result result = runSync(CloudPing::run(answering(c.pieces, c.error)));
        EXPECT_EQ(result, CloudPing::Result::failed(c.sentence));
        EXPECT_EQ(result.message(), c.sentence);
    }
}

// A model whose answer fails after a rejection was logged during the ping.
class LoggingFailingModel final : public FakeEngineBase<LanguageModel> {
public:
    LoggingFailingModel() : FakeEngineBase(ModelManifest::make(u"logging"_s, ModelKind::Llm, u"Logging"_s, u"fake"_s, 0, 0, 0)) {}
    using LanguageModel::stream;
    // The using line above keeps the base class's other stream() overloads visible, which this
    // override would otherwise hide.
    AsyncStream<QString> stream(ChatMessages) override
    {
        // Recorded inside stream(), so the entry falls within the ping and not before it.
        CloudFailureLog::record(u"openai"_s, u"gpt-6-luna"_s, 401, R"({"error":{"code":"invalid_api_key"}})");
        auto [text, out] = AsyncStream<QString>::create();
        out.fail(AnthropicError(Kind::KeyRejected));
        return std::move(text);
    }
};

// The first part of the sentence comes from the KeyRejected error, the part in parentheses from
// the log entry. The model named there is the one passed to record(), not the "logging" of the
// fake's manifest.
TEST(CloudPing, AFailureLoggedDuringThePingIsAddedInParentheses)
{
    const CloudPing::Result result = runSync(CloudPing::run(std::make_shared<LoggingFailingModel>()));
    EXPECT_EQ(result, CloudPing::Result::failed(
                          u"This key was not accepted. Check that it was copied in full and is still active. "
                          "(gpt-6-luna: HTTP 401 code=invalid_api_key)"_s));
}

} // namespace
