/*
 * Checks Sha256 against fixed digests and against Qt's own SHA-256. The first two tests feed bytes
 * from memory and cover splitting, repeated reads and reset. The last one hashes a temporary file,
 * whole and in part, and expects an Error when the file can't supply what was asked.
 */
#include "Models/Sha256.h"

#include "Base/Error.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "PackTestFiles.h"

using namespace kolu;
using namespace Qt::StringLiterals;

// Published test vectors: hashing must agree with the standard, fed whole or
// in uneven pieces.
TEST(Sha256, MatchesPublishedVectorsWholeAndInPieces)
{
    struct Case {
        QByteArray input;
        const char *digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.left(20).toStdString());
        Sha256 whole;
        whole.add(c.input);
        EXPECT_EQ(whole.hex(), QLatin1String(c.digest));
        EXPECT_EQ(whole.hex(), QLatin1String(c.digest)) << "a second read gives the same digest";

        Sha256 pieces;
        // The step grows 1, 4, 13, 40, and min() trims the last piece: "abc" goes in as "a" and
        // then "bc". Empty input skips the loop, so hex() is read with nothing added.
        for (qsizetype at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 + 1)
            pieces.add(QByteArrayView(c.input).sliced(at, std::min(step, c.input.size() - at)));
        EXPECT_EQ(pieces.hex(), QLatin1String(c.digest));
    }
}

TEST(Sha256, ResetStartsAFreshDigest)
{
    Sha256 hash;
    hash.add("something else");
    (void)hash.hex();
    hash.reset();
    hash.add("abc");
    EXPECT_EQ(hash.hex(), u"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"_s);
}

TEST(Sha256, FilesHashWholeOrUpToALimit)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"pack.bin"_s);
    QByteArray bytes;
    // The odd 17 bytes keep the size off any round block boundary, so a reader working in blocks
    // ends on a short one.
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i)
        bytes.append(char(i * 7));
    kolu::testing::writeFile(path, bytes);

    EXPECT_EQ(Sha256::ofFile(path), kolu::testing::sha256Hex(bytes));

    Sha256 prefix;
    prefix.addFile(path, 1000);
    EXPECT_EQ(prefix.hex(), kolu::testing::sha256Hex(bytes.left(1000)));

    Sha256 tooLong;
    // A limit one byte past the end must throw, not quietly hash the shorter file.
    EXPECT_THROW(tooLong.addFile(path, bytes.size() + 1), Error);
    EXPECT_THROW(Sha256::ofFile(dir.filePath(u"missing.bin"_s)), Error);
}
