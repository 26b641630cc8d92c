/*
 * Checks which thinker, listener and speaker packs are recommended for a machine's memory, and how
 * the budget, total and fit are reported. The helpers build packs and machines from a few numbers,
 * and stackOf flattens a result into one string so that a table row can state it. The tests go
 * from the budget alone, through the choice among packs and the limits of 64-bit sums, to the
 * check of a single pack. They share no state.
 */
#include "Models/StackRecommender.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// The default minimum of 8 GB lets a pack qualify on both machine sizes in the choice table, 8 and
// 16 GB, so only rows that pass a larger minimum test that rule.
ModelPack pack(const QString &id, ModelKind kind, qint64 priority, qint64 memoryMB, qint64 minRAMGB = 8)
{
    return ModelPack(ModelManifest::make(id, kind, id, u"mlx"_s, priority, minRAMGB, memoryMB), u"/m/"_s + id);
}

HardwareProfile machine(qint64 memoryGB)
{
    return HardwareProfile{u"Test chip"_s, memoryGB, true};
}

// The ids of the recommended packs, "-" for an absent one: "llm/stt/tts".
std::string stackOf(const StackRecommendation &r)
{
    auto id = [](const std::optional<ModelPack> &p) { return p ? p->id().toStdString() : std::string("-"); };
    return id(r.llm) + '/' + id(r.stt) + '/' + id(r.tts);
}

} // namespace

TEST(StackRecommender, BudgetLeavesFourGigabytesToTheSystem)
{
    // The budget is memoryGB * 1024 - 4096, held at zero: 5 GB gives 5120 - 4096 = 1024, and 1 GB
    // gives 0. max / 1024 + 1 is the first size whose product no longer fits in qint64, so the
    // product has to stop at max before the 4096 is taken off.
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    const QList<std::pair<qint64, qint64>> cases{
        {16, 12'288}, {8, 4'096}, {5, 1'024}, {4, 0}, {1, 0}, {0, 0}, {max, max - 4'096}, {max / 1024 + 1, max - 4'096}};
    for (const auto &[memoryGB, budget] : cases)
        EXPECT_EQ(StackRecommender::recommend({}, machine(memoryGB)).budgetMB, budget) << memoryGB << " GB";
}

TEST(StackRecommender, EmptyCatalogRecommendsNothingThatFits)
{
    const StackRecommendation r = StackRecommender::recommend({}, machine(16));
    // With no packs the total is 0, which counts as fitting.
    EXPECT_EQ(r, (StackRecommendation{std::nullopt, std::nullopt, std::nullopt, 0, 12'288, true}));
}

TEST(StackRecommender, ChoosesByPriorityThinkerFirstWithinTheBudget)
{
    // Every catalog below is in catalog order; 16 GB gives a budget of 12,288 MB.
    struct Case {
        const char *name;
        QList<ModelPack> packs;
        qint64 memoryGB;
        std::string expected;
        bool fits;
    };
    // Sums behind the less obvious rows: big + s + t is 12,500 MB and misses the budget, while big
    // + s is 12,000 and fits. l10 + s9 is 13,000, so the listener drops to s1 and the thinker
    // stays. With equal priorities a and t1 win although b and t2 are lighter, so weight doesn't
    // break ties. At 8 GB the budget is 4,096; the lightest pair, l2 + s2, needs 5,800, and even a
    // 1 MB speaker is left out.
    const QList<Case> cases{
        {"no speaker pack, no speaker",
         {pack(u"l"_s, ModelKind::Llm, 0, 4000), pack(u"s"_s, ModelKind::Stt, 0, 500)}, 16, "l/s/-", true},
        {"a speaker that fits is taken",
         {pack(u"l"_s, ModelKind::Llm, 0, 4000), pack(u"s"_s, ModelKind::Stt, 0, 500), pack(u"t"_s, ModelKind::Tts, 0, 500)},
         16, "l/s/t", true},
        {"a better thinker without a speaker beats a worse one with it",
         {pack(u"big"_s, ModelKind::Llm, 10, 11'500), pack(u"small"_s, ModelKind::Llm, 1, 2000),
          pack(u"s"_s, ModelKind::Stt, 0, 500), pack(u"t"_s, ModelKind::Tts, 0, 500)},
         16, "big/s/-", true},
        {"the thinker's priority is compared before the listener's",
         {pack(u"l10"_s, ModelKind::Llm, 10, 10'000), pack(u"l5"_s, ModelKind::Llm, 5, 2'000),
          pack(u"s9"_s, ModelKind::Stt, 9, 3'000), pack(u"s1"_s, ModelKind::Stt, 1, 1'000)},
         16, "l10/s1/-", true},
        {"equal priorities: the earliest packs in catalog order",
         {pack(u"a"_s, ModelKind::Llm, 1, 1000), pack(u"b"_s, ModelKind::Llm, 1, 10),
          pack(u"s"_s, ModelKind::Stt, 0, 100), pack(u"t1"_s, ModelKind::Tts, 2, 100), pack(u"t2"_s, ModelKind::Tts, 2, 1)},
         16, "a/s/t1", true},
        {"a thinker meant for more memory is skipped while another qualifies",
         {pack(u"huge"_s, ModelKind::Llm, 10, 1000, 32), pack(u"ok"_s, ModelKind::Llm, 1, 1000),
          pack(u"s"_s, ModelKind::Stt, 0, 100)},
         16, "ok/s/-", true},
        {"when no thinker qualifies all are considered",
         {pack(u"huge"_s, ModelKind::Llm, 10, 1000, 32), pack(u"big"_s, ModelKind::Llm, 1, 1000, 24),
          pack(u"s"_s, ModelKind::Stt, 0, 100)},
         16, "huge/s/-", true},
        {"nothing fits: the lightest stack, never a speaker",
         {pack(u"l1"_s, ModelKind::Llm, 9, 9000), pack(u"l2"_s, ModelKind::Llm, 1, 5000),
          pack(u"s1"_s, ModelKind::Stt, 9, 900), pack(u"s2"_s, ModelKind::Stt, 1, 800), pack(u"t"_s, ModelKind::Tts, 9, 1)},
         8, "l2/s2/-", false},
        {"only a speaker", {pack(u"t"_s, ModelKind::Tts, 0, 100)}, 16, "-/-/t", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const StackRecommendation r = StackRecommender::recommend(ModelCatalog{c.packs, {}}, machine(c.memoryGB));
        EXPECT_EQ(stackOf(r), c.expected);
        EXPECT_EQ(r.fitsBudget, c.fits);
        // The total is added up again from the chosen packs, an absent one counting 0, so it must
        // hold in the row that doesn't fit as well.
        qint64 total = 0;
        for (const auto &p : {r.llm, r.stt, r.tts})
            total += p ? p->manifest.estimatedMemoryMB : 0;
        EXPECT_EQ(r.totalMB, total);
    }
}

// Two estimates of max would wrap to a negative sum and seem to fit. The sum has to stay at max
// instead, which exceeds the budget and leads to the fallback without a speaker.
TEST(StackRecommender, HugeEstimatesSaturateInsteadOfOverflowing)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    const ModelCatalog catalog{{pack(u"l"_s, ModelKind::Llm, 0, max), pack(u"s"_s, ModelKind::Stt, 0, max),
                                pack(u"t"_s, ModelKind::Tts, 0, max)},
                               {}};
    const StackRecommendation r = StackRecommender::recommend(catalog, machine(16));
    EXPECT_EQ(stackOf(r), "l/s/-");
    EXPECT_EQ(r.totalMB, max);
    EXPECT_FALSE(r.fitsBudget);
}

TEST(StackRecommender, AssessComparesTheMinimumMemory)
{
    const ModelPack needs16 = pack(u"p"_s, ModelKind::Llm, 0, 100, 16);
    EXPECT_EQ(StackRecommender::assess(needs16, machine(8)), PackFit::needsMoreMemory(16));
    // The minimum is inclusive: exactly 16 GB is enough for a pack that needs 16.
    EXPECT_EQ(StackRecommender::assess(needs16, machine(16)), PackFit::fits());
    // Shows that the required amount takes part in the comparison, without which the first check
    // would accept any shortfall.
    EXPECT_NE(PackFit::needsMoreMemory(16), PackFit::needsMoreMemory(8));
}
