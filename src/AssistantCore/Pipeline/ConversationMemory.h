#pragma once

#include "Engines/ChatMessage.h"
#include "Engines/ModelManifest.h"
#include "Pipeline/Exchange.h"

#include <QString>

#include <optional>

namespace kolu {

// How much of the conversation goes to the Thinker with a new question, and
// the recognition of a spoken request to start afresh.
class ConversationMemory {
public:
    static constexpr int defaultTurns = 3;
    static constexpr int defaultWords = 600;
    static constexpr int longestTurns = 50;
    static constexpr int mostWords = 20000;

    // The pack's contextTurns and contextWords, or the defaults, clamped to
    // 1...50 turns and 50...20000 words.
    explicit ConversationMemory(const std::optional<LLMSettings> &settings = std::nullopt);

    [[nodiscard]] int maxTurns() const { return m_maxTurns; }
    [[nodiscard]] int maxWords() const { return m_maxWords; }

    // Absent unless text begins with a fresh-start request; otherwise the rest
    // of the text after it, trimmed (possibly empty).
    [[nodiscard]] static std::optional<QString> freshStart(const QString &text);

    // The retained exchanges, oldest first, as user/assistant message pairs.
    // The newest exchange has first claim on the word budget; only the oldest
    // one kept may have its answer shortened, and questions never are.
    [[nodiscard]] ChatMessages history(const Exchanges &exchanges) const;

private:
    int m_maxTurns;
    int m_maxWords;
};

} // namespace kolu
