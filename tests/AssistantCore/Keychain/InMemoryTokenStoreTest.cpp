/*
 * Checks the token store that keeps its credential in memory. A text given to the constructor
 * comes back unchanged, while save() trims its input and refuses a blank one.
 */
#include "Keychain/InMemoryTokenStore.h"

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

TEST(InMemoryTokenStore, KeepsTheGivenTextUntilTheFirstSave)
{
    InMemoryTokenStore store(u"  padded \n"_s);
    EXPECT_EQ(store.token(), u"  padded \n"_s);
    // An empty text is still a token here; only a store built without a text reports none.
    EXPECT_EQ(InMemoryTokenStore(u""_s).token(), u""_s);
    EXPECT_EQ(InMemoryTokenStore().token(), std::nullopt);

    store.save(u" \tfresh-token\n"_s);
    EXPECT_EQ(store.token(), u"fresh-token"_s);
}

TEST(InMemoryTokenStore, RefusesABlankCredentialAndKeepsTheOldOne)
{
    InMemoryTokenStore store(u"kept"_s);
    // The no-break space U+00A0 counts as white space too, so the third text is blank.
    for (const QString &blank : {u""_s, u"   "_s, u"\n\t\u00A0"_s}) {
        try {
            store.save(blank);
            ADD_FAILURE() << "a blank credential was saved";
        } catch (const TokenStoreError &error) {
            EXPECT_EQ(error, TokenStoreError::emptyToken());
        }
        EXPECT_EQ(store.token(), u"kept"_s);
    }
}

TEST(InMemoryTokenStore, RemoveForgetsAndNeverThrows)
{
    InMemoryTokenStore store(u"gone soon"_s);
    EXPECT_NO_THROW(store.remove());
    EXPECT_EQ(store.token(), std::nullopt);
    EXPECT_NO_THROW(store.remove());
}

} // namespace
