#pragma once

#include "LocalLLM/Tokenizer.h"

#include <QString>

#include <optional>

namespace kolu {

// The chat formats we can write. A pack's Jinja template is never executed:
// its family is recognised from its markers and the format written here.
namespace ChatTemplate {

enum class Family {
    ChatML,      // <|im_start|>role\n...<|im_end|>\n (Qwen)
    Llama3Header // <|start_header_id|>role<|end_header_id|>\n\n...<|eot_id|>
};

[[nodiscard]] std::optional<Family> family(const QString &templateText);

// The prompt text ending with the assistant's generation prompt. Honours
// "enable_thinking" = false in context where the template knows that switch.
// Throws TokenizerError (TemplateFailure) for a message without a known role
// or a text content, and for tools.
[[nodiscard]] QString render(Family family, const QString &templateText, const QList<TemplateMessage> &messages,
                             const std::optional<QList<QVariantMap>> &tools,
                             const std::optional<QVariantMap> &context, const QString &bosToken);

} // namespace ChatTemplate
} // namespace kolu
