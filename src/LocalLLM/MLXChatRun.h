#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace kolu {

// Statistics of one finished on-device answer.
struct MLXChatRun {
    enum class StoppedBy { EndOfText, TokenLimit, Cancelled };

    int promptTokens = 0;    // prompt tokens this run processed itself
    int reusedTokens = 0;    // tokens of the cached state it continued from
    int generatedTokens = 0; // tokens turned into text; a stop token is not counted
    std::chrono::nanoseconds firstToken{0};
    std::chrono::nanoseconds total{0};
    StoppedBy stoppedBy = StoppedBy::EndOfText;

    // Writing speed after the first token; 0 without two tokens or time.
    [[nodiscard]] double tokensPerSecond() const;

    bool operator==(const MLXChatRun &) const = default;
};

// "endOfText", "tokenLimit", "cancelled".
[[nodiscard]] QString toString(MLXChatRun::StoppedBy reason);
[[nodiscard]] std::optional<MLXChatRun::StoppedBy> stoppedByFromString(const QString &raw);

} // namespace kolu
