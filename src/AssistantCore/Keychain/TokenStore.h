#pragma once

#include "Base/Error.h"

#include <QString>

#include <optional>

namespace kolu {

// Why a token store refused to save or delete. Carries no sentence for the
// user; callers word it.
class TokenStoreError : public Error {
public:
    enum class Kind {
        Keychain,   // the secret store failed; `status` holds its error code
        EmptyToken, // nothing was left once the credential was trimmed
    };

    [[nodiscard]] static TokenStoreError keychain(int status, const QString &detail = {});
    [[nodiscard]] static TokenStoreError emptyToken();

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] int status() const { return m_status; }

    bool operator==(const TokenStoreError &other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status;
    }

private:
    TokenStoreError(Kind kind, int status, const QString &description);

    Kind m_kind;
    int m_status;
};

// Where one credential lives outside the preferences. Every operation may be
// called from any thread.
class TokenStore {
public:
    virtual ~TokenStore() = default;

    // The stored credential, or nothing. Never throws: every problem reads as
    // a missing credential.
    [[nodiscard]] virtual std::optional<QString> token() const = 0;
    // Stores the credential trimmed of white space at both ends, replacing any
    // earlier one. Throws TokenStoreError (emptyToken before anything is
    // touched when nothing is left).
    virtual void save(const QString &token) = 0;
    // Removes the credential; removing one that is not there succeeds.
    // Throws TokenStoreError.
    virtual void remove() = 0;

protected:
    // The credential as it is stored: trimmed, never empty.
    [[nodiscard]] static QString trimmedOrThrow(const QString &token);
};

} // namespace kolu
