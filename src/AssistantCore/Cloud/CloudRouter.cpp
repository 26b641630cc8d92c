/*
 * Forwards each answer to one of three provider models. The two-argument stream() asks the
 * provider source once and calls the matching model, and the one-argument form goes through it
 * with the spoken format. The models are shared with whoever built the router.
 */
#include "Cloud/CloudRouter.h"

#include "Cloud/AnthropicError.h"
#include "Cloud/AnthropicLanguageModel.h"
#include "Cloud/GeminiLanguageModel.h"
#include "Cloud/OpenAILanguageModel.h"

namespace kolu {

CloudRouter::CloudRouter(const ModelPack &pack, ProviderSource provider,
                         std::shared_ptr<AnthropicLanguageModel> anthropic, std::shared_ptr<OpenAILanguageModel> openai,
                         std::shared_ptr<GeminiLanguageModel> gemini)
    : m_manifest(pack.manifest)
    , m_anthropic(std::move(anthropic))
    , m_openai(std::move(openai))
    , m_gemini(std::move(gemini))
    , m_provider(std::move(provider))
{
}

QCoro::Task<> CloudRouter::load()
{
    // The co_return makes this empty body a coroutine, so the caller gets a task that it can
    // await.
    co_return;
}

QCoro::Task<> CloudRouter::unload()
{
    co_return;
}

AsyncStream<QString> CloudRouter::stream(ChatMessages messages)
{
    return stream(std::move(messages), ResponseFormat::spoken());
}

AsyncStream<QString> CloudRouter::stream(ChatMessages messages, ResponseFormat format)
{
    LanguageModel *model = nullptr;
    switch (m_provider()) {
    case CloudProvider::Anthropic:
        model = m_anthropic.get();
        break;
    case CloudProvider::OpenAI:
        model = m_openai.get();
        break;
    case CloudProvider::Gemini:
        model = m_gemini.get();
        break;
    }
    if (!model) {
        // A router built without this provider's model answers with an error, not a crash.
        auto [text, out] = AsyncStream<QString>::create();
        // The error travels through the returned stream, so the caller meets it while reading and
        // not at the call to stream().
        out.fail(AnthropicError(AnthropicError::Kind::UnexpectedResponse));
        // A structured binding is not moved implicitly on return, so the move is written out.
        return std::move(text);
    }
    return model->stream(std::move(messages), std::move(format));
}

} // namespace kolu
