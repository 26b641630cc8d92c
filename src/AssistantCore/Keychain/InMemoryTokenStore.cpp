/*
 * Holds one optional token behind a mutex, so calls from several threads see whole values.
 */
#include "Keychain/InMemoryTokenStore.h"

namespace kolu {

InMemoryTokenStore::InMemoryTokenStore(std::optional<QString> stored)
    : m_stored(std::move(stored))
{
}

std::optional<QString> InMemoryTokenStore::token() const
{
    std::lock_guard lock(m_mutex);
    return m_stored;
}

void InMemoryTokenStore::save(const QString &token)
{
    // Done before locking and assigning, so a rejected token leaves the stored one unchanged.
    QString trimmed = trimmedOrThrow(token);
    std::lock_guard lock(m_mutex);
    m_stored = std::move(trimmed);
}

void InMemoryTokenStore::remove()
{
    std::lock_guard lock(m_mutex);
    m_stored.reset();
}

} // namespace kolu
