#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace kolu {

// Token-sequence rules that let the on-device model reuse the key-value cache
// of an earlier prompt. Tokens are the tokenizer's integer ids.
namespace PromptPrefix {

using Tokens = std::vector<int>;

// The tokens after prefix, when tokens start with a strictly shorter prefix.
[[nodiscard]] std::optional<Tokens> remainder(const Tokens &tokens, const Tokens &prefix);

// Where the last turn begins: the last position of turnStart, when it is
// after position 0.
[[nodiscard]] std::optional<std::size_t> checkpoint(const Tokens &tokens, int turnStart);

// The index of the longest cached sequence that is a strictly shorter prefix
// of prompt; the lowest index among equals.
[[nodiscard]] std::optional<std::size_t> longest(const std::vector<Tokens> &cached, const Tokens &prompt);

// The tokens of the system part: full without its ending userOnly, when
// userOnly is strictly shorter and full ends with it.
[[nodiscard]] std::optional<Tokens> systemPrefix(const Tokens &full, const Tokens &userOnly);

} // namespace PromptPrefix
} // namespace kolu
