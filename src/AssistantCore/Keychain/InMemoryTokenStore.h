#pragma once

#include "Keychain/TokenStore.h"

#include <mutex>

namespace kolu {

// A credential kept in memory only, for tests and for callers that must not
// touch the desktop's secret store.
class InMemoryTokenStore final : public TokenStore {
public:
    // `stored` is kept exactly as given until the first save.
    explicit InMemoryTokenStore(std::optional<QString> stored = std::nullopt);

    [[nodiscard]] std::optional<QString> token() const override;
    void save(const QString &token) override;
    void remove() override; // never throws

private:
    mutable std::mutex m_mutex;
    std::optional<QString> m_stored;
};

} // namespace kolu
