/*
 * Computes the writing speed of a run and turns its stop reason into text and back.
 */
#include "LocalLLM/MLXChatRun.h"

namespace kolu {

double MLXChatRun::tokensPerSecond() const
{
    const double seconds = std::chrono::duration<double>(total - firstToken).count();
    if (generatedTokens < 2 || seconds <= 0.0)
        return 0.0;
    // The first token only starts the clock: 41 tokens, the first at 0.5 s and the end at 2.5 s,
    // give 40 / 2 = 20.
    return double(generatedTokens - 1) / seconds;
}

QString toString(MLXChatRun::StoppedBy reason)
{
    switch (reason) {
    case MLXChatRun::StoppedBy::EndOfText:
        return QStringLiteral("endOfText");
    case MLXChatRun::StoppedBy::TokenLimit:
        return QStringLiteral("tokenLimit");
    case MLXChatRun::StoppedBy::Cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

std::optional<MLXChatRun::StoppedBy> stoppedByFromString(const QString &raw)
{
    // Searching through toString() keeps both directions in step; the match is exact, including
    // case.
    for (const auto reason : {MLXChatRun::StoppedBy::EndOfText, MLXChatRun::StoppedBy::TokenLimit,
                              MLXChatRun::StoppedBy::Cancelled}) {
        if (toString(reason) == raw)
            return reason;
    }
    return std::nullopt;
}

} // namespace kolu
