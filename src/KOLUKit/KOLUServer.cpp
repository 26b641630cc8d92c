/*
 * Builds the backend's endpoint addresses and authorization header, and reads the callback URL
 * that ends a sign-in. Endpoints are joined to the base path so that neither side's slashes
 * matter. The callback parser checks the scheme, splits the still-encoded query into pairs,
 * decodes each one and then yields either an identity or an error value. Text that cannot be
 * decoded becomes empty, which the final check on token and email treats as a failed sign-in.
 */
#include "KOLUKit/KOLUServer.h"

#include "Cloud/CredentialGuard.h"

#include <QHash>
#include <QStringDecoder>

namespace kolu {
namespace {

// Percent-escapes to bytes; nothing when an escape is malformed.
std::optional<QByteArray> percentDecoded(const QByteArray &part)
{
    QByteArray bytes;
    bytes.reserve(part.size());
    for (qsizetype i = 0; i < part.size(); ++i) {
        const char c = part.at(i);
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        // An escape needs two more characters, so "%4" at the end of the input is malformed.
        if (i + 2 >= part.size())
            return std::nullopt;
        // The digits are checked by hand because toInt also accepts a sign: "%+5" would otherwise
        // decode to byte 5.
        const auto isHex = [](char h) {
            return (h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F');
        };
        const QByteArray hex = part.mid(i + 1, 2);
        if (!isHex(hex.at(0)) || !isHex(hex.at(1)))
            return std::nullopt;
        bytes.append(static_cast<char>(hex.toInt(nullptr, 16)));
        // Skips the two digits; the loop's own step moves past the percent sign.
        i += 2;
    }
    return bytes;
}

// "+" is a space, then percent-escapes; text that is not valid UTF-8 is empty.
QString formDecoded(QByteArray part)
{
    // Plus signs must go before the escapes are decoded, so that an escaped plus survives:
    // "a+b%2Bc" becomes "a b+c".
    part.replace('+', ' ');
    const std::optional<QByteArray> bytes = percentDecoded(part);
    if (!bytes)
        return {};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return {};
    return text;
}

} // namespace

KOLUServer::KOLUServer()
    : m_base(compiledBase())
{
}

KOLUServer::KOLUServer(QUrl base)
    : m_base(std::move(base))
{
}

QUrl KOLUServer::endpoint(const QString &path) const
{
    QUrl url = m_base;
    QString prefix = url.path();
    // A base path "/api/" with the path "/v1/turns" gives "/api/v1/turns", and an empty base path
    // gives "/v1/turns".
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    QString tail = path;
    while (tail.startsWith(QLatin1Char('/')))
        tail.remove(0, 1);
    url.setPath(prefix + QLatin1Char('/') + tail);
    return url;
}

QUrl KOLUServer::signInStart() const { return endpoint(QStringLiteral("auth/google/start")); }
QUrl KOLUServer::messages() const { return endpoint(QStringLiteral("v1/messages")); }
QUrl KOLUServer::turns() const { return endpoint(QStringLiteral("v1/turns")); }
QUrl KOLUServer::events() const { return endpoint(QStringLiteral("v1/events")); }
QUrl KOLUServer::logout() const { return endpoint(QStringLiteral("v1/logout")); }

bool KOLUServer::isSendableToken(const QString &token)
{
    return CredentialGuard::isSendable(token);
}

std::optional<QByteArray> KOLUServer::authorization(const QString &token)
{
    if (!isSendableToken(token))
        return std::nullopt;
    // A sendable token is plain ASCII, so the Latin-1 conversion loses nothing.
    return QByteArrayLiteral("Bearer ") + token.toLatin1();
}

// The error's description needs a sentence for a cancellation too, since message() is empty for
// that kind.
SignInError::SignInError(Kind kind)
    : Error(kind == Kind::Cancelled ? QStringLiteral("The sign-in was cancelled.") : message(kind))
    , m_kind(kind)
{
}

QString SignInError::message(Kind kind)
{
    switch (kind) {
    case Kind::Cancelled:
        return {};
    case Kind::Declined:
        return QStringLiteral("Google sign-in was not allowed. Try again and choose Continue.");
    case Kind::Failed:
        return QStringLiteral("Sign-in did not finish. Check your internet connection and try again.");
    case Kind::Keychain:
        break;
    }
    return QStringLiteral("KOLU could not save your sign-in in the keyring. Try again.");
}

namespace SignInCallback {

Result parse(const QString &url)
{
    // The scheme is compared as written: QUrl would fold its case.
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon < 0 || url.left(colon) != KOLUServer::callbackScheme)
        return SignInError::failed();
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || !parsed.hasQuery())
        return SignInError::failed();
    // The query stays encoded until it is split, so an escaped "&" or "=" inside a value does not
    // break it into extra pairs.
    const QByteArray query = parsed.query(QUrl::FullyEncoded).toLatin1();

    QHash<QString, QString> values;
    for (const QByteArray &piece : query.split('&')) {
        if (piece.isEmpty())
            continue;
        const qsizetype equals = piece.indexOf('=');
        QByteArray key = equals < 0 ? piece : piece.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : piece.mid(equals + 1);
        if (key.isEmpty()) {
            // "=rest" gives "rest" as a key; "=" alone gives nothing.
            key = std::exchange(value, QByteArray());
            if (key.isEmpty())
                continue;
        }
        const QString name = formDecoded(key);
        // The first value of a repeated name wins: "token=a&token=b" yields "a".
        if (!values.contains(name))
            values.insert(name, formDecoded(value));
    }

    // A refusal is tested before the token and email, because their absence alone would report it
    // as a general failure.
    if (values.value(QStringLiteral("error")) == QLatin1String("access_denied"))
        return SignInError::declined();
    const QString token = values.value(QStringLiteral("token"));
    const QString email = values.value(QStringLiteral("email"));
    if (token.isEmpty() || email.isEmpty())
        return SignInError::failed();
    return SignedIn{token, email, values.value(QStringLiteral("name"))};
}

Result parse(const QUrl &url)
{
    return parse(url.toString(QUrl::FullyEncoded));
}

} // namespace SignInCallback

} // namespace kolu
