/*
 * Picks one pack of each kind by trying every combination and comparing its summed memory with a
 * budget derived from the computer's RAM. candidates() narrows each kind first and returns at
 * least one entry, possibly an absent one, so the triple loop has a combination to look at even
 * with an empty catalog. Fitting combinations compete on priority, and the lightest of all is
 * tracked alongside as the answer when none fits.
 */
#include "Models/StackRecommender.h"

#include "Models/Saturating.h"

#include <tuple>

namespace kolu::StackRecommender {
namespace {

using Candidate = std::optional<ModelPack>;

// The packs of a kind meant for this memory; all of them when none is; one
// absent entry when the kind has none. The Speaker may always be left out.
QList<Candidate> candidates(const ModelCatalog &catalog, ModelKind kind, qint64 memoryGB)
{
    const QList<ModelPack> all = catalog.packsOf(kind);
    QList<Candidate> out;
    if (kind == ModelKind::Tts)
        out.append(std::nullopt);
    for (const ModelPack &p : all)
        if (p.manifest.minRAMGB <= memoryGB)
            out.append(p);
    // The Speaker list already holds its absent entry, so a size of 1 there means that no pack
    // qualified, as 0 does for the other kinds.
    if (out.size() == (kind == ModelKind::Tts ? 1 : 0))
        for (const ModelPack &p : all)
            out.append(p);
    if (out.isEmpty())
        out.append(std::nullopt);
    return out;
}

qint64 weight(const Candidate &c)
{
    return c ? c->manifest.estimatedMemoryMB : 0;
}

// An absent pack ranks below every priority.
std::optional<qint64> rank(const Candidate &c)
{
    return c ? std::optional<qint64>(c->manifest.priority) : std::nullopt;
}

} // namespace

StackRecommendation recommend(const ModelCatalog &catalog, const HardwareProfile &profile)
{
    // With 16 GB this gives 16 * 1024 - 4096 = 12288 MB; with 4 GB or less it is 0.
    const qint64 budget = std::max<qint64>(0, saturatingSub(saturatingMul(profile.memoryGB, 1024), reservedForSystemMB));
    const QList<Candidate> thinkers = candidates(catalog, ModelKind::Llm, profile.memoryGB);
    const QList<Candidate> listeners = candidates(catalog, ModelKind::Stt, profile.memoryGB);
    const QList<Candidate> speakers = candidates(catalog, ModelKind::Tts, profile.memoryGB);

    // Points into the three candidate lists, which outlive it, so packs are copied only into the
    // result.
    struct Choice {
        const Candidate *llm;
        const Candidate *stt;
        const Candidate *tts;
        qint64 total;
        // Tuples compare from left to right: a higher Thinker priority wins whatever the Listener
        // and Speaker ranks are.
        [[nodiscard]] auto ranks() const { return std::tuple(rank(*llm), rank(*stt), rank(*tts)); }
    };
    std::optional<Choice> bestFitting;
    std::optional<Choice> lightest;
    // Ties keep the earliest combination: only a strictly better one replaces it.
    for (const Candidate &llm : thinkers)
        for (const Candidate &stt : listeners)
            for (const Candidate &tts : speakers) {
                const Choice c{&llm, &stt, &tts, saturatingAdd(saturatingAdd(weight(llm), weight(stt)), weight(tts))};
                if (c.total <= budget && (!bestFitting || c.ranks() > bestFitting->ranks()))
                    bestFitting = c;
                if (!lightest || c.total < lightest->total)
                    lightest = c;
            }

    // The first combination sets lightest, so it holds a value whenever bestFitting is empty.
    const Choice &chosen = bestFitting ? *bestFitting : *lightest;
    return StackRecommendation{*chosen.llm, *chosen.stt, *chosen.tts, chosen.total, budget, chosen.total <= budget};
}

PackFit assess(const ModelPack &pack, const HardwareProfile &profile)
{
    if (pack.manifest.minRAMGB > profile.memoryGB)
        return PackFit::needsMoreMemory(pack.manifest.minRAMGB);
    return PackFit::fits();
}

} // namespace kolu::StackRecommender
