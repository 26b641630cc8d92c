/*
 * Checks how KOLUServer joins endpoint paths to its base and builds the bearer header, which
 * sentences SignInError gives, and how SignInCallback reads the URL that a sign-in returns.
 * Parsing ends in one of two results, a SignedIn with token, e-mail and name, or a SignInError.
 * The tests share no state; they go through tables of inputs with the results expected for them.
 */
#include "KOLUKit/KOLUServer.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <variant>

using namespace kolu;

namespace {

TEST(KOLUServer, EndpointsAreAppendedWithOneSeparator)
{
    struct Case {
        const char *base;
        const char *signIn;
        const char *logout;
    };
    // A base with and without a final slash must lead to the same addresses, with the separator
    // neither doubled nor lost. The last row shows that a port is kept.
    const Case cases[] = {
        {"https://api.example.test", "https://api.example.test/auth/google/start", "https://api.example.test/v1/logout"},
        {"https://api.example.test/", "https://api.example.test/auth/google/start", "https://api.example.test/v1/logout"},
        {"http://127.0.0.1:4711/", "http://127.0.0.1:4711/auth/google/start", "http://127.0.0.1:4711/v1/logout"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        const KOLUServer server{QUrl(QString::fromUtf8(c.base))};
        EXPECT_EQ(server.signInStart().toString(), QString::fromUtf8(c.signIn));
        EXPECT_EQ(server.logout().toString(), QString::fromUtf8(c.logout));
    }
    const KOLUServer server{QUrl(QStringLiteral("https://api.example.test"))};
    EXPECT_EQ(server.messages().toString(), QStringLiteral("https://api.example.test/v1/messages"));
    EXPECT_EQ(server.turns().toString(), QStringLiteral("https://api.example.test/v1/turns"));
    EXPECT_EQ(server.events().toString(), QStringLiteral("https://api.example.test/v1/events"));
}

TEST(KOLUServer, CompiledBaseIsAnAbsoluteHttpsAddressWithoutPath)
{
    // Only the form of the built-in base is checked, not its value. An empty path and "/" are both
    // fine, since the endpoints join to either in the same way.
    const QUrl base = KOLUServer::compiledBase();
    EXPECT_TRUE(base.isValid());
    EXPECT_EQ(base.scheme(), QStringLiteral("https"));
    EXPECT_FALSE(base.host().isEmpty());
    EXPECT_TRUE(base.path().isEmpty() || base.path() == QStringLiteral("/"));
    EXPECT_EQ(KOLUServer().base(), base);
    EXPECT_EQ(KOLUServer().signInStart().path(), QStringLiteral("/auth/google/start"));
}

TEST(KOLUServer, AuthorizationOnlyForVisibleAsciiTokens)
{
    struct Case {
        QString token;
        // With nullopt there is no header at all, rather than a "Bearer " with nothing behind it.
        std::optional<QByteArray> expected;
    };
    // Accepted characters run from ! (0x21) to ~ (0x7E), and "!~" tests both ends. Space, tab,
    // DEL, NUL and the non-ASCII letter fall outside. The row with a carriage return and line feed
    // matters most, as those would end the header line early.
    const Case cases[] = {
        {QStringLiteral("abc.DEF-123_~"), QByteArrayLiteral("Bearer abc.DEF-123_~")},
        {QStringLiteral("!~"), QByteArrayLiteral("Bearer !~")},
        {QString(), std::nullopt},
        {QStringLiteral("two words"), std::nullopt},
        {QStringLiteral("tok\r\nx-forged: 1"), std::nullopt},
        {QStringLiteral("tab\there"), std::nullopt},
        {QStringLiteral("del\x7F"), std::nullopt},
        {QStringLiteral("t\u00F6ken"), std::nullopt},
        {QString(QChar(0)) + QStringLiteral("nul"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.token.toStdString());
        EXPECT_EQ(KOLUServer::authorization(c.token), c.expected);
        // Both functions must agree on each token, so a caller can ask first and then count on
        // getting a header.
        EXPECT_EQ(KOLUServer::isSendableToken(c.token), c.expected.has_value());
    }
}

TEST(SignInError, MessagesAreTheAccountsSentences)
{
    EXPECT_EQ(SignInError::cancelled().message(), QString());
    EXPECT_EQ(SignInError::declined().message(),
              QStringLiteral("Google sign-in was not allowed. Try again and choose Continue."));
    EXPECT_EQ(SignInError::failed().message(),
              QStringLiteral("Sign-in did not finish. Check your internet connection and try again."));
    EXPECT_EQ(SignInError::keychain().message(),
              QStringLiteral("KOLU could not save your sign-in in the keyring. Try again."));
    EXPECT_NE(SignInError::declined(), SignInError::failed());
}

// Gives a failed comparison a readable message. An error is shown by the number of its kind, and
// std::get would throw if the variant held anything but the two types handled here.
std::string describe(const SignInCallback::Result &result)
{
    if (const auto *s = std::get_if<SignedIn>(&result))
        return "SignedIn{" + s->token.toStdString() + ", " + s->email.toStdString() + ", " + s->name.toStdString() + "}";
    return "SignInError(" + std::to_string(static_cast<int>(std::get<SignInError>(result).kind())) + ")";
}

// The table fixes an order of decisions. access_denied gives declined even next to a valid token
// and e-mail, while another error is passed over when both are there. The first token counts even
// when it is empty, so "token=&token=second" fails instead of moving on to the second.
TEST(SignInCallback, ParsesTheReturnedUrl)
{
    const SignInCallback::Result failed = SignInError::failed();
    const SignInCallback::Result declined = SignInError::declined();
    struct Case {
        const char *url;
        SignInCallback::Result expected;
    };
    // Pairs are split at & and then at their first =, so "token=a=b=c" yields a=b=c. A plus means
    // a space, and a real plus arrives as %2B. A lone %C3 is an escape but not valid UTF-8: it
    // leaves the name empty, and as the token it makes the sign-in fail.
    const Case cases[] = {
        // encodings
        {"kolu://auth?token=t1&email=ada%40example.org&name=Ada+Lovelace",
         SignedIn{"t1", "ada@example.org", "Ada Lovelace"}},
        {"kolu:/cb?token=t1&email=a%40b&name=%C3%89mile%20Z", SignedIn{"t1", "a@b", QStringLiteral("\u00C9mile Z")}},
        {"kolu://x?token=a%2Bb%3Dc&email=e", SignedIn{"a+b=c", "e", ""}},
        {"kolu://x?token=a=b=c&email=e", SignedIn{"a=b=c", "e", ""}},
        {"kolu://x?token=t&email=e&name=%C3", SignedIn{"t", "e", ""}},
        {"kolu://x?&&token=t&&email=e&=&=extra&other=1", SignedIn{"t", "e", ""}},
        {"kolu://x?token=t&email=e&name", SignedIn{"t", "e", ""}},
        // missing token or e-mail
        {"kolu://x?email=e", failed},
        {"kolu://x?token=&email=e", failed},
        {"kolu://x?token=t&email=", failed},
        {"kolu://x?token=t&email", failed},
        {"kolu://x?token=t", failed},
        {"kolu://x?token=%C3&email=e", failed},
        {"kolu://x", failed},
        {"kolu://x?", failed},
        // a broken escape is not a URL at all
        {"kolu://x?token=t&email=e&name=%ZZ", failed},
        {"kolu://x?token=t&email=e%4", failed},
        // access denied, other errors
        {"kolu://x?error=access_denied", declined},
        {"kolu://x?token=t&email=e&error=access_denied", declined},
        {"kolu://x?error=server_error&token=t&email=e", SignedIn{"t", "e", ""}},
        {"kolu://x?error=server_error", failed},
        {"kolu://x?error=access%5Fdenied", declined},
        // two tokens: the first wins
        {"kolu://x?token=first&token=second&email=e", SignedIn{"first", "e", ""}},
        {"kolu://x?token=&token=second&email=e", failed},
        // wrong scheme
        {"KOLU://x?token=t&email=e", failed},
        {"Kolu://x?token=t&email=e", failed},
        {"https://x?token=t&email=e", failed},
        {"koluu://x?token=t&email=e", failed},
        {"//x?token=t&email=e", failed},
        {"?token=t&email=e", failed},
        {"", failed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // Passed as text on purpose for these rows: QUrl turns the scheme into lower case, so the
        // KOLU and Kolu rows would no longer differ from kolu.
        const SignInCallback::Result result = SignInCallback::parse(QString::fromUtf8(c.url));
        EXPECT_EQ(result, c.expected) << describe(result);
    }
}

TEST(SignInCallback, ParsesAUrlValueLikeItsText)
{
    // The QUrl overload must decode in the same way, with %40 read as @ and the plus as a space.
    EXPECT_EQ(SignInCallback::parse(QUrl(QStringLiteral("kolu://x?token=t&email=a%40b&name=A+B"))),
              SignInCallback::Result(SignedIn{"t", "a@b", "A B"}));
    EXPECT_EQ(SignInCallback::parse(QUrl(QStringLiteral("https://x?token=t&email=e"))),
              SignInCallback::Result(SignInError::failed()));
}

} // namespace
