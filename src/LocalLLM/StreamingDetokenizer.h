#pragma once

#include "LocalLLM/Tokenizer.h"

#include <optional>

namespace kolu {

// Turns tokens into text pieces as they arrive. A token that ends inside a
// multi-byte character gives nothing until the character is complete.
class StreamingDetokenizer {
public:
    explicit StreamingDetokenizer(const Tokenizer &tokenizer) : m_tokenizer(tokenizer) {}

    void append(int token) { m_segment.push_back(token); }
    // The text completed since the last piece, or none.
    [[nodiscard]] std::optional<QString> next();

private:
    const Tokenizer &m_tokenizer;
    TokenIds m_segment; // tokens since the last line break
    QString m_text;     // their text handed out so far
};

} // namespace kolu
