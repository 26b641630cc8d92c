/*
 * Checks how failures of cloud requests are reduced to one kind, which alone decides the log name,
 * the spoken sentence, equality and hash. HTTP statuses, stream error types and thrown exceptions
 * each have their own way in, and what none of them recognises becomes UnexpectedResponse.
 * Exceptions go through mapping(), which takes and returns an exception pointer, so the tests
 * rethrow the result to read its kind. Cancellation is the exception to this: it passes through
 * unchanged, so that callers can still tell it from a failure.
 */
#include "Cloud/AnthropicError.h"
#include "Base/NetworkError.h"
#include "Concurrency/Cancellation.h"
#include "Base/JsonReader.h"

#include <QSet>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kolu;
using namespace Qt::StringLiterals;

using Kind = AnthropicError::Kind;

namespace {

// An exception pointer cannot be inspected directly, so it is rethrown and caught by type. It must
// not be null, since rethrowing a null pointer is undefined; mapping() therefore has to return a
// real error even for null input.
Kind kindOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AnthropicError &e) {
        return e.kind();
    } catch (...) {
        ADD_FAILURE() << "not an AnthropicError: " << describe(std::current_exception()).toStdString();
    }
    // Reached only after the failure above has been recorded. That failure does not stop the test,
    // so a value is still needed, and the test fails even where NoKey was the expected kind.
    return Kind::NoKey;
}

} // namespace

TEST(AnthropicError, EveryKindHasItsLogNameAndSentence)
{
    struct Case {
        Kind kind;
        QString logKind;
        QString spoken;
    };
    // The rows stand in the order of allKinds(), because the loop below compares the two by index.
    // A new kind needs its row at the same position.
    const QList<Case> cases = {
        {Kind::NoKey, u"noKey"_s, u"Please sign in to KOLU first, from the menu bar."_s},
        {Kind::KeyRejected, u"keyRejected"_s,
         u"Your sign-in has ended, so please sign in to KOLU again from the menu bar."_s},
        {Kind::RateLimited, u"rateLimited"_s,
         u"I've had too many cloud questions in a short time, so please try again in a minute."_s},
        {Kind::OutOfCredit, u"outOfCredit"_s,
         u"Cloud answers have reached their limit for now, so please try again later or answer on this Mac."_s},
        {Kind::Overloaded, u"overloaded"_s, u"The cloud is very busy right now, so please try again in a moment."_s},
        {Kind::Unavailable, u"unavailable"_s,
         u"The cloud is having trouble right now, so please try again in a moment."_s},
        {Kind::Offline, u"offline"_s,
         u"I can't reach the internet right now, so please check your connection and try again."_s},
        {Kind::TimedOut, u"timedOut"_s, u"That took too long to come back, so please try again."_s},
        {Kind::Refused, u"refused"_s, u"I can't help with that one, but I'm happy to try something else."_s},
        {Kind::Interrupted, u"interrupted"_s, u"That answer was cut off, so please try again."_s},
        {Kind::UnexpectedResponse, u"unexpectedResponse"_s,
         u"Something went wrong with that answer, so please try again."_s},
    };
    // Stops the test when the sizes differ, since the loop would otherwise read past the end of
    // the shorter list or leave a kind unchecked.
    ASSERT_EQ(AnthropicError::allKinds().size(), cases.size());
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases.at(i);
        SCOPED_TRACE(c.logKind.toStdString());
        const AnthropicError error(c.kind);
        EXPECT_EQ(AnthropicError::allKinds().at(i), c.kind) << "declaration order";
        EXPECT_EQ(error.logKind(), c.logKind);
        EXPECT_EQ(error.spokenMessage(), c.spoken);
        // Reads the sentence through the base type, as code that knows just SpokenFailure would,
        // and must get the same text.
        EXPECT_EQ(static_cast<const SpokenFailure &>(error).spokenMessage(), c.spoken);
    }
    // The longest of the log names, at 18 characters.
    EXPECT_EQ(AnthropicError(Kind::UnexpectedResponse).logKind().size(), 18);
}

TEST(AnthropicError, EqualityAndHashAreThoseOfTheKind)
{
    // Kinds convert to errors implicitly. Status 429 maps to RateLimited, so the second and third
    // entries are equal and the set keeps two of the three, whichever way each was made.
    const QSet<AnthropicError> set{Kind::Refused, AnthropicError::fromStatus(429), Kind::RateLimited};
    EXPECT_EQ(set.size(), 2);
    EXPECT_TRUE(set.contains(Kind::RateLimited));
    EXPECT_NE(AnthropicError(Kind::Offline), AnthropicError(Kind::TimedOut));
}

TEST(AnthropicError, MapsHttpStatus)
{
    struct Case {
        int status;
        Kind kind;
    };
    // 504 and 529 lie in the 5xx range but have kinds of their own, so they must be matched before
    // the range is. The range runs from 500 up to 599, and 600 falls outside it. 402 gets no
    // special treatment, and a negative status is not read as its positive twin: -401 is
    // unexpected, not a rejected key.
    const QList<Case> cases = {
        {401, Kind::KeyRejected}, {403, Kind::KeyRejected},        {408, Kind::TimedOut},
        {504, Kind::TimedOut},    {429, Kind::RateLimited},        {529, Kind::Overloaded},
        {500, Kind::Unavailable}, {502, Kind::Unavailable},        {503, Kind::Unavailable},
        {599, Kind::Unavailable}, {600, Kind::UnexpectedResponse}, {404, Kind::UnexpectedResponse},
        {400, Kind::UnexpectedResponse}, {499, Kind::UnexpectedResponse}, {402, Kind::UnexpectedResponse},
        {0, Kind::UnexpectedResponse},   {-401, Kind::UnexpectedResponse},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AnthropicError::fromStatus(c.status).kind(), c.kind) << c.status;
}

TEST(AnthropicError, MapsStreamErrorTypesExactly)
{
    struct Case {
        QString type;
        Kind kind;
    };
    // The names must match character for character. A capital letter or a space at either end is
    // enough to give UnexpectedResponse, and so does a null string, which must not fail.
    const QList<Case> cases = {
        {u"overloaded_error"_s, Kind::Overloaded},
        {u"rate_limit_error"_s, Kind::RateLimited},
        {u"api_error"_s, Kind::Unavailable},
        {u"authentication_error"_s, Kind::KeyRejected},
        {u"permission_error"_s, Kind::KeyRejected},
        {u"timeout_error"_s, Kind::TimedOut},
        {u"Overloaded_error"_s, Kind::UnexpectedResponse},
        {u"API_ERROR"_s, Kind::UnexpectedResponse},
        {u" api_error"_s, Kind::UnexpectedResponse},
        {u"timeout_error "_s, Kind::UnexpectedResponse},
        {u"unknown"_s, Kind::UnexpectedResponse},
        {u"invalid_request_error"_s, Kind::UnexpectedResponse},
        {QString(), Kind::UnexpectedResponse},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AnthropicError::fromStreamErrorType(c.type).kind(), c.kind) << c.type.toStdString();
}

TEST(AnthropicError, MapsNetworkErrorsByCode)
{
    struct Case {
        QNetworkReply::NetworkError code;
        Kind kind;
    };
    // Timeouts, including the proxy's, are kept apart from failures to connect, because the user
    // hears different advice for each. Codes that stand for an answer from a server, such as
    // InternalServerError, are not sorted by status here and end as UnexpectedResponse, although
    // fromStatus(500) gives Unavailable.
    const QList<Case> cases = {
        {QNetworkReply::TimeoutError, Kind::TimedOut},
        {QNetworkReply::ProxyTimeoutError, Kind::TimedOut},
        {QNetworkReply::ConnectionRefusedError, Kind::Offline},
        {QNetworkReply::RemoteHostClosedError, Kind::Offline},
        {QNetworkReply::HostNotFoundError, Kind::Offline},
        {QNetworkReply::SslHandshakeFailedError, Kind::Offline},
        {QNetworkReply::TemporaryNetworkFailureError, Kind::Offline},
        {QNetworkReply::NetworkSessionFailedError, Kind::Offline},
        {QNetworkReply::BackgroundRequestNotAllowedError, Kind::Offline},
        {QNetworkReply::InsecureRedirectError, Kind::Offline},
        {QNetworkReply::ProxyConnectionRefusedError, Kind::Offline},
        {QNetworkReply::ProxyConnectionClosedError, Kind::Offline},
        {QNetworkReply::ProxyNotFoundError, Kind::Offline},
        // abort() gives OperationCanceledError; our own cancellation is
        // recognised by the stop token before mapping.
        {QNetworkReply::OperationCanceledError, Kind::UnexpectedResponse},
        {QNetworkReply::TooManyRedirectsError, Kind::UnexpectedResponse},
        {QNetworkReply::UnknownNetworkError, Kind::UnexpectedResponse},
        {QNetworkReply::ProxyAuthenticationRequiredError, Kind::UnexpectedResponse},
        {QNetworkReply::ContentNotFoundError, Kind::UnexpectedResponse},
        {QNetworkReply::ProtocolFailure, Kind::UnexpectedResponse},
        {QNetworkReply::InternalServerError, Kind::UnexpectedResponse},
        {QNetworkReply::ServiceUnavailableError, Kind::UnexpectedResponse},
        {QNetworkReply::NoError, Kind::UnexpectedResponse},
    };
    for (const Case &c : cases) {
        // The enum is shown as its number, which identifies the row when a case fails.
        SCOPED_TRACE(int(c.code));
        // The code travels inside a thrown NetworkError, so this checks that mapping() looks into
        // the exception as well as how it sorts the code.
        EXPECT_EQ(kindOf(AnthropicError::mapping(std::make_exception_ptr(NetworkError(c.code)))), c.kind);
    }
}

TEST(AnthropicError, MappingKeepsCloudErrorsAndCancellationAndCollapsesTheRest)
{
    for (const Kind kind : AnthropicError::allKinds()) {
        const auto once = AnthropicError::mapping(std::make_exception_ptr(AnthropicError(kind)));
        EXPECT_EQ(kindOf(once), kind);
        // Mapping a second time changes nothing, so an error may pass through several layers that
        // each call mapping() without losing its kind.
        EXPECT_EQ(kindOf(AnthropicError::mapping(once)), kind);
    }

    const auto cancellation = std::make_exception_ptr(CancellationError());
    // Exception pointers are equal only when they refer to the same exception object, so a newly
    // made CancellationError would not pass.
    EXPECT_EQ(AnthropicError::mapping(cancellation), cancellation) << "the same object comes back";

    EXPECT_EQ(kindOf(AnthropicError::mapping(std::make_exception_ptr(std::runtime_error("x")))),
              Kind::UnexpectedResponse);
    EXPECT_EQ(kindOf(AnthropicError::mapping(std::make_exception_ptr(JsonDecodeError(u"k"_s, u"bad"_s)))),
              Kind::UnexpectedResponse);
    // C++ can throw values that do not derive from std::exception. Catching std::exception alone
    // would let this int escape from mapping().
    EXPECT_EQ(kindOf(AnthropicError::mapping(std::make_exception_ptr(42))), Kind::UnexpectedResponse);
    // A null pointer must be handled before any rethrow and still give an error that kindOf() can
    // rethrow.
    EXPECT_EQ(kindOf(AnthropicError::mapping(nullptr)), Kind::UnexpectedResponse);
}
