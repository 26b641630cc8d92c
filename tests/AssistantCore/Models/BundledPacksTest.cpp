/*
 * Checks how the model packs shipped with the program are copied into the user's models folder.
 * Each test builds small packs in a temporary folder, runs the install, and then looks at the
 * returned ids, the folder entries and the weights. The weights file carries a text that names its
 * origin, which shows whether a pack was copied or left alone. Versions decide between two valid
 * copies, and a failed copy must leave no staging folder.
 */
#include "Models/BundledPacks.h"

#include "Base/Error.h"
#include "Models/ModelRegistry.h"
#include "PackTestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

class BundledPacksTest : public ::testing::Test {
protected:
    // Must be declared before the two paths, because their initialisers call dir.path() and
    // members are initialised in declaration order.
    QTemporaryDir dir;
    QString builtIn = dir.path() + u"/share/Models"_s;
    QString models = dir.path() + u"/data/KOLU/Models"_s;

    void addBuiltIn(const QString &id, ModelKind kind, qint64 priority = 0, std::optional<qint64> version = {})
    {
        const QString folder = writePack(builtIn, id, manifestJson(id, kind, priority, version));
        // The content names its source, so a copied pack can be told from one that was already
        // installed.
        writeFile(folder + u"/weights/model.bin"_s, "built-in " + id.toUtf8());
    }
    QByteArray installedWeights(const QString &id) const { return readFile(models + u'/' + id + u"/weights/model.bin"_s); }
};

} // namespace

TEST_F(BundledPacksTest, CopiesMissingPacksInCatalogOrderThenNothing)
{
    addBuiltIn(u"speaker"_s, ModelKind::Tts);
    addBuiltIn(u"thinker-b"_s, ModelKind::Llm, 1);
    addBuiltIn(u"thinker-a"_s, ModelKind::Llm, 1);
    addBuiltIn(u"listener"_s, ModelKind::Stt, 9);
    writePack(builtIn, u"broken"_s, manifestJson(u"not-broken"_s)); // fails the scan: never copied

    // Kind comes before priority: "listener" has priority 9 yet follows both thinkers with
    // priority 1. Between the thinkers, equal in kind and priority, the id decides, although
    // "thinker-b" was written first.
    EXPECT_EQ(BundledPacks::install(builtIn, models),
              (QStringList{u"thinker-a"_s, u"thinker-b"_s, u"listener"_s, u"speaker"_s}));
    EXPECT_EQ(installedWeights(u"listener"_s), "built-in listener");
    EXPECT_EQ(allEntries(models), (QStringList{u"listener"_s, u"speaker"_s, u"thinker-a"_s, u"thinker-b"_s}));
    EXPECT_EQ(ModelRegistry::scan(models).packs.size(), 4);

    // All four packs are now installed with equal versions, so a second run has nothing to copy.
    EXPECT_EQ(BundledPacks::install(builtIn, models), QStringList());
}

TEST_F(BundledPacksTest, KeepsAValidInstalledCopyUnlessItIsOlder)
{
    enum class Installed { Missing, NoManifest, IdEdited, Valid };
    struct Case {
        const char *name;
        Installed installed;
        std::optional<qint64> installedVersion;
        std::optional<qint64> builtInVersion;
        bool copied;
    };
    // A missing version ranks like 0: it is older than 1, newer than -1 and equal to another
    // missing one. Versions count only for a valid copy, so version 9 is still replaced by 2 when
    // its manifest is gone or its id was edited.
    const QList<Case> cases{
        {"missing", Installed::Missing, {}, 2, true},
        {"manifest deleted", Installed::NoManifest, 9, 2, true},
        {"id edited", Installed::IdEdited, 9, 2, true},
        {"newer stays", Installed::Valid, 3, 2, false},
        {"same stays", Installed::Valid, 2, 2, false},
        {"older is replaced", Installed::Valid, 1, 2, true},
        {"both unversioned stays", Installed::Valid, {}, {}, false},
        {"unversioned against 1 is replaced", Installed::Valid, {}, 1, true},
        {"1 against unversioned stays", Installed::Valid, 1, {}, false},
        {"-1 against unversioned is replaced", Installed::Valid, -1, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        // Pointing the fixture's paths at a new folder makes its helpers work there, so no case
        // sees the packs of the one before.
        builtIn = caseDir.path() + u"/built-in"_s;
        models = caseDir.path() + u"/models"_s;
        addBuiltIn(u"p"_s, ModelKind::Stt, 0, c.builtInVersion);
        if (c.installed != Installed::Missing) {
            QJsonObject m = manifestJson(u"p"_s, ModelKind::Stt, 0, c.installedVersion);
            // The folder stays "p" while the manifest claims another id, and this mismatch makes
            // the copy invalid.
            if (c.installed == Installed::IdEdited)
                m.insert("id", "edited");
            writePack(models, u"p"_s, m);
            writeFile(models + u"/p/weights/model.bin"_s, "installed");
            if (c.installed == Installed::NoManifest) {
                ASSERT_TRUE(QFile::remove(models + u"/p/manifest.json"_s));
            }
        }

        const QStringList copied = BundledPacks::install(builtIn, models);

        EXPECT_EQ(copied, c.copied ? QStringList{u"p"_s} : QStringList());
        EXPECT_EQ(installedWeights(u"p"_s), c.copied ? QByteArray("built-in p") : QByteArray("installed"));
        EXPECT_EQ(allEntries(models), QStringList{u"p"_s}); // no staging folder left behind
    }
}

TEST_F(BundledPacksTest, MissingBuiltInFolderOnlyCreatesTheModelsFolder)
{
    EXPECT_EQ(BundledPacks::install(dir.path() + u"/absent"_s, models), QStringList());
    EXPECT_TRUE(QFileInfo(models).isDir());
    EXPECT_TRUE(allEntries(models).isEmpty());
}

TEST_F(BundledPacksTest, AFailedCopyStopsAndRemovesItsStagingFolder)
{
    // The second pack holds a file whose path fits below the built-in folder
    // but not below the much longer models folder, so its copy fails midway.
    models = dir.path() + u'/' + QString(200, u'm') + u"/Models"_s;
    builtIn = dir.path() + u"/b"_s;
    // The falling priorities fix the order p1, p2, p3, so one pack is complete before the failure
    // and one is still waiting after it.
    addBuiltIn(u"p1"_s, ModelKind::Llm, 3);
    addBuiltIn(u"p2"_s, ModelKind::Llm, 2);
    addBuiltIn(u"p3"_s, ModelKind::Llm, 1);
    QString deep = builtIn + u"/p2"_s;
    // Each round adds 101 characters, so the loop ends with a path of 3900 to 4000 characters,
    // still below the limit of 4096 on the built-in side.
    while (deep.size() < 3900)
        deep += u'/' + QString(100, u'd');
    writeFile(deep + u"/x"_s, "deep");
    // Rebuilds the path the copy would have while staged. Skipping builtIn.size() + 3 characters
    // cuts off the built-in folder and "/p2". Only the length of the identifier matters here, not
    // its digits.
    const QString stagedCopy = models + u"/.p2-installing-00000000-0000-0000-0000-000000000000"_s
        + deep.mid(builtIn.size() + 3) + u"/x"_s;
    // Guards the premise of the test: with a shorter path the copy could succeed and nothing would
    // be thrown.
    ASSERT_GT(QFile::encodeName(stagedCopy).size(), 4096); // PATH_MAX

    EXPECT_THROW(BundledPacks::install(builtIn, models), Error);

    EXPECT_EQ(installedWeights(u"p1"_s), "built-in p1");
    // The single entry shows three things: p1 survived, the staging folder of p2 is gone, and p3
    // was never started.
    EXPECT_EQ(allEntries(models), QStringList{u"p1"_s});
}
