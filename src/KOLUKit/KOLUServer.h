#pragma once

#include "Base/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <variant>

namespace kolu {

// KOLU's backend: its base address and the endpoints under it. A plain value;
// the default is the address fixed in the build (KOLU_BACKEND_URL), tests
// pass a loopback one.
class KOLUServer {
public:
    // The scheme through which the browser hands the sign-in back.
    static inline const QString callbackScheme = QStringLiteral("kolu");

    // The address fixed in the build.
    KOLUServer();
    // `base` is taken as it is; its path (if any) is the prefix of every endpoint.
    explicit KOLUServer(QUrl base);

    [[nodiscard]] static QUrl compiledBase();

    [[nodiscard]] const QUrl &base() const { return m_base; }
    [[nodiscard]] QUrl signInStart() const; // auth/google/start
    [[nodiscard]] QUrl messages() const;    // v1/messages
    [[nodiscard]] QUrl turns() const;       // v1/turns
    [[nodiscard]] QUrl events() const;      // v1/events
    [[nodiscard]] QUrl logout() const;      // v1/logout
    // `base` with `path` appended after exactly one separator.
    [[nodiscard]] QUrl endpoint(const QString &path) const;

    // True when `token` may go into a header: non-empty, visible ASCII only
    // (0x21..0x7E). Anything else could split or forge a header line.
    [[nodiscard]] static bool isSendableToken(const QString &token);
    // "Bearer <token>" for the "authorization" header, or nothing when the
    // token is not sendable; callers then send nothing at all.
    [[nodiscard]] static std::optional<QByteArray> authorization(const QString &token);
    static inline const QByteArray authorizationHeader = QByteArrayLiteral("authorization");

    bool operator==(const KOLUServer &other) const = default;

private:
    QUrl m_base;
};

// The identity a successful sign-in callback delivers.
struct SignedIn {
    QString token; // never empty
    QString email; // never empty
    QString name;  // empty when the callback carried none

    bool operator==(const SignedIn &other) const = default;
};

// Why a sign-in did not complete. message() is the sentence the account
// shows (empty for a cancellation).
class SignInError : public Error {
public:
    enum class Kind { Cancelled, Declined, Failed, Keychain };

    explicit SignInError(Kind kind);
    [[nodiscard]] static SignInError cancelled() { return SignInError(Kind::Cancelled); }
    [[nodiscard]] static SignInError declined() { return SignInError(Kind::Declined); }
    [[nodiscard]] static SignInError failed() { return SignInError(Kind::Failed); }
    [[nodiscard]] static SignInError keychain() { return SignInError(Kind::Keychain); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString message() const { return message(m_kind); }
    [[nodiscard]] static QString message(Kind kind);

    bool operator==(const SignInError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// Reads the URL with which the browser returns from the backend's sign-in.
namespace SignInCallback {

using Result = std::variant<SignedIn, SignInError>;

// Never throws: every malformed callback gives SignInError::failed(). The
// text form is the one to use for a URL as handed over: QUrl folds the
// scheme's case, which must be compared as written.
[[nodiscard]] Result parse(const QString &url);
[[nodiscard]] Result parse(const QUrl &url);

} // namespace SignInCallback

} // namespace kolu
