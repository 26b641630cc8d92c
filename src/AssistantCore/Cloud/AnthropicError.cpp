/*
 * Sorts the ways a cloud request can fail into a fixed set of kinds, each with a log name and a
 * spoken sentence. A kind comes from an HTTP status, from the type of an error event inside the
 * stream, or from a caught exception. Both texts sit in one table indexed by the enum's value, so
 * the order of the enum and the order of the rows have to change together.
 */
#include "Cloud/AnthropicError.h"

#include "Base/NetworkError.h"
#include "Concurrency/Cancellation.h"

#include <iterator>

namespace kolu {
namespace {

using Kind = AnthropicError::Kind;

struct Texts {
    const char16_t *logKind;
    const char16_t *sentence;
};

// In declaration order of the kinds.
constexpr Texts texts[] = {
    {u"noKey", u"Please sign in to KOLU first, from the menu bar."},
    {u"keyRejected", u"Your sign-in has ended, so please sign in to KOLU again from the menu bar."},
    {u"rateLimited", u"I've had too many cloud questions in a short time, so please try again in a minute."},
    {u"outOfCredit", u"Cloud answers have reached their limit for now, so please try again later or answer on this Mac."},
    {u"overloaded", u"The cloud is very busy right now, so please try again in a moment."},
    {u"unavailable", u"The cloud is having trouble right now, so please try again in a moment."},
    {u"offline", u"I can't reach the internet right now, so please check your connection and try again."},
    {u"timedOut", u"That took too long to come back, so please try again."},
    {u"refused", u"I can't help with that one, but I'm happy to try something else."},
    {u"interrupted", u"That answer was cut off, so please try again."},
    {u"unexpectedResponse", u"Something went wrong with that answer, so please try again."},
};
// Works because UnexpectedResponse is the last kind: its value is 10, so 11 rows are needed. It
// checks the number of rows only; two swapped rows would still compile and give the wrong texts.
static_assert(std::size(texts) == size_t(Kind::UnexpectedResponse) + 1);

const Texts &textsOf(Kind kind)
{
    return texts[size_t(kind)];
}

// Qt's transfer codes standing in for the platform's URL-loading errors.
// A failed TLS handshake covers every certificate problem: like those, it
// counts as being offline.
Kind kindForNetworkError(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::TimeoutError: // also an expired transfer (idle) time-out
    case QNetworkReply::ProxyTimeoutError:
        return Kind::TimedOut;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
        return Kind::Offline;
    // Takes in every code not listed above, including the UnknownNetworkError that the client
    // throws when it has no session.
    default:
        return Kind::UnexpectedResponse;
    }
}

} // namespace

// The base class is built before m_kind, so the sentence is looked up with the parameter. As the
// description is that sentence, logs that want the short name must use logKind().
AnthropicError::AnthropicError(Kind kind)
    : Error(QString::fromUtf16(textsOf(kind).sentence))
    , m_kind(kind)
{
}

AnthropicError AnthropicError::fromStatus(int status)
{
    if (status == 401 || status == 403)
        return Kind::KeyRejected;
    // 504 here and 529 below also lie in the 500 to 599 range, so they have to be tested before
    // it. Thus 504 gives TimedOut, 503 gives Unavailable, and an unlisted 404 falls through to
    // UnexpectedResponse.
    if (status == 408 || status == 504)
        return Kind::TimedOut;
    if (status == 429)
        return Kind::RateLimited;
    if (status == 529)
        return Kind::Overloaded;
    if (status >= 500 && status <= 599)
        return Kind::Unavailable;
    return Kind::UnexpectedResponse;
}

AnthropicError AnthropicError::fromStreamErrorType(const QString &type)
{
    if (type == u"overloaded_error")
        return Kind::Overloaded;
    if (type == u"rate_limit_error")
        return Kind::RateLimited;
    if (type == u"api_error")
        return Kind::Unavailable;
    if (type == u"authentication_error" || type == u"permission_error")
        return Kind::KeyRejected;
    if (type == u"timeout_error")
        return Kind::TimedOut;
    return Kind::UnexpectedResponse;
}

std::exception_ptr AnthropicError::mapping(const std::exception_ptr &error)
{
    if (!error)
        return std::make_exception_ptr(AnthropicError(Kind::UnexpectedResponse));
    try {
        std::rethrow_exception(error);
    } catch (const AnthropicError &) {
        // Hands back the same pointer, so mapping an error a second time changes nothing.
        return error;
    } catch (const CancellationError &) {
        return error;
    } catch (const NetworkError &e) {
        // Only the kind survives: the network error's own text is dropped, and the new error says
        // the spoken sentence instead.
        return std::make_exception_ptr(AnthropicError(kindForNetworkError(e.code())));
    } catch (...) {
    }
    return std::make_exception_ptr(AnthropicError(Kind::UnexpectedResponse));
}

const QList<AnthropicError::Kind> &AnthropicError::allKinds()
{
    // Written out by hand and not covered by the table's assertion, so a new kind has to be added
    // here too. The list is built on the first call and lives until the program ends, which keeps
    // the returned reference valid.
    static const QList<Kind> kinds{Kind::NoKey,       Kind::KeyRejected, Kind::RateLimited, Kind::OutOfCredit,
                                   Kind::Overloaded,  Kind::Unavailable, Kind::Offline,     Kind::TimedOut,
                                   Kind::Refused,     Kind::Interrupted, Kind::UnexpectedResponse};
    return kinds;
}

QString AnthropicError::logKind() const
{
    return toString(m_kind);
}

QString AnthropicError::spokenMessage() const
{
    return QString::fromUtf16(textsOf(m_kind).sentence);
}

QString toString(AnthropicError::Kind kind)
{
    return QString::fromUtf16(textsOf(kind).logKind);
}

} // namespace kolu
