/*
 * Checks the arithmetic on token lists that finds which part of a prompt is already covered by an
 * earlier one. The functions take plain integer lists and answer with a remainder, a position or
 * an index, or with nullopt when nothing fits. Each test runs a table of small hand-made lists and
 * prints the failing list through one shared helper.
 */
#include "Local/PromptPrefix.h"

#include <gtest/gtest.h>

using namespace kolu;
using Tokens = PromptPrefix::Tokens;

namespace {

std::string show(const Tokens &tokens)
{
    std::string out;
    for (int t : tokens)
        out += std::to_string(t) + ' ';
    return out;
}

} // namespace

TEST(PromptPrefix, RemainderNeedsAStrictlyShorterMatchingPrefix)
{
    struct Case {
        Tokens prefix;
        std::optional<Tokens> rest;
    };
    const Tokens tokens = {1, 2, 3, 4};
    // The prefix must leave at least one token over: {1, 2, 3} leaves {4}, but the full list gives
    // nullopt and not an empty remainder.
    const QList<Case> cases = {
        {{1, 2}, Tokens{3, 4}},
        {{1, 2, 3}, Tokens{4}},
        {{}, Tokens{1, 2, 3, 4}},
        {{1, 2, 3, 4}, std::nullopt},
        {{1, 2, 3, 4, 5}, std::nullopt},
        {{1, 3}, std::nullopt},
        {{2}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PromptPrefix::remainder(tokens, c.prefix), c.rest) << show(c.prefix);
    EXPECT_EQ(PromptPrefix::remainder({}, {}), std::nullopt);
}

TEST(PromptPrefix, CheckpointIsTheLastTurnStartAfterTheFirstToken)
{
    struct Case {
        Tokens tokens;
        std::optional<std::size_t> position;
    };
    // The marker is 7. In {7, 1, 2, 7, 3} its last place is index 3; in {7, 1, 2} it stands only
    // at index 0, which does not count.
    const QList<Case> cases = {
        {{7, 1, 2, 7, 3}, 3},
        {{7, 1, 7, 2, 7}, 4},
        {{1, 7, 2}, 1},
        {{7, 1, 2}, std::nullopt},
        {{1, 2, 3}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PromptPrefix::checkpoint(c.tokens, 7), c.position) << show(c.tokens);
}

TEST(PromptPrefix, LongestPicksTheLongestProperPrefixLowestIndexFirst)
{
    struct Case {
        std::vector<Tokens> cached;
        Tokens prompt;
        std::optional<std::size_t> index;
    };
    // In the first case the entry equal to the prompt is passed over, so index 1 wins with three
    // tokens. In the second, {1, 2} is cached at 0 and 2, and the lower index is chosen.
    const QList<Case> cases = {
        {{{1, 2}, {1, 2, 3}, {1, 2, 3, 4}}, {1, 2, 3, 4}, 1},
        {{{1, 2}, {1, 3}, {1, 2}}, {1, 2, 3, 4}, 0},
        {{{5}}, {1, 2}, std::nullopt},
        {{{5}, {}}, {1, 2}, 1},
        {{{}}, {}, std::nullopt},
        {{}, {1, 2}, std::nullopt},
        {{{1}, {1, 2, 9}, {1, 2}}, {1, 2, 3}, 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PromptPrefix::longest(c.cached, c.prompt), c.index) << show(c.prompt);
}

TEST(PromptPrefix, SystemPrefixIsTheFullPromptWithoutItsUserOnlyEnding)
{
    struct Case {
        Tokens user;
        std::optional<Tokens> system;
    };
    const Tokens full = {9, 8, 1, 2};
    // Taking {8, 1, 2} off the end of {9, 8, 1, 2} leaves {9}. An ending that is the whole prompt
    // would leave nothing and gives nullopt, while an empty one leaves the prompt whole.
    const QList<Case> cases = {
        {{1, 2}, Tokens{9, 8}},
        {{8, 1, 2}, Tokens{9}},
        {{}, Tokens{9, 8, 1, 2}},
        {{9, 8, 1, 2}, std::nullopt},
        {{2, 2}, std::nullopt},
        {{7, 9, 8, 1, 2}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PromptPrefix::systemPrefix(full, c.user), c.system) << show(c.user);
}
