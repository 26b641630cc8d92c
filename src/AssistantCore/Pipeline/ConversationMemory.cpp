/*
 * Decides how much of the earlier conversation accompanies a new question, and detects when the
 * user asks to drop it. history() walks back from the newest exchange while spending a word
 * budget, then writes out what it kept in time order. freshStart() cuts a matching opening phrase
 * off the text and returns what follows.
 */
#include "Pipeline/ConversationMemory.h"

#include "Text/Regex.h"

#include <QStringList>

#include <algorithm>

namespace kolu {
namespace {

const Regex &freshStartPattern()
{
    // Optional lead-in words, one of five request forms, then an ending: punctuation, "then",
    // "and" or the end of the text. The ending keeps "new topic ideas" from matching, while "okay,
    // start over and tell me about tides" leaves "tell me about tides".
    static const Regex pattern(
        QStringLiteral(
            R"(^\s*(?:(?:ok(?:ay)?|hey|so|well|alright|right|kolu|please|let'?s|let us|can we|could we|can you|could you|i want to|i'd like to|we should|now)[\s,]+)*(?:)"
            R"((?:start|begin|open|have)\s+(?:a\s+)?(?:new|fresh|clean)\s+(?:chat|conversation|session|topic|discussion))"
            R"(|(?:start|begin)\s+(?:over|fresh|afresh|again|from\s+scratch|from\s+the\s+beginning))"
            R"(|(?:a\s+)?(?:new|fresh)\s+(?:chat|conversation|session|topic|discussion|start))"
            R"(|(?:reset|clear|restart|wipe)\s+(?:the\s+|this\s+|our\s+|your\s+)?(?:chat|conversation|session|topic|discussion|context|memory))"
            R"(|forget\s+(?:everything|all\s+(?:of\s+)?that|what\s+we\s+(?:talked|spoke)\s+about)(?:\s+we\s+(?:talked|spoke)\s+about)?)"
            R"())"
            R"((?:\s+(?:please|now))?\s*(?:[.,!?;:]+\s*|\s+(?:and\s+)?then\s+|\s+and\s+|$))"),
        Regex::CaseInsensitive);
    return pattern;
}

// Words of the memory window: only the space character separates them.
QStringList spaceSeparatedWords(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

ConversationMemory::ConversationMemory(const std::optional<LLMSettings> &settings)
{
    const qint64 turns = settings && settings->contextTurns ? *settings->contextTurns : defaultTurns;
    const qint64 words = settings && settings->contextWords ? *settings->contextWords : defaultWords;
    // Clamping happens in 64 bits before the narrowing to int, so a huge setting cannot wrap
    // around.
    m_maxTurns = int(std::clamp<qint64>(turns, 1, longestTurns));
    m_maxWords = int(std::clamp<qint64>(words, 50, mostWords));
}

std::optional<QString> ConversationMemory::freshStart(const QString &text)
{
    // The pattern is anchored at the start, so the match begins at 0.
    const QStringList match = freshStartPattern().firstCaptures(text);
    if (match.isEmpty())
        return std::nullopt;
    return text.mid(match.first().size()).trimmed();
}

ChatMessages ConversationMemory::history(const Exchanges &exchanges) const
{
    // With 8 exchanges and the default of 3 turns this is 5, so indexes 5 to 7 are considered.
    const qsizetype first = std::max<qsizetype>(0, exchanges.size() - m_maxTurns);
    Exchanges kept;
    qint64 budget = m_maxWords;
    for (qsizetype i = exchanges.size() - 1; i >= first; --i) {
        const Exchange &exchange = exchanges[i];
        const qint64 questionWords = spaceSeparatedWords(exchange.user).size();
        // A question that would leave no room for even one word of its answer ends the walk: with
        // 50 words left, a 50-word question is dropped with its exchange and everything older.
        if (questionWords >= budget)
            break;
        const qint64 room = budget - questionWords;
        const QStringList answerWords = spaceSeparatedWords(exchange.assistant);
        Exchange sent = exchange;
        qint64 answerCount = answerWords.size();
        // With 100 words left and a 20-word question, a 200-word answer is cut to its first 80.
        // The budget is then 0, which ends the loop.
        if (answerCount > room) {
            sent.assistant = answerWords.first(room).join(QLatin1Char(' '));
            answerCount = room;
        }
        kept.prepend(sent);
        budget -= questionWords + answerCount;
        if (budget <= 0)
            break;
    }

    ChatMessages messages;
    messages.reserve(kept.size() * 2);
    for (const Exchange &exchange : std::as_const(kept)) {
        messages.append(ChatMessage(ChatMessage::Role::User, exchange.user));
        messages.append(ChatMessage(ChatMessage::Role::Assistant, exchange.assistant));
    }
    return messages;
}

} // namespace kolu
