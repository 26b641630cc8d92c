/*
 * Pins down how a catalog answers questions about packs already in memory, without touching the
 * disk. Packs built by a small helper go into catalogs by hand, so that order, duplicates and
 * problems are exactly what a test wants. Lookups must respect the order given, and equality must
 * notice a change in order, folder or problem.
 */
#include "Models/ModelCatalog.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// The id doubles as the last part of the folder path, so packs with different ids also differ in
// directory.
ModelPack pack(const QString &id, ModelKind kind, qint64 priority = 0)
{
    return ModelPack(ModelManifest::make(id, kind, id, u"mlx"_s, priority, 8, 100), u"/models/"_s + id);
}

} // namespace

TEST(ModelCatalog, PacksOfAKindKeepCatalogOrder)
{
    const ModelCatalog catalog{{pack(u"l"_s, ModelKind::Llm), pack(u"s10"_s, ModelKind::Stt, 10),
                                pack(u"s5"_s, ModelKind::Stt, 5)},
                               {}};
    const QList<ModelPack> listeners = catalog.packsOf(ModelKind::Stt);
    ASSERT_EQ(listeners.size(), 2);
    EXPECT_EQ(listeners[0].id(), u"s10"_s);
    EXPECT_EQ(listeners[1].id(), u"s5"_s);
    EXPECT_TRUE(catalog.packsOf(ModelKind::Tts).isEmpty());
}

TEST(ModelCatalog, LooksPacksUpByExactId)
{
    // The two packs share an id but differ in kind and priority, so comparing the whole pack below
    // tells which one was found.
    ModelPack first = pack(u"dup"_s, ModelKind::Llm, 3);
    ModelPack second = pack(u"dup"_s, ModelKind::Stt, 1);
    const ModelCatalog catalog{{pack(u"Whisper"_s, ModelKind::Stt), first, second}, {}};
    EXPECT_EQ(catalog.pack(u"Whisper"_s)->id(), u"Whisper"_s);
    EXPECT_FALSE(catalog.pack(u"whisper"_s));
    EXPECT_FALSE(catalog.pack(QString()));
    EXPECT_EQ(catalog.pack(u"dup"_s), first); // a catalog built in code with duplicates gives the earlier
}

TEST(ModelCatalog, EqualityIsOrderAndDirectorySensitive)
{
    const ModelPack a = pack(u"a"_s, ModelKind::Llm);
    const ModelPack b = pack(u"b"_s, ModelKind::Stt);
    const PackProblem problem{u"broken"_s, PackProblem::MissingManifest{}};
    const ModelCatalog catalog{{a, b}, {problem}};

    EXPECT_EQ(catalog, (ModelCatalog{{a, b}, {problem}}));
    EXPECT_NE(catalog, (ModelCatalog{{b, a}, {problem}}));
    EXPECT_NE(catalog, (ModelCatalog{{a, b}, {PackProblem{u"other"_s, PackProblem::MissingManifest{}}}}));
    // A pack made from the manifest alone lacks the directory of the original, and that is enough
    // to make the two unequal.
    EXPECT_NE(a, ModelPack(a.manifest));
    EXPECT_EQ(ModelPack(a.manifest), ModelPack(a.manifest));
}

TEST(ModelCatalog, ProblemReasonsCompareCaseAndPayload)
{
    using R = PackProblem::Reason;
    EXPECT_EQ(R(PackProblem::IdDoesNotMatchFolder{u"A"_s}), R(PackProblem::IdDoesNotMatchFolder{u"A"_s}));
    EXPECT_NE(R(PackProblem::IdDoesNotMatchFolder{u"A"_s}), R(PackProblem::IdDoesNotMatchFolder{u"B"_s}));
    EXPECT_NE(R(PackProblem::MissingSettings{ModelKind::Llm}), R(PackProblem::MissingSettings{ModelKind::Tts}));
    // These reasons carry no data, so the alternative held is all that can tell them apart. Of the
    // nine pairs, just the three on the diagonal may be equal.
    const QList<R> bare{PackProblem::MissingManifest{}, PackProblem::InvalidMemoryEstimate{}, PackProblem::DuplicateID{}};
    for (qsizetype i = 0; i < bare.size(); ++i)
        for (qsizetype j = 0; j < bare.size(); ++j)
            EXPECT_EQ(bare[i] == bare[j], i == j) << i << " vs " << j;
}
