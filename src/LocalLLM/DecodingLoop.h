#pragma once

#include "LocalLLM/MLXChatRun.h"
#include "LocalLLM/Tokenizer.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <unordered_set>

namespace kolu {

struct ModelConfig;

// The loop that turns an answer's tokens into visible text pieces.
namespace DecodingLoop {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Takes tokens from nextToken until it has none, a stop token comes or stop
// is requested (checked once per token, after it arrived). Each token's text
// goes through a fresh ThinkingFilter; non-empty pieces go to deliver. Times are
// measured from start. The prompt counts are left at 0 for the caller.
[[nodiscard]] MLXChatRun run(const std::function<std::optional<int>()> &nextToken, const Tokenizer &tokenizer,
                         const std::unordered_set<int> &stopTokens, const std::stop_token &stop,
                         std::chrono::steady_clock::time_point start,
                         const std::function<void(const QString &)> &deliver, const Clock &now = {});

// The ids that end an answer: the configuration's end-of-sequence ids, the
// tokenizer's end-of-sequence token, "<|im_end|>" and "<|endoftext|>".
[[nodiscard]] std::unordered_set<int> stopTokens(const ModelConfig &config, const Tokenizer &tokenizer);

} // namespace DecodingLoop
} // namespace kolu
