/*
 * Runs the keychain token store against a real Secret Service and checks what it leaves there. The
 * fixture first asks whether a usable service exists, then skips or fails the test if there is
 * none. Tests act through short-lived store objects, while two helpers go round the store: one
 * lists the account's items, the other plants raw bytes. A random account name ties all of these
 * together within a test, and the item is removed at the end.
 */
#include "Keychain/KeychainTokenStore.h"
#include "Keychain/LibSecret.h"

#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

using namespace kolu;
using namespace Qt::StringLiterals;

// These tests need a running, unlocked Secret Service. The CTest entry
// "KeychainTokenStore.WithPrivateSecretService" gives them one in a private
// D-Bus session (tests/support/with-secret-service.sh) and sets
// KOLU_REQUIRE_SECRET_SERVICE=1, which turns a missing service into a
// failure. Elsewhere they skip unless a Secret Service already runs unlocked;
// they then write only items of their own made-up accounts and remove them.

namespace {

// Lets unique_ptr drop a GObject reference on every return path; unique_ptr skips the deleter for
// null.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// Frees the list and drops the reference held on each item in it.
struct ListFree {
    void operator()(GList *list) const { g_list_free_full(list, g_object_unref); }
};

// Why no Secret Service can serve the tests, or empty when one can.
QString whyNoSecretService(bool mayStartOne)
{
    GError *error = nullptr;
    // Builds the reason and uses up the pending error. The message is copied before g_error_free,
    // since it belongs to the error. Without an error only the given text is returned.
    const auto fail = [&error](const QString &what) {
        const QString why = what + (error ? u": "_s + QString::fromUtf8(error->message) : QString());
        if (error)
            g_error_free(error);
        return why;
    };
    if (!mayStartOne) {
        // Asked without D-Bus activation, so that no keyring starts for a test.
        std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!bus)
            return fail(u"no D-Bus session"_s);
        // NameHasOwner only asks the bus who is present, so the question itself starts no service.
        // The wait is limited to 2000 milliseconds.
        GVariant *reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
            nullptr, &error);
        if (!reply)
            return fail(u"the D-Bus session does not answer"_s);
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        if (!owned)
            return u"no Secret Service runs"_s;
    }
    // This call may start the service through D-Bus activation, which is why the ownership check
    // above has to come first when starting one is not allowed.
    std::unique_ptr<SecretService, ObjectUnref> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service)
        return fail(u"the Secret Service does not answer"_s);
    // A locked keyring would prompt the user: never from a test.
    std::unique_ptr<SecretCollection, ObjectUnref> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (!collection)
        return fail(u"the Secret Service has no default collection"_s);
    if (secret_collection_get_locked(collection.get()))
        return u"the default collection is locked"_s;
    return {};
}

// The fixture has the same name as the class under test and hides it in this namespace, so the
// real class must be written with kolu:: in front.
class KeychainTokenStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        const bool required = qEnvironmentVariable("KOLU_REQUIRE_SECRET_SERVICE") == u"1"_s;
        // The same flag decides two things: a required service may be started on demand, and its
        // absence is then a failure instead of a skip.
        const QString why = whyNoSecretService(required);
        if (!why.isEmpty()) {
            if (required)
                FAIL() << "KOLU_REQUIRE_SECRET_SERVICE=1 but " << why.toStdString();
            GTEST_SKIP() << why.toStdString();
        }
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp skipped or failed, so there may be no service
        // to talk to. Swallowing the exception keeps the cleanup from turning a skip into a
        // failure.
        try {
            store().remove();
        } catch (...) {
        }
    }

    // Builds a new store for each call, so a token read through a second call has to come from the
    // service and not from a member of the object that saved it.
    [[nodiscard]] kolu::KeychainTokenStore store(const QString &label = u"KOLU: sign-in"_s) const
    {
        return {QString(kolu::KeychainTokenStore::appService), account, label};
    }

    // The items of this test's account, straight from the Secret Service.
    [[nodiscard]] std::unique_ptr<GList, ListFree> items() const
    {
        GError *error = nullptr;
        std::unique_ptr<SecretService, ObjectUnref> service(
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
        if (!service) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return nullptr;
        }
        // The table has no free functions and only borrows its keys and values. The two byte
        // arrays must therefore live until the search has returned.
        GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
        const QByteArray service8 = QString(kolu::KeychainTokenStore::appService).toUtf8();
        const QByteArray account8 = account.toUtf8();
        g_hash_table_insert(attributes, gpointer("service"), gpointer(service8.constData()));
        g_hash_table_insert(attributes, gpointer("account"), gpointer(account8.constData()));
        // SECRET_SEARCH_ALL asks for every match instead of just the first; without it a duplicate
        // item would go unnoticed by the tests that expect a length of one.
        GList *found = secret_service_search_sync(service.get(), nullptr, attributes,
                                                  SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
                                                  nullptr, &error);
        g_hash_table_unref(attributes);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
        // GLib represents an empty list as null, so a null result means no items. A failed search
        // is also recorded as a test failure and cannot pass for an empty result.
        return std::unique_ptr<GList, ListFree>(found);
    }

    // An item of this account with raw data, as another program might leave it.
    void storeRaw(const QByteArray &data) const
    {
        // Zeroing the schema leaves a null name after the two attributes, which marks the end of
        // the attribute list.
        SecretSchema schema{};
        schema.name = kolu::KeychainTokenStore::schemaName;
        schema.flags = SECRET_SCHEMA_NONE;
        schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        SecretValue *value = secret_value_new(data.constData(), data.size(), "application/octet-stream");
        GError *error = nullptr;
        // The attribute pairs are variadic and need the closing nullptr. The temporary from
        // toUtf8() lives until the end of this statement, which is long enough for a synchronous
        // call.
        secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, &error,
                                          "service", kolu::KeychainTokenStore::appService.data(), "account",
                                          account.toUtf8().constData(), nullptr);
        secret_value_unref(value);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }

    // GoogleTest builds a new fixture for each test, so every test gets its own account and finds
    // no items of another.
    const QString account = u"test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

TEST_F(KeychainTokenStore, SavesTheTrimmedTokenAndReadsItBack)
{
    EXPECT_EQ(store().token(), std::nullopt);
    store().save(u"  session-token-1 \n"_s);
    EXPECT_EQ(store().token(), u"session-token-1"_s);
    // Another store of the same service and account reads the same item.
    EXPECT_EQ(store(u"other label"_s).token(), u"session-token-1"_s);
}

TEST_F(KeychainTokenStore, SavingAgainKeepsOneItemWithItsFirstLabel)
{
    store(u"KOLU: sign-in"_s).save(u"first"_s);
    // The second save carries another label, yet must update the existing item: the secret becomes
    // "second" while the label stays as first written.
    store(u"a later label"_s).save(u"second"_s);
    EXPECT_EQ(store().token(), u"second"_s);

    const auto found = items();
    ASSERT_TRUE(found);
    ASSERT_EQ(g_list_length(found.get()), 1u);
    auto *item = SECRET_ITEM(found->data);
    // The label is a newly allocated copy owned by the caller, hence the g_free below.
    gchar *label = secret_item_get_label(item);
    EXPECT_STREQ(label, "KOLU: sign-in");
    g_free(label);
}

TEST_F(KeychainTokenStore, DeleteRemovesTheItemAndSucceedsTwice)
{
    store().save(u"to be removed"_s);
    EXPECT_NO_THROW(store().remove());
    EXPECT_EQ(store().token(), std::nullopt);
    EXPECT_FALSE(items());
    EXPECT_NO_THROW(store().remove());
}

TEST_F(KeychainTokenStore, ABlankTokenIsRefusedAndTheItemStays)
{
    store().save(u"kept"_s);
    for (const QString &blank : {u""_s, u"   "_s, u" \n\t"_s}) {
        try {
            store().save(blank);
            ADD_FAILURE() << "a blank token was saved";
        } catch (const TokenStoreError &error) {
            EXPECT_EQ(error, kolu::KeychainTokenStore::Failure::emptyToken());
        }
    }
    EXPECT_EQ(store().token(), u"kept"_s);
    // Counting the items as well shows that the refused saves did not add a blank one beside the
    // kept one.
    EXPECT_EQ(g_list_length(items().get()), 1u);
}

TEST_F(KeychainTokenStore, DataThatIsEmptyOrNotUtf8ReadsAsNoToken)
{
    // In the second value 0xC3 opens a two-byte UTF-8 sequence, but "(" cannot continue it. The
    // bytes 0xFF and 0xFE never occur in UTF-8.
    for (const QByteArray &data : {QByteArray(), QByteArray("tok\xC3" "(en", 6), QByteArray("\xFF\xFE", 2)}) {
        SCOPED_TRACE(data.toHex().toStdString());
        storeRaw(data);
        EXPECT_EQ(store().token(), std::nullopt);
        // A token that reads as absent does not mean that the item is gone, so it is removed
        // before the next data is stored.
        store().remove();
    }
}

} // namespace
