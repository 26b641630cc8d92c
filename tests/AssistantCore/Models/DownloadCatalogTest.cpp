/*
 * Checks the catalog of downloadable model packs, from its JSON text to the address of each file.
 * One sample catalog serves as the base: it is decoded directly, damaged in one place at a time,
 * and written to disk to be loaded again. Strict decoding rejects the whole catalog for one bad
 * entry, whereas loadOrEmpty() replaces an absent file with an empty catalog. The remaining tests
 * cover size totals at the limits of 64 bits and the building of addresses.
 */
#include "Models/DownloadCatalog.h"

#include "Base/JsonReader.h"
#include "PackTestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

// The keys "extra" and "note" are there to show that unknown keys do not disturb decoding. Two
// packs share the id "tiny" but differ in kind and name, so a lookup reveals which one it found.
const QByteArray kCatalog = R"({
  "baseURL": "https://packs.example.invalid/v1/",
  "extra": true,
  "packs": [
    {"id": "tiny", "kind": "stt", "displayName": "Tiny", "note": "ignored",
     "files": [{"path": "manifest.json", "size": 100, "sha256": "aa"},
               {"path": "weights/model.bin", "size": 200, "sha256": "bb"},
               {"path": "vocab.txt", "size": 300, "sha256": "cc"}]},
    {"id": "tiny", "kind": "tts", "displayName": "Second", "files": []}
  ]
})";

DownloadablePack::File file(qint64 size)
{
    return {u"f"_s, size, u"00"_s};
}

} // namespace

TEST(DownloadCatalog, DecodesPacksAndFilesInOrder)
{
    const DownloadCatalog catalog = DownloadCatalog::decode(kCatalog);
    EXPECT_EQ(catalog.baseURL, QUrl(u"https://packs.example.invalid/v1/"_s));
    ASSERT_EQ(catalog.packs.size(), 2);
    const DownloadablePack &tiny = catalog.packs.first();
    EXPECT_EQ(tiny.kind, ModelKind::Stt);
    EXPECT_EQ(tiny.files[1], (DownloadablePack::File{u"weights/model.bin"_s, 200, u"bb"_s}));
    // The three sizes add up to 100 + 200 + 300 = 600.
    EXPECT_EQ(tiny.totalBytes(), 600);
    EXPECT_EQ(catalog.packs[1].totalBytes(), 0);

    EXPECT_EQ(catalog.pack(u"tiny"_s)->displayName, u"Tiny"_s); // listed twice: the first
    EXPECT_FALSE(catalog.pack(u"Tiny"_s));
    // Encoding and decoding again must give an equal catalog, so no decoded field that takes part
    // in the comparison may get lost on the way.
    EXPECT_EQ(DownloadCatalog::decode(catalog.encode()), catalog);
    EXPECT_TRUE(DownloadCatalog::decode(R"({"baseURL":"https://x.invalid/","packs":[]})").packs.isEmpty());
}

TEST(DownloadCatalog, OneBadEntryFailsTheWholeCatalog)
{
    struct Case {
        const char *name;
        QByteArray from;
        QByteArray to;
    };
    // Each case swaps one piece of the valid sample for a bad one, so the exception can be traced
    // to that change alone.
    const QList<Case> cases{
        {"file without sha256", R"(, "sha256": "cc"})", "}"},
        {"kind in capitals", R"("kind": "stt")", R"("kind": "STT")"},
        {"size as text", R"("size": 200)", R"("size": "200")"},
        {"size with a fraction", R"("size": 200)", R"("size": 200.5)"},
        {"baseURL missing", R"("baseURL": "https://packs.example.invalid/v1/",)", ""},
        {"baseURL empty", R"("https://packs.example.invalid/v1/")", R"("")"},
        {"baseURL not an address", R"("https://packs.example.invalid/v1/")", R"("http://[bad")"},
        {"files not an array", R"("files": [])", R"("files": {})"},
        {"not JSON", "{", "["},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray json = kCatalog;
        // If the sample were edited and the text no longer occurred, the replacement would do
        // nothing; this check names that cause directly.
        ASSERT_TRUE(json.contains(c.from));
        // This replaces every occurrence, so the last case turns all opening braces into brackets.
        json.replace(c.from, c.to);
        EXPECT_THROW(DownloadCatalog::decode(json), JsonDecodeError);
    }
}

TEST(DownloadCatalog, LoadReadsAFileOrFallsBackToAnEmptyCatalog)
{
    QTemporaryDir dir;
    writeFile(dir.path() + u"/downloads.json"_s, kCatalog);
    EXPECT_EQ(DownloadCatalog::load(dir.path() + u"/downloads.json"_s), DownloadCatalog::decode(kCatalog));
    EXPECT_THROW((void)DownloadCatalog::load(dir.path() + u"/absent.json"_s), Error);

    const DownloadCatalog fallback = DownloadCatalog::loadOrEmpty(dir.path() + u"/absent.json"_s);
    EXPECT_TRUE(fallback.packs.isEmpty());
    EXPECT_TRUE(fallback.baseURL.isValid());
    // The top-level domain .invalid is reserved and never resolves, so the fallback address is
    // well formed but leads to no host.
    EXPECT_TRUE(fallback.baseURL.host().endsWith(u".invalid"_s));
}

TEST(DownloadCatalog, TotalBytesSaturatesInsteadOfOverflowing)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    EXPECT_EQ((DownloadablePack{u"p"_s, ModelKind::Llm, u"P"_s, {file(max), file(max)}}.totalBytes()), max);
    // A negative size is simply added, so max and -1 give max - 1 without reaching the clamp.
    EXPECT_EQ((DownloadablePack{u"p"_s, ModelKind::Llm, u"P"_s, {file(max), file(-1)}}.totalBytes()), max - 1);
    // The clamp applies to the true sum, whatever the order of the files.
    EXPECT_EQ((DownloadablePack{u"p"_s, ModelKind::Llm, u"P"_s, {file(max), file(max), file(-max)}}.totalBytes()), max);
    // Clamping after each addition would give 0 for max, max, -max, since the first two already
    // stop at max. The true sum is max in both orders.
    EXPECT_EQ((DownloadablePack{u"p"_s, ModelKind::Llm, u"P"_s, {file(-max), file(max), file(max)}}.totalBytes()), max);
}

TEST(DownloadCatalog, FileAddressesIgnoreEmptyPiecesAndEscapeTheRest)
{
    // The base counts as a folder with or without its final slash. Ordinary relative resolution
    // would drop "root" when the slash is missing.
    const QUrl expected(u"https://h.invalid/root/p/a/b.bin"_s);
    for (const QString &base : {u"https://h.invalid/root"_s, u"https://h.invalid/root/"_s})
        for (const QString &path : {u"a/b.bin"_s, u"/a/b.bin"_s, u"a//b.bin"_s, u"a/b.bin/"_s})
            EXPECT_EQ(DownloadCatalog::url(QUrl(base), u"p"_s, path), expected)
                << base.toStdString() << " + " << path.toStdString();

    // Slashes in the path still separate folders, but "#" and "?" must be escaped, or they would
    // begin a fragment or a query. The fully encoded form is compared because the default text
    // form may show escaped characters decoded.
    EXPECT_EQ(DownloadCatalog::url(QUrl(u"https://h.invalid"_s), u"my pack"_s, u"a b/c#d?.bin"_s).toString(QUrl::FullyEncoded),
              u"https://h.invalid/my%20pack/a%20b/c%23d%3F.bin"_s);
}
