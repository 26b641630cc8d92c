/*
 * Checks what a cloud request costs in dollars, from its token counts and the rates of the model
 * that did the work. Usage is priced at the chosen model unless the request lists iterations; then
 * those are priced one by one, each at its own model, and the usage of the whole request is
 * ignored. Unknown models fall back to the choice's rates, and an unknown choice to opus rates.
 * The fast setting doubles the total for opus alone among the models tried.
 */
#include "Cloud/AnthropicPricing.h"
#include "CloudTestValues.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;
using namespace kolu::testing;

namespace {

// Rates are in dollars per million tokens, so a million tokens of one sort cost exactly its rate,
// and the expected values can be read as rates.
constexpr qint64 kMillion = 1'000'000;

} // namespace

TEST(AnthropicPricing, PricesUsageAtTheModelsRates)
{
    struct Case {
        const char *name;
        CloudUsage usage;
        CloudChoice choice;
        double dollars;
    };
    // The four counts are input, output, cache read and cache write. The unknown model at opus
    // rates adds up as 0.004 + 0.002 + 0.0004 + 0.015 = 0.0214, so every count takes part.
    const QList<Case> cases = {
        {"input on opus", {kMillion, 0, 0, 0}, choiceOf(kOpus), 4.0},
        {"input on sonnet", {kMillion, 0, 0, 0}, choiceOf(kSonnet), 2.0},
        {"input on haiku", {kMillion, 0, 0, 0}, choiceOf(kHaiku), 0.1},
        {"output on opus", {0, kMillion, 0, 0}, choiceOf(kOpus), 20.0},
        {"cache read on haiku", {0, 0, kMillion, 0}, choiceOf(kHaiku), 0.01},
        {"cache write on sonnet", {0, 0, 0, kMillion}, choiceOf(kSonnet), 2.5},
        {"cache write on opus", {0, 0, 0, kMillion}, choiceOf(kOpus), 5.0},
        {"mixed on opus", {1000, 100, 0, 0}, choiceOf(kOpus), 0.006},
        {"unknown model at opus rates", {1000, 100, 2000, 3000}, choiceOf(u"claude-next"_s), 0.0214},
        {"fast opus doubles", {kMillion, 0, 0, 0}, choiceOf(kOpus, true), 8.0},
        {"fast haiku is not doubled", {kMillion, 0, 0, 0}, choiceOf(kHaiku, true), 0.1},
        {"fast unknown model is not doubled", {kMillion, 0, 0, 0}, choiceOf(u"x"_s, true), 4.0},
        {"zero", {}, choiceOf(kOpus, true), 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(AnthropicPricing::dollars(c.usage, c.choice), c.dollars, 1e-12);
        // Absent iterations and an empty list must both fall back to the usage of the whole
        // request; otherwise an empty list would price it at zero.
        EXPECT_NEAR(AnthropicPricing::dollars(c.usage, std::nullopt, c.choice), c.dollars, 1e-12);
        EXPECT_NEAR(AnthropicPricing::dollars(c.usage, QList<CloudIteration>{}, c.choice), c.dollars, 1e-12);
    }
    // Without a choice the opus rates apply: 4, 20, 0.2 and 5.
    EXPECT_NEAR(AnthropicPricing::dollars(CloudUsage{kMillion, kMillion, kMillion, kMillion}), 4 + 20 + 0.2 + 5, 1e-12);
    EXPECT_NEAR(AnthropicPricing::dollars(CloudUsage{2, 0, 0, 0}, CloudModel::Rates{500000, 0, 0, 0}), 1.0, 1e-12);
}

TEST(AnthropicPricing, PricesEachIterationAtItsOwnModel)
{
    // Large enough to stand out: at opus rates it would add 200 + 1000 dollars to a result of a
    // few.
    const CloudUsage ignoredTopLevel{50 * kMillion, 50 * kMillion, 0, 0};
    struct Case {
        const char *name;
        QList<CloudIteration> iterations;
        CloudChoice choice;
        double dollars;
    };
    // The doubling follows the request's choice and covers the whole sum, so the haiku iteration
    // is doubled too: 2 × (4.0 + 0.1) = 8.2, although haiku as the fast choice is not doubled.
    const QList<Case> cases = {
        {"haiku iteration in an opus request",
         {{u"fallback_message"_s, kHaiku, {kMillion, 0, 0, 0}}},
         choiceOf(kOpus),
         0.1},
        {"iteration without a model at the choice's rates",
         {{u"message"_s, std::nullopt, {kMillion, 0, 0, 0}}},
         choiceOf(kSonnet),
         2.0},
        {"iteration with an unknown model at the choice's rates",
         {{u"message"_s, u"claude-nope"_s, {kMillion, 0, 0, 0}}},
         choiceOf(kOpus),
         4.0},
        {"unknown choice and unknown iteration model at opus rates",
         {{u"message"_s, u"claude-nope"_s, {kMillion, 0, 0, 0}}},
         choiceOf(u"other"_s),
         4.0},
        {"iterations add up, type plays no part",
         {{u"message"_s, kOpus, {kMillion, 0, 0, 0}}, {u"anything"_s, kHaiku, {0, kMillion, 0, 0}}},
         choiceOf(kSonnet),
         4.0 + 0.5},
        {"fast choice doubles the sum",
         {{u"message"_s, kOpus, {kMillion, 0, 0, 0}}, {u"fallback_message"_s, kHaiku, {kMillion, 0, 0, 0}}},
         choiceOf(kOpus, true),
         2 * (4.0 + 0.1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(AnthropicPricing::dollars(ignoredTopLevel, c.iterations, c.choice), c.dollars, 1e-12);
    }
}
