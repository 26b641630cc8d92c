/*
 * Compares token sequences from either end to find what an earlier prompt already covers. A match
 * must leave at least one token over, so equal sequences do not count as prefixes.
 */
#include "Local/PromptPrefix.h"

#include <algorithm>

namespace kolu::PromptPrefix {
namespace {

// prefix is strictly shorter than tokens and tokens start with it.
bool isProperPrefix(const Tokens &prefix, const Tokens &tokens)
{
    // The size test comes first because std::equal would otherwise read past the end of tokens.
    return prefix.size() < tokens.size() && std::equal(prefix.begin(), prefix.end(), tokens.begin());
}

} // namespace

std::optional<Tokens> remainder(const Tokens &tokens, const Tokens &prefix)
{
    if (!isProperPrefix(prefix, tokens))
        return std::nullopt;
    return Tokens(tokens.begin() + std::ptrdiff_t(prefix.size()), tokens.end());
}

std::optional<std::size_t> checkpoint(const Tokens &tokens, int turnStart)
{
    const auto last = std::find(tokens.rbegin(), tokens.rend(), turnStart);
    if (last == tokens.rend())
        return std::nullopt;
    // base() points one past the element found, hence the 1 taken off: in {7, 3, 7, 4} turnStart 7
    // gives position 2.
    const auto position = std::size_t(std::distance(tokens.begin(), last.base()) - 1);
    if (position == 0)
        return std::nullopt;
    return position;
}

std::optional<std::size_t> longest(const std::vector<Tokens> &cached, const Tokens &prompt)
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < cached.size(); ++i) {
        // The strict > keeps the lowest index among equal lengths.
        if (isProperPrefix(cached[i], prompt) && (!best || cached[i].size() > cached[*best].size()))
            best = i;
    }
    return best;
}

std::optional<Tokens> systemPrefix(const Tokens &full, const Tokens &userOnly)
{
    if (userOnly.size() >= full.size() || !std::equal(userOnly.rbegin(), userOnly.rend(), full.rbegin()))
        return std::nullopt;
    return Tokens(full.begin(), full.end() - std::ptrdiff_t(userOnly.size()));
}

} // namespace kolu::PromptPrefix
