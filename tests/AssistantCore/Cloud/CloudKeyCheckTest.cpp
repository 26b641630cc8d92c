/*
 * Checks the probe that asks a provider about one model to find out whether a key works.
 * classify() is tested as a plain mapping from status and body to a result, without a server.
 * run() goes through the check() helper to the fixture's local server, which shows the path and
 * header that were sent, or that nothing was sent. Requests pile up on that server within a test,
 * so the counts depend on when clearRequests() is called.
 */
#include "Cloud/CloudKeyCheck.h"
#include "KeyedModelFixture.h"

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

using Result = CloudKeyCheck::Result;

TEST(CloudKeyCheck, SortsStatusAndBodyIntoResults)
{
    // The marker starts at offset 4096, beyond the part classify() looks at. The same marker near
    // the start turns a 400 into a rejected key.
    const QByteArray late = QByteArray(4096, ' ') + "API_KEY_INVALID";
    struct Case {
        int status;
        QByteArray body;
        Result expected;
    };
    // A 400 alone does not blame the key; the body has to name the reason. 401 and 403 do so even
    // with an empty body. A 404 speaks of the model, so its result carries the id that was asked
    // for. Status 0 becomes failed(0), not noConnection().
    const QList<Case> cases{
        {200, "{}", Result::works()},
        {204, "", Result::works()},
        {400, R"({"error":{"details":[{"reason":"API_KEY_INVALID"}]}})", Result::keyRejected()},
        {400, R"({"error":{"message":"bad"}})", Result::failed(400)},
        {400, late, Result::failed(400)}, // only the start of the body is read
        {401, "", Result::keyRejected()},
        {403, "", Result::keyRejected()},
        {404, "", Result::modelUnavailable(u"gpt-6-luna"_s)},
        {500, "", Result::failed(500)},
        {0, "", Result::failed(0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(CloudKeyCheck::classify(c.status, c.body, u"gpt-6-luna"_s), c.expected);
    }
}

// The sentences are compared word for word, with the model id and the status filled in. The
// default endpoints are compared by host alone.
TEST(CloudKeyCheck, EveryResultHasItsSentence)
{
    EXPECT_EQ(Result::modelUnavailable(u"gemini-4-argon"_s).message(),
              u"The key works, but this account cannot use gemini-4-argon. Pick another model."_s);
    EXPECT_EQ(Result::failed(400).message(), u"The provider answered with an error (400). Try again in a moment."_s);
    EXPECT_EQ(Result::works().message(), u"The key works."_s);
    EXPECT_EQ(Result::keyRejected().message(),
              u"This key was not accepted. Check that it was copied in full and is still active."_s);
    EXPECT_EQ(Result::noConnection().message(), u"Could not reach the provider. Check the internet connection."_s);
    EXPECT_EQ(CloudKeyCheck::defaultEndpoint(CloudProvider::Gemini).host(), u"generativelanguage.googleapis.com"_s);
    EXPECT_EQ(CloudKeyCheck::defaultEndpoint(CloudProvider::OpenAI).host(), u"api.openai.com"_s);
    EXPECT_EQ(CloudKeyCheck::defaultEndpoint(CloudProvider::Anthropic).host(), u"api.anthropic.com"_s);
}

class CloudKeyCheckRunTest : public KeyedModelTest {
protected:
    // Without an endpoint the request goes to the fixture's local server; the tests pass one when
    // the address itself is under test.
    Result check(CloudProvider provider, const QString &key, const QString &model,
                 std::optional<QUrl> endpoint = std::nullopt)
    {
        return runSync(CloudKeyCheck::run(provider, key, model, session, endpoint.value_or(server.baseUrl())));
    }
};

// One model id serves all three providers, because it is merely the last part of the path. What
// differs is the path prefix and the header that carries the key.
TEST_F(CloudKeyCheckRunTest, AsksEachProvidersModelWithItsOwnHeader)
{
    struct Case {
        CloudProvider provider;
        QByteArray path;
        QByteArray header;
        QByteArray value;
    };
    const QList<Case> cases{
        {CloudProvider::Anthropic, "/v1/models/claude-haiku-5-5", "x-api-key", "k-1"},
        {CloudProvider::OpenAI, "/v1/models/claude-haiku-5-5", "authorization", "Bearer k-1"},
        {CloudProvider::Gemini, "/v1beta/models/claude-haiku-5-5", "x-goog-api-key", "k-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " " + c.header.toStdString());
        // Without this the second provider would find the earlier requests still listed, and both
        // the count and requests()[0] would be wrong.
        server.clearRequests();
        respond(c.path, 200, R"({"id":"claude-haiku-5-5"})");
        EXPECT_EQ(check(c.provider, u"k-1"_s, kHaiku), Result::works());
        ASSERT_EQ(server.requests().size(), 1);
        const kolu::testing::HttpRequest &sent = server.requests()[0];
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.path, c.path);
        EXPECT_EQ(sent.header(c.header), c.value);
        EXPECT_EQ(sent.header("anthropic-version").has_value(), c.provider == CloudProvider::Anthropic);
        // The same path now answers 404, so one key gives two results depending on the answer.
        respond(c.path, 404, "");
        EXPECT_EQ(check(c.provider, u"k-1"_s, kHaiku), Result::modelUnavailable(kHaiku));
    }
    EXPECT_EQ(server.requests().last().header("anthropic-version"), std::nullopt);
}

// Left unescaped, the slashes in the id would open further path segments, "?" would start a query
// and "#" a fragment. They must arrive as %2F, %3F and %23, while the dots stay as they are.
TEST_F(CloudKeyCheckRunTest, TheModelStaysOnePathSegment)
{
    respond("/v1/models/a%2F..%2Fb%3Fc%23d", 200, "{}");
    EXPECT_EQ(check(CloudProvider::OpenAI, u"k"_s, u"a/../b?c#d"_s), Result::works());
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].target, "/v1/models/a%2F..%2Fb%3Fc%23d");

    // Ids that would name the list or a parent folder are not asked about.
    for (const QString &model : {u""_s, u"."_s, u".."_s})
        EXPECT_EQ(check(CloudProvider::OpenAI, u"k"_s, model), Result::modelUnavailable(model));
    // Still the one request from above, so the three ids were turned down before anything was
    // sent.
    EXPECT_EQ(server.requests().size(), 1);
}

// A line break in the key would end the header line and begin another, so such a key counts as
// rejected, like an empty one. Plain http to a remote host gives noConnection().
TEST_F(CloudKeyCheckRunTest, NothingIsSentThatShouldNotBe)
{
    respond("/v1/models/gpt-6-luna", 200, "{}");
    EXPECT_EQ(check(CloudProvider::OpenAI, u"sk-1\r\nX-Other: 1"_s, u"gpt-6-luna"_s), Result::keyRejected());
    EXPECT_EQ(check(CloudProvider::OpenAI, u""_s, u"gpt-6-luna"_s), Result::keyRejected());
    EXPECT_EQ(check(CloudProvider::OpenAI, u"sk-1"_s, u"gpt-6-luna"_s, QUrl(u"http://example.invalid/"_s)),
              Result::noConnection());
    EXPECT_TRUE(server.requests().isEmpty());

    // This address passes the checks, so here the result comes from a connection that really
    // fails.
    EXPECT_EQ(check(CloudProvider::OpenAI, u"sk-1"_s, u"gpt-6-luna"_s, closedEndpoint()), Result::noConnection());
}

} // namespace
