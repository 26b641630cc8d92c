#pragma once

#include "Keychain/TokenStore.h"

#include <QString>

namespace kolu {

// A credential kept by the desktop's Secret Service (GNOME Keyring, KWallet)
// as one item found by its `service` and `account` attributes; the label is
// what keyring viewers show and is written only when the item is created.
// There is no fallback: without a Secret Service nothing is stored and
// nothing is read. Holds no state; copies address the same item.
class KeychainTokenStore final : public TokenStore {
public:
    using Failure = TokenStoreError;

    // The application's own items use its id as the service.
    static constexpr QLatin1StringView appService{"app.kolu.KOLU"};
    // The libsecret schema of every item; it keeps them apart from other
    // programs' passwords with the same attribute names.
    static constexpr const char *schemaName = "app.kolu.KOLU.Token";

    KeychainTokenStore(QString service, QString account, QString label);

    [[nodiscard]] const QString &service() const { return m_service; }
    [[nodiscard]] const QString &account() const { return m_account; }
    [[nodiscard]] const QString &label() const { return m_label; }

    // Nothing when there is no item, when its data is empty or not UTF-8, or
    // when the Secret Service cannot be reached. Blocks on D-Bus: call it off
    // the main thread where that matters.
    [[nodiscard]] std::optional<QString> token() const override;
    // Replaces the data of the matching item(s), or creates one with the label
    // in the default collection.
    void save(const QString &token) override;
    void remove() override;

private:
    QString m_service;
    QString m_account;
    QString m_label;
};

} // namespace kolu
