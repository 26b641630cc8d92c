/*
 * Checks which model id each role ends up with, given a stored choice, the installed packs and a
 * recommendation. The table rows supply these three inputs, Selection::resolve combines them, and
 * the show helpers print both sides when they differ. A stored id survives if the catalog finds a
 * pack of that id with the role's kind; otherwise the recommended pack's id takes its place, and
 * without one the role is absent. A separate test ties the index operator to the fields that the
 * table fills by position.
 */
#include "KOLUKit/Selection.h"

#include "Models/ModelCatalog.h"
#include "Models/StackRecommendation.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// Everything but id and kind is the same or derived from the id, so a case can differ only in
// those two.
ModelPack pack(const QString &id, ModelKind kind)
{
    return ModelPack(ModelManifest::make(id, kind, id, u"engine"_s, 0, 8, 1), u"/models/"_s + id);
}

// The quotes tell a real id from a missing one and make stray spaces visible, as in "listener-b ".
std::string show(const std::optional<QString> &id)
{
    return id ? '"' + id->toStdString() + '"' : std::string("absent");
}

std::string show(const Selection &s)
{
    return "{llm " + show(s.llm) + ", stt " + show(s.stt) + ", tts " + show(s.tts) + "}";
}

// A stored value of nullopt means that no selection was saved at all, which is different from a
// saved selection with absent roles.
struct ResolveCase {
    const char *name;
    QList<ModelPack> installed;
    std::optional<Selection> stored;
    StackRecommendation recommendation;
    Selection expected;
};

// Two packs per kind let a result show its source: the cases recommend the "-a" packs, while
// stored choices that should win mostly name the "-b" ones.
const QList<ModelPack> kFullCatalog = {
    pack(u"thinker-a"_s, ModelKind::Llm),  pack(u"thinker-b"_s, ModelKind::Llm),
    pack(u"listener-a"_s, ModelKind::Stt), pack(u"listener-b"_s, ModelKind::Stt),
    pack(u"speaker-a"_s, ModelKind::Tts),  pack(u"speaker-b"_s, ModelKind::Tts),
};

StackRecommendation recommend(std::optional<ModelPack> llm, std::optional<ModelPack> stt,
                              std::optional<ModelPack> tts)
{
    StackRecommendation r;
    r.llm = std::move(llm);
    r.stt = std::move(stt);
    r.tts = std::move(tts);
    return r;
}

const StackRecommendation kRecommendA = recommend(pack(u"thinker-a"_s, ModelKind::Llm),
                                                  pack(u"listener-a"_s, ModelKind::Stt),
                                                  pack(u"speaker-a"_s, ModelKind::Tts));

} // namespace

TEST(Selection, ResolveKeepsInstalledIdsOfTheirKindAndFillsTheRestFromTheRecommendation)
{
    // The last row traced: "shared" finds the Llm pack first, so the Thinker keeps it. The
    // Listener finds that same pack, sees the wrong kind and takes the recommended listener-a,
    // even though an Stt pack named "shared" is installed. The recommended id is used although
    // this catalog has no listener-a. The Speaker had nothing stored and nothing recommended, so
    // it stays absent despite the installed speaker-a.
    const ResolveCase cases[] = {
        {"nothing stored takes the recommendation", kFullCatalog, std::nullopt, kRecommendA,
         Selection{u"thinker-a"_s, u"listener-a"_s, u"speaker-a"_s}},
        {"installed choices beat the recommendation", kFullCatalog,
         Selection{u"thinker-b"_s, u"listener-b"_s, u"speaker-b"_s}, kRecommendA,
         Selection{u"thinker-b"_s, u"listener-b"_s, u"speaker-b"_s}},
        {"a deleted Thinker is replaced, the others stay", kFullCatalog,
         Selection{u"deleted-thinker"_s, u"listener-b"_s, u"speaker-b"_s}, kRecommendA,
         Selection{u"thinker-a"_s, u"listener-b"_s, u"speaker-b"_s}},
        {"a deleted Thinker without a recommended one becomes absent", kFullCatalog,
         Selection{u"deleted-thinker"_s, u"listener-b"_s, u"speaker-b"_s},
         recommend(std::nullopt, pack(u"listener-a"_s, ModelKind::Stt), pack(u"speaker-a"_s, ModelKind::Tts)),
         Selection{std::nullopt, u"listener-b"_s, u"speaker-b"_s}},
        {"a Listener id naming a Speaker pack is replaced", kFullCatalog,
         Selection{u"thinker-b"_s, u"speaker-b"_s, u"speaker-b"_s}, kRecommendA,
         Selection{u"thinker-b"_s, u"listener-a"_s, u"speaker-b"_s}},
        {"only the roles missing from a partial selection are filled", kFullCatalog,
         Selection{std::nullopt, std::nullopt, u"speaker-b"_s}, kRecommendA,
         Selection{u"thinker-a"_s, u"listener-a"_s, u"speaker-b"_s}},
        {"a catalog with no Listener leaves the Listener absent",
         {pack(u"thinker-a"_s, ModelKind::Llm), pack(u"speaker-a"_s, ModelKind::Tts)},
         Selection{u"thinker-a"_s, u"listener-b"_s, u"speaker-a"_s},
         recommend(pack(u"thinker-a"_s, ModelKind::Llm), std::nullopt, pack(u"speaker-a"_s, ModelKind::Tts)),
         Selection{u"thinker-a"_s, std::nullopt, u"speaker-a"_s}},
        {"an empty catalog resolves to an empty selection, not to none", {},
         Selection{u"thinker-a"_s, u"listener-a"_s, u"speaker-a"_s}, StackRecommendation{}, Selection{}},
        {"ids are compared exactly", kFullCatalog,
         Selection{u"Thinker-B"_s, u"listener-b "_s, u"speaker-b"_s}, kRecommendA,
         Selection{u"thinker-a"_s, u"listener-a"_s, u"speaker-b"_s}},
        // The catalog answers with the first pack of an id; its kind decides.
        {"a shared id counts as the kind of its first pack",
         {pack(u"shared"_s, ModelKind::Llm), pack(u"shared"_s, ModelKind::Stt), pack(u"speaker-a"_s, ModelKind::Tts)},
         Selection{u"shared"_s, u"shared"_s, std::nullopt},
         recommend(std::nullopt, pack(u"listener-a"_s, ModelKind::Stt), std::nullopt),
         Selection{u"shared"_s, u"listener-a"_s, std::nullopt}},
    };
    for (const ResolveCase &c : cases) {
        ModelCatalog catalog;
        catalog.packs = c.installed;
        const Selection resolved = Selection::resolve(c.stored, catalog, c.recommendation);
        // A failed EXPECT lets the loop go on, so one run reports all failing rows, told apart by
        // name.
        EXPECT_EQ(resolved, c.expected) << c.name << ": got " << show(resolved) << ", expected " << show(c.expected);
    }
}

// Three different values are used so that two swapped fields can't go unnoticed.
TEST(Selection, EachKindReachesItsOwnField)
{
    Selection s;
    s[ModelKind::Llm] = u"t"_s;
    s[ModelKind::Stt] = u"l"_s;
    s[ModelKind::Tts] = u"s"_s;
    EXPECT_EQ(s, (Selection{u"t"_s, u"l"_s, u"s"_s})) << show(s);

    // Reading through a const reference makes the calls below use the const form of the index
    // operator, not the one that was assigned through.
    const Selection &read = s;
    EXPECT_EQ(read[ModelKind::Llm], u"t"_s);
    EXPECT_EQ(read[ModelKind::Stt], u"l"_s);
    EXPECT_EQ(read[ModelKind::Tts], u"s"_s);
}
