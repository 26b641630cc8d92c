/*
 * Checks that the router hands each answer to the provider that is current when the answer starts,
 * and that provider names convert exactly. Three real language models share one local server,
 * where each has its own path and gets its own word back, so the text shows who was asked. The
 * router learns the current provider through a callback that reads a member of the fixture, which
 * the test changes between answers.
 */
#include "Cloud/AnthropicLanguageModel.h"
#include "Cloud/CloudRouter.h"
#include "Cloud/GeminiLanguageModel.h"
#include "Cloud/OpenAILanguageModel.h"
#include "KeyedModelFixture.h"

#include <atomic>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// Raw names match by exact case, so "Gemini" is not a provider. Converting each provider to its
// raw name and back must give the same provider; the display name is separate text.
TEST(CloudProvider, NamesAndRawValuesAreExact)
{
    EXPECT_EQ(allCloudProviders(),
              (QList<CloudProvider>{CloudProvider::Anthropic, CloudProvider::OpenAI, CloudProvider::Gemini}));
    EXPECT_EQ(cloudProviderFromString(u"gemini"_s), CloudProvider::Gemini);
    EXPECT_EQ(cloudProviderFromString(u"Gemini"_s), std::nullopt);
    EXPECT_EQ(displayName(CloudProvider::Gemini), u"Google Gemini"_s);
    for (const CloudProvider provider : allCloudProviders()) {
        EXPECT_EQ(cloudProviderFromString(toString(provider)), provider);
        EXPECT_EQ(keyPage(provider).scheme(), u"https"_s);
    }
}

// Each provider's loopback endpoint answers with its own word.
class CloudRouterTest : public KeyedModelTest {
protected:
    void SetUp() override
    {
        KeyedModelTest::SetUp();
        // The model named in the request is echoed in the answer.
        server.route("/v1/messages", [](const kolu::testing::HttpRequest &request, std::shared_ptr<HttpResponder> r) {
            const QString model = QJsonDocument::fromJson(request.body).object().value(u"model"_s).toString();
            r->writeHead(200, kEventStreamHead);
            r->write(Sse::answer(model, {u"anthropic"_s}, 1, 1));
            r->end();
        });
        streamBody("/v1/responses", "data: {\"type\":\"response.output_text.delta\",\"delta\":\"openai\"}\n\n"
                                    "data: {\"type\":\"response.completed\"}\n\n");
        // The path contains the model id, so this route answers only for the model that
        // GeminiLanguageModel::pack() puts in. The finish reason comes along with the text; a
        // Gemini answer that ends without one fails as interrupted.
        streamBody("/v1beta/models/gemini-3.8-flash:streamGenerateContent",
                   R"(data: {"candidates":[{"content":{"parts":[{"text":"gemini"}]},"finishReason":"STOP"}]})");
    }

    // The base pack names no model. The Anthropic pack is filled in by hand, the other two by
    // their own pack() functions.
    [[nodiscard]] CloudRouter makeRouter()
    {
        const ModelPack base = keyedPack(u"mlx"_s, std::nullopt);
        ModelPack anthropicPack = base;
        anthropicPack.manifest.engine = u"anthropic"_s;
        anthropicPack.manifest.llm->model = kHaiku;
        // The callback captures this, so a router must not outlive the fixture. The one in the
        // test is a local variable and is gone before that.
        return CloudRouter(
            base, [this] { return current.load(); },
            std::make_shared<AnthropicLanguageModel>(anthropicPack, keyedPersona(), keys, nullptr, session,
                                                     server.url(u"/v1/messages"_s), 10),
            std::make_shared<OpenAILanguageModel>(OpenAILanguageModel::pack(base), keyedPersona(), keys, nullptr,
                                                  session, server.baseUrl(), 10),
            std::make_shared<GeminiLanguageModel>(GeminiLanguageModel::pack(base), keyedPersona(), keys, nullptr,
                                                  session, server.baseUrl(), 10));
    }

    // Atomic, so the callback can read it from any thread without a lock.
    std::atomic<CloudProvider> current = CloudProvider::Gemini;
};

TEST_F(CloudRouterTest, EachAnswerGoesToTheProviderCurrentWhenItStarts)
{
    CloudRouter router = makeRouter();
    runSync(router.load());
    EXPECT_TRUE(server.requests().isEmpty()); // loading touches no network
    // The router shows the manifest of the base pack, not that of a provider.
    EXPECT_EQ(router.manifest(), keyedPack(u"mlx"_s, std::nullopt).manifest);

    for (const CloudProvider provider : {CloudProvider::Gemini, CloudProvider::Anthropic, CloudProvider::OpenAI}) {
        SCOPED_TRACE(toString(provider).toStdString());
        current = provider;
        const Drained<QString> drained = runSync(drain(router.stream(question)));
        ASSERT_FALSE(drained.error) << describe(drained.error).toStdString();
        // The words served above equal the raw provider names, so toString() gives the expected
        // text.
        EXPECT_EQ(drained.values, QList<QString>{toString(provider)});
    }

    // Switching while an answer streams leaves that answer where it began.
    current = CloudProvider::Gemini;
    // The provider is settled by the call to stream(), not by the first read. Nothing has been
    // drained when current changes to OpenAI, and yet the text is "gemini".
    AsyncStream<QString> started = router.stream(question);
    current = CloudProvider::OpenAI;
    const Drained<QString> drained = runSync(drain(std::move(started)));
    EXPECT_EQ(drained.values, QList<QString>{u"gemini"_s});
}

} // namespace
