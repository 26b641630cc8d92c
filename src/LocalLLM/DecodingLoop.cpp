/*
 * Pulls tokens one at a time, turns them into text and hands on what the thinking filter lets
 * through, recording why the loop ended and how long it took. A token passes through the
 * detokenizer, then the filter, then the caller's deliver. Both hold state between tokens, so one
 * of each serves the whole run. A second function gathers the ids that end a run.
 */
#include "LocalLLM/DecodingLoop.h"

#include "Local/ThinkingFilter.h"
#include "LocalLLM/ModelConfig.h"
#include "LocalLLM/StreamingDetokenizer.h"

namespace kolu::DecodingLoop {

MLXChatRun run(const std::function<std::optional<int>()> &nextToken, const Tokenizer &tokenizer,
           const std::unordered_set<int> &stopTokens, const std::stop_token &stop,
           std::chrono::steady_clock::time_point start, const std::function<void(const QString &)> &deliver,
           const Clock &now)
{
    const Clock clock = now ? now : Clock([] { return std::chrono::steady_clock::now(); });
    StreamingDetokenizer detokenizer(tokenizer);
    ThinkingFilter filter;
    MLXChatRun result;
    bool sawToken = false;

    std::optional<int> token = nextToken();
    if (!token)
        result.stoppedBy = MLXChatRun::StoppedBy::TokenLimit;
    while (token) {
        // Timed before the cancel and stop checks, so a first token that ends the run at once
        // still sets firstToken while generatedTokens stays 0.
        if (!sawToken) {
            result.firstToken = clock() - start;
            sawToken = true;
        }
        if (stop.stop_requested()) {
            result.stoppedBy = MLXChatRun::StoppedBy::Cancelled;
            break;
        }
        if (stopTokens.contains(*token)) {
            result.stoppedBy = MLXChatRun::StoppedBy::EndOfText;
            break;
        }
        ++result.generatedTokens;
        detokenizer.append(*token);
        if (const std::optional<QString> piece = detokenizer.next()) {
            const QString visible = filter.filter(*piece);
            if (!visible.isEmpty())
                deliver(visible);
        }
        token = nextToken();
        if (!token)
            result.stoppedBy = MLXChatRun::StoppedBy::TokenLimit;
    }

    // Flushed on every way out of the loop, but text still held back is dropped after a cancel.
    const QString held = filter.flush();
    if (!held.isEmpty() && result.stoppedBy != MLXChatRun::StoppedBy::Cancelled)
        deliver(held);
    const auto end = clock();
    // No token came, so the whole wait counts as the first-token time.
    if (!sawToken)
        result.firstToken = end - start;
    result.total = end - start;
    return result;
}

std::unordered_set<int> stopTokens(const ModelConfig &config, const Tokenizer &tokenizer)
{
    std::unordered_set<int> stops(config.eosTokenIds.begin(), config.eosTokenIds.end());
    if (const auto eos = tokenizer.eosToken()) {
        if (const auto id = tokenizer.tokenId(*eos))
            stops.insert(*id);
    }
    // A marker the tokenizer has no id for adds nothing, and the set absorbs an id that is already
    // there.
    for (const char *marker : {"<|im_end|>", "<|endoftext|>"}) {
        if (const auto id = tokenizer.tokenId(QString::fromLatin1(marker)))
            stops.insert(*id);
    }
    return stops;
}

} // namespace kolu::DecodingLoop
