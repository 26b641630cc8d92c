#pragma once

#include "Cloud/CloudProvider.h"
#include "Engines/LanguageModel.h"
#include "Models/ModelPack.h"

#include <functional>
#include <memory>

namespace kolu {

class AnthropicLanguageModel;
class GeminiLanguageModel;
class OpenAILanguageModel;

// A Thinker that hands every answer to the model of the provider that is
// current when the answer starts, so the provider can change between answers
// without rebuilding anything. An answer stays with the model it started on;
// there is no fallback to another provider.
class CloudRouter final : public LanguageModel {
public:
    // Asked once per answer, from any thread.
    using ProviderSource = std::function<CloudProvider()>;

    // Keeps the pack's manifest, not its folder.
    CloudRouter(const ModelPack &pack, ProviderSource provider, std::shared_ptr<AnthropicLanguageModel> anthropic,
                std::shared_ptr<OpenAILanguageModel> openai, std::shared_ptr<GeminiLanguageModel> gemini);

    [[nodiscard]] const ModelManifest &manifest() const override { return m_manifest; }
    // Nothing to do: the three models are ready once built.
    QCoro::Task<> load() override;
    QCoro::Task<> unload() override;

    [[nodiscard]] AsyncStream<QString> stream(ChatMessages messages) override;
    [[nodiscard]] AsyncStream<QString> stream(ChatMessages messages, ResponseFormat format) override;

    [[nodiscard]] const std::shared_ptr<AnthropicLanguageModel> &anthropic() const { return m_anthropic; }
    [[nodiscard]] const std::shared_ptr<OpenAILanguageModel> &openai() const { return m_openai; }
    [[nodiscard]] const std::shared_ptr<GeminiLanguageModel> &gemini() const { return m_gemini; }

private:
    ModelManifest m_manifest;
    std::shared_ptr<AnthropicLanguageModel> m_anthropic;
    std::shared_ptr<OpenAILanguageModel> m_openai;
    std::shared_ptr<GeminiLanguageModel> m_gemini;
    ProviderSource m_provider;
};

} // namespace kolu
