/*
 * Builds folders of packs in a temporary directory, scans them and compares the resulting catalog
 * with the expected packs and problems. A scan sorts each visible folder into one of two lists:
 * usable packs, ordered by kind, priority and id, or problems, ordered by folder name. Broken
 * content ends up as data in the catalog, and a missing models folder gives an empty one. The last
 * test covers how the default folder is derived from environment variables.
 */
#include "Models/ModelRegistry.h"

#include "PackTestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// Keeps the catalog's order, so one comparison checks both which packs were accepted and how they
// were sorted.
QStringList idsOf(const ModelCatalog &catalog)
{
    QStringList ids;
    for (const ModelPack &p : catalog.packs)
        ids.append(p.id());
    return ids;
}

} // namespace

TEST(ModelRegistry, ReportsEachBrokenFolderOnceInNameOrder)
{
    QTemporaryDir dir;
    const QString models = dir.path();
    // The manifest still names its kind as Llm but holds just the block of the other kind, so the
    // kind decides which settings are required.
    QJsonObject speechOnlyLlm = manifestJson(u"g-llm-speech"_s);
    speechOnlyLlm.remove("llm");
    speechOnlyLlm.insert("speech", QJsonObject{});
    QJsonObject llmOnlyTts = manifestJson(u"h-tts-llm"_s, ModelKind::Tts);
    llmOnlyTts.remove("speech");
    llmOnlyTts.insert("llm", QJsonObject{});
    // This one has the block it needs plus one it does not. The extra block is no fault, and the
    // pack is expected among the good ones.
    QJsonObject bothBlocksTts = manifestJson(u"k-tts-both"_s, ModelKind::Tts);
    bothBlocksTts.insert("llm", QJsonObject{});
    // Takes the object by value, so the caller's manifest stays as it was.
    auto withMemory = [](QJsonObject o, qint64 mb) {
        o.insert("estimatedMemoryMB", mb);
        return o;
    };

    // Written in an order unlike the names', so the result's order comes from the scan.
    writePack(models, u"l-one"_s, withMemory(manifestJson(u"l-one"_s), 1));
    writePack(models, u"k-tts-both"_s, bothBlocksTts);
    writePack(models, u"h-tts-llm"_s, llmOnlyTts);
    writePack(models, u"g-llm-speech"_s, speechOnlyLlm);
    // Both the id and the memory estimate are wrong here. The expected list has just the id
    // mismatch, so the id is judged before the estimate and a folder gives one problem at most.
    writePack(models, u"f-two-faults"_s, withMemory(manifestJson(u"other"_s), 0));
    writePack(models, u"e-negative"_s, withMemory(manifestJson(u"e-negative"_s), -5));
    writePack(models, u"d-zero"_s, withMemory(manifestJson(u"d-zero"_s), 0));
    writePack(models, u"c-Case"_s, manifestJson(u"c-case"_s));
    writeFile(models + u"/b-not-json/manifest.json"_s, "{\"id\":");
    ASSERT_TRUE(QDir().mkpath(models + u"/a-missing"_s));
    // A folder named manifest.json exists but is no regular file, so it counts as a missing
    // manifest, as the pipe below does.
    ASSERT_TRUE(QDir().mkpath(models + u"/i-manifest-is-folder/manifest.json"_s));
    ASSERT_TRUE(QDir().mkpath(models + u"/j-fifo"_s));
    // A pipe in place of the manifest must not block the scan.
    ASSERT_EQ(::mkfifo(QFile::encodeName(models + u"/j-fifo/manifest.json"_s).constData(), 0600), 0);

    const ModelCatalog catalog = ModelRegistry::scan(models);

    // Sorting by folder name would put k before l. The Llm pack comes first because kind outranks
    // name.
    EXPECT_EQ(idsOf(catalog), (QStringList{u"l-one"_s, u"k-tts-both"_s}));
    const QList<PackProblem> expected{
        {u"a-missing"_s, PackProblem::MissingManifest{}},
        {u"b-not-json"_s, PackProblem::InvalidJSON{}}, // text checked below
        {u"c-Case"_s, PackProblem::IdDoesNotMatchFolder{u"c-case"_s}},
        {u"d-zero"_s, PackProblem::InvalidMemoryEstimate{}},
        {u"e-negative"_s, PackProblem::InvalidMemoryEstimate{}},
        {u"f-two-faults"_s, PackProblem::IdDoesNotMatchFolder{u"other"_s}},
        {u"g-llm-speech"_s, PackProblem::MissingSettings{ModelKind::Llm}},
        {u"h-tts-llm"_s, PackProblem::MissingSettings{ModelKind::Tts}},
        {u"i-manifest-is-folder"_s, PackProblem::MissingManifest{}},
        {u"j-fifo"_s, PackProblem::MissingManifest{}},
    };
    // Stops the test on a mismatch, since the loop below indexes both lists with the same number.
    ASSERT_EQ(catalog.problems.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].folder.toStdString());
        const PackProblem &actual = catalog.problems[i];
        EXPECT_EQ(actual.folder, expected[i].folder);
        // The parser's message is not fixed by this test, so it must merely be present. The other
        // reasons are compared with their payload.
        if (const auto *json = std::get_if<PackProblem::InvalidJSON>(&actual.reason))
            EXPECT_FALSE(json->description.isEmpty());
        else
            EXPECT_EQ(actual.reason, expected[i].reason);
    }
    EXPECT_TRUE(std::holds_alternative<PackProblem::InvalidJSON>(catalog.problems[1].reason));
}

TEST(ModelRegistry, OrdersPacksByKindThenPriorityThenId)
{
    QTemporaryDir dir;
    writePack(dir.path(), u"a"_s, manifestJson(u"a"_s, ModelKind::Tts, 0));
    writePack(dir.path(), u"b"_s, manifestJson(u"b"_s, ModelKind::Stt, 5));
    writePack(dir.path(), u"c"_s, manifestJson(u"c"_s, ModelKind::Llm, 1));
    writePack(dir.path(), u"d"_s, manifestJson(u"d"_s, ModelKind::Llm, 10));
    writePack(dir.path(), u"e"_s, manifestJson(u"e"_s, ModelKind::Stt, 10));
    // Has the same kind and priority as c, so the id breaks the tie. The full order is Llm by
    // falling priority (d with 10, then B-upper and c with 1), Stt (e with 10, b with 5), then Tts
    // (a).
    writePack(dir.path(), u"B-upper"_s, manifestJson(u"B-upper"_s, ModelKind::Llm, 1));

    const ModelCatalog catalog = ModelRegistry::scan(dir.path());

    EXPECT_EQ(idsOf(catalog), (QStringList{u"d"_s, u"B-upper"_s, u"c"_s, u"e"_s, u"b"_s, u"a"_s}));
    EXPECT_TRUE(catalog.problems.isEmpty());
    EXPECT_EQ(catalog.packs.first().directory, QDir::cleanPath(dir.path() + u"/d"_s));
    EXPECT_EQ(catalog.packs.first().manifest, ModelManifest::decode(manifestBytes(manifestJson(u"d"_s, ModelKind::Llm, 10))));
}

TEST(ModelRegistry, IgnoresPlainFilesHiddenEntriesAndMissingFolders)
{
    QTemporaryDir dir;
    EXPECT_EQ(ModelRegistry::scan(dir.path() + u"/absent"_s), ModelCatalog{});

    writeFile(dir.path() + u"/notes.txt"_s, "not a pack");
    writePack(dir.path() + u"/.downloads"_s, u"p"_s, manifestJson(u"p"_s));
    // The id matches the folder name, so nothing but the leading dot can keep this pack out of the
    // catalog.
    writePack(dir.path(), u".p-installing-1234"_s, manifestJson(u".p-installing-1234"_s));
    EXPECT_EQ(ModelRegistry::scan(dir.path()), ModelCatalog{});
    // The models folder given as a file is no folder of packs either.
    EXPECT_EQ(ModelRegistry::scan(dir.path() + u"/notes.txt"_s), ModelCatalog{});
}

TEST(ModelRegistry, OneIdInTwoUnicodeFormsIsADuplicate)
{
    QTemporaryDir dir;
    const QString composed = u"caf\u00e9"_s;    // é as one character
    const QString decomposed = u"cafe\u0301"_s; // e + combining acute: sorts first
    writePack(dir.path(), composed, manifestJson(composed));
    // This folder name is spelled differently from the id in its manifest, yet it is no mismatch:
    // the comparison treats both Unicode forms as the same text. The folders are then visited in
    // code point order, where e (U+0065) comes before é (U+00E9), so the decomposed folder is kept
    // and the composed one is reported.
    writePack(dir.path(), decomposed, manifestJson(composed));

    const ModelCatalog catalog = ModelRegistry::scan(dir.path());

    ASSERT_EQ(catalog.packs.size(), 1);
    EXPECT_EQ(catalog.packs.first().directory, QDir::cleanPath(dir.path() + u'/' + decomposed));
    EXPECT_EQ(catalog.problems, (QList<PackProblem>{{composed, PackProblem::DuplicateID{}}}));
}

TEST(ModelRegistry, DefaultDirectoryFollowsXdgDataHome)
{
    struct Case {
        const char *name;
        std::optional<QString> xdgDataHome;
        QString expected;
    };
    // An empty or relative value is treated like an unset one, as the XDG base directory rules
    // demand, and the path then starts from HOME.
    const QList<Case> cases{
        {"set", u"/data/me"_s, u"/data/me/KOLU/Models"_s},
        {"trailing slash", u"/data/me/"_s, u"/data/me/KOLU/Models"_s},
        {"unset", std::nullopt, u"/home/me/.local/share/KOLU/Models"_s},
        {"empty", u""_s, u"/home/me/.local/share/KOLU/Models"_s},
        {"relative is ignored", u"data"_s, u"/home/me/.local/share/KOLU/Models"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh environment for each case keeps the variables of the machine, and of the case
        // before, out of the result.
        QProcessEnvironment env;
        env.insert(u"HOME"_s, u"/home/me"_s);
        if (c.xdgDataHome)
            env.insert(u"XDG_DATA_HOME"_s, *c.xdgDataHome);
        EXPECT_EQ(ModelRegistry::defaultDirectory(u"KOLU"_s, env), c.expected);
    }
}
