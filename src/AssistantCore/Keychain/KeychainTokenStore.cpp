/*
 * Keeps a credential in the desktop's secret service through libsecret, as an item found by
 * service and account. Each operation builds its key from the stored names, makes blocking
 * libsecret calls and collects failures in a GErrorSlot. Reading logs a failure and reports no
 * credential, while saving and removing throw, so a caller learns that the change failed. The
 * small deleters tie GLib objects to unique_ptr, so they are released even when check() throws.
 */
#include "Keychain/KeychainTokenStore.h"

#include "Keychain/LibSecret.h"

#include <QLoggingCategory>
#include <QStringDecoder>

#include <memory>

namespace kolu {
namespace {

Q_LOGGING_CATEGORY(lcKeychain, "kolu.keychain")

// Items are found by service and account.
const SecretSchema *schema()
{
    // The braces zero the unused attribute slots, and the first null name ends the list.
    // SECRET_SCHEMA_NONE makes lookups match the schema name as well, so renaming the schema would
    // hide items already stored.
    static const SecretSchema instance = [] {
        SecretSchema s{};
        s.name = KeychainTokenStore::schemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &instance;
}

class GErrorSlot {
public:
    GErrorSlot() = default;
    // A copy would free the same GError twice.
    GErrorSlot(const GErrorSlot &) = delete;
    GErrorSlot &operator=(const GErrorSlot &) = delete;
    ~GErrorSlot()
    {
        if (m_error)
            g_error_free(m_error);
    }

    // GLib expects a null pointer on entry, so a slot may be reused only after check() has passed.
    GError **out() { return &m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    [[nodiscard]] QString message() const { return m_error ? QString::fromUtf8(m_error->message) : QString(); }

    // Throws when the call failed.
    void check() const
    {
        if (m_error)
            throw TokenStoreError::keychain(m_error->code, message());
    }

private:
    GError *m_error = nullptr;
};

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashUnref {
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
// Drops the reference held on each item as well as the list nodes.
struct ObjectListFree {
    void operator()(GList *list) const { g_list_free_full(list, g_object_unref); }
};

// The item's attributes as libsecret wants them: UTF-8 kept alive here.
struct ItemKey {
    QByteArray service;
    QByteArray account;

    ItemKey(const QString &s, const QString &a) : service(s.toUtf8()), account(a.toUtf8()) {}

    [[nodiscard]] std::unique_ptr<GHashTable, HashUnref> attributes() const
    {
        // The closing nullptr ends the name and value pairs; the names must be those declared in
        // schema().
        return std::unique_ptr<GHashTable, HashUnref>(secret_attributes_build(
            schema(), "service", service.constData(), "account", account.constData(), nullptr));
    }
};

} // namespace

KeychainTokenStore::KeychainTokenStore(QString service, QString account, QString label)
    : m_service(std::move(service))
    , m_account(std::move(account))
    , m_label(std::move(label))
{
}

std::optional<QString> KeychainTokenStore::token() const
{
    const ItemKey key(m_service, m_account);
    GErrorSlot error;
    // The binary lookup hands over raw bytes with their length, which leaves the UTF-8 check to
    // the decoder below.
    std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
        schema(), nullptr, error.out(), "service", key.service.constData(), "account", key.account.constData(),
        nullptr));
    if (error) {
        qCWarning(lcKeychain).noquote() << "could not read the credential of" << m_account << "-" << error.message();
        return std::nullopt;
    }
    if (!value)
        return std::nullopt;

    gsize length = 0;
    const gchar *data = secret_value_get(value.get(), &length);
    // A sequence cut off at the end counts as an error, and a leading byte order mark stays in the
    // text instead of being dropped.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(data, qsizetype(length)));
    if (decoder.hasError()) {
        qCWarning(lcKeychain).noquote() << "the credential of" << m_account << "is not UTF-8 text; ignoring it";
        return std::nullopt;
    }
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

void KeychainTokenStore::save(const QString &token)
{
    // Comes first so that a rejected token throws before the secret service is contacted.
    const QByteArray secret = trimmedOrThrow(token).toUtf8();
    const ItemKey key(m_service, m_account);
    const QByteArray label = m_label.toUtf8();
    GErrorSlot error;

    std::unique_ptr<SecretService, ObjectUnref> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    error.check();
    const auto attributes = key.attributes();
    const std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.constData(), gssize(secret.size()), "text/plain"));

    // SECRET_SEARCH_ALL returns every match instead of one, so duplicates all get the new token.
    // SECRET_SEARCH_UNLOCK is there because the secret of a locked item cannot be changed.
    const std::unique_ptr<GList, ObjectListFree> items(
        secret_service_search_sync(service.get(), schema(), attributes.get(),
                                   SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr,
                                   error.out()));
    error.check();

    if (!items) {
        secret_service_store_sync(service.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  label.constData(), value.get(), nullptr, error.out());
        error.check();
        return;
    }
    // An existing item keeps its label; only its data changes.
    for (GList *node = items.get(); node; node = node->next) {
        // With two matches, a failure on the first throws before the second is touched.
        secret_item_set_secret_sync(SECRET_ITEM(node->data), value.get(), nullptr, error.out());
        error.check();
    }
}

void KeychainTokenStore::remove()
{
    const ItemKey key(m_service, m_account);
    GErrorSlot error;
    // Returns false without an error when there was nothing to remove.
    secret_password_clear_sync(schema(), nullptr, error.out(), "service", key.service.constData(), "account",
                               key.account.constData(), nullptr);
    // The error slot, not the return value, tells a failure from having nothing to remove.
    error.check();
}

} // namespace kolu
