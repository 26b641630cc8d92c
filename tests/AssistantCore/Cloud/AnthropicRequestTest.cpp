/*
 * Checks how a conversation and a model choice turn into the HTTP request for a streamed answer:
 * headers, timeout, JSON body and the tidying of the message list. Expected bodies are put
 * together from baseBody() plus the keys a case adds through with(), and are compared as JSON
 * objects, so key order plays no part. The choice cases compare body() directly and then again
 * through make(), which ties the serialised bytes to the object. normalized() is tested apart,
 * because body() sends the messages just as it gets them.
 */
#include "Cloud/AnthropicRequest.h"
#include "CloudTestValues.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

using namespace kolu;
using namespace Qt::StringLiterals;
using namespace kolu::testing;

namespace {

using Role = ChatMessage::Role;


// A parse error is recorded with the raw bytes but does not stop the test. The result is then an
// empty object, so the caller's comparison fails as well.
QJsonObject parseObject(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << bytes.constData();
    return document.object();
}

// The prompt travels as an array holding one text block, not as a plain string, because the cache
// marker has to sit on a block.
QJsonArray systemBlock(const QString &text)
{
    return {QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, text}, {u"cache_control"_s, QJsonObject{{u"type"_s, u"ephemeral"_s}}}}};
}

// The body every request has, before the per-choice keys.
QJsonObject baseBody(const QString &model, const QString &effort, const QString &system, const QJsonArray &messages,
                     qint64 maxTokens)
{
    return {{u"model"_s, model},
            {u"stream"_s, true},
            {u"max_tokens"_s, maxTokens},
            {u"system"_s, systemBlock(system)},
            {u"messages"_s, messages},
            {u"output_config"_s, QJsonObject{{u"effort"_s, effort}}},
            {u"fallbacks"_s, u"default"_s}};
}

// Takes the object by value, so the caller's body stays as it was and a call can stand directly
// inside a case table. An existing key is replaced.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    object.insert(key, value);
    return object;
}

std::string show(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

TEST(AnthropicRequest, MakesAStreamedPostWithItsHeaders)
{
    // One user message, a limit of 1024 tokens and an idle time of 60 seconds, which must come out
    // as 60000 ms.
    const ChatMessages messages{{Role::User, u"hi"_s}};
    const HttpRequest http = AnthropicRequest::make(QUrl(u"https://backend.example/v1/messages"_s), u"token-123"_s,
                                                    choiceOf(kHaiku), u"be brief"_s, messages, 1024, 60);

    EXPECT_EQ(http.method, "POST");
    EXPECT_EQ(http.request.url(), QUrl(u"https://backend.example/v1/messages"_s));
    EXPECT_EQ(http.request.transferTimeout(), 60000);

    // Comparing the whole list pins the order of the headers and fails on an extra one as well as
    // on a missing one.
    const QList<QByteArray> names{"x-api-key", "anthropic-version", "anthropic-beta", "content-type", "accept"};
    EXPECT_EQ(http.request.rawHeaderList(), names);
    EXPECT_EQ(http.request.rawHeader("x-api-key"), "token-123");
    EXPECT_EQ(http.request.rawHeader("anthropic-version"), "2026-10-21");
    EXPECT_EQ(http.request.rawHeader("anthropic-beta"), "server-side-fallback-2026-07-01");
    EXPECT_EQ(http.request.rawHeader("content-type"), "application/json");
    EXPECT_EQ(http.request.rawHeader("accept"), "text/event-stream");

    // Manual for both attributes keeps the session's cookie jar out of it: no stored cookie is
    // added to the request and none from the response is saved.
    EXPECT_EQ(http.request.attribute(QNetworkRequest::CookieLoadControlAttribute).toInt(), QNetworkRequest::Manual);
    EXPECT_EQ(http.request.attribute(QNetworkRequest::CookieSaveControlAttribute).toInt(), QNetworkRequest::Manual);

    // The default choice for this model adds neither a speed nor a thinking key, so the base body
    // with effort "low" is the complete expectation.
    const QJsonObject expected = baseBody(kHaiku, u"low"_s, u"be brief"_s,
                                          {QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u"hi"_s}}}, 1024);
    EXPECT_EQ(parseObject(http.body), expected) << http.body.constData();
    // Line breaks inside JSON strings are escaped, so a raw newline byte could only come from
    // indented output.
    EXPECT_FALSE(http.body.contains('\n')) << "compact JSON";
}

// Qt reads a transfer timeout of 0 as no timeout at all, so a tiny positive time must become at
// least 1 ms. 0.0004 s is 0.4 ms and gives 1; 1.0005 s is 1000.5 ms and gives 1001. 1e12 s and
// infinity do not fit into an int and are held at its maximum.
TEST(AnthropicRequest, IdleTimeoutNeverRoundsToNoTimeout)
{
    struct Case {
        double seconds;
        int ms;
    };
    const QList<Case> cases = {
        {60, 60000},
        {0.5, 500},
        {0.0004, 1},
        {1.0005, 1001},
        {1e12, std::numeric_limits<int>::max()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<int>::max()},
    };
    for (const Case &c : cases) {
        const HttpRequest http = AnthropicRequest::make(QUrl(u"https://h/v1/messages"_s), u"k"_s, choiceOf(kOpus),
                                                        {}, {{Role::User, u"q"_s}}, 1, c.seconds);
        EXPECT_EQ(http.request.transferTimeout(), c.ms) << c.seconds;
    }
}

// The two flags of a choice are fast mode and thinking off, in that order. A flag the model or
// effort cannot honour leaves its key out instead of failing. With thinking off, Sonnet at High
// sends "between_tools", at XHigh it sends no thinking key, and Haiku sends "disabled".
TEST(AnthropicRequest, BodyCarriesTheValidatedChoice)
{
    using E = CloudEffort;
    const ChatMessages messages{{Role::User, u"q"_s}};
    // The cases share one conversation, so its wire form is written once and the rows differ in
    // choice and system prompt alone.
    const QJsonArray wire{QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u"q"_s}}};
    struct Case {
        const char *name;
        CloudChoice choice;
        QString system;
        QJsonObject expected;
    };
    const QList<Case> cases = {
        {"fast on a model that supports it", {kOpus, E::Medium, true, false, {}}, u"s"_s,
         with(baseBody(kOpus, u"medium"_s, u"s"_s, wire, 300), u"speed"_s, u"fast"_s)},
        {"fast dropped on a model without it", {kSonnet, E::Low, true, false, {}}, u"s"_s,
         baseBody(kSonnet, u"low"_s, u"s"_s, wire, 300)},
        {"thinking off on sonnet", {kSonnet, E::High, false, true, {}}, u"s"_s,
         with(baseBody(kSonnet, u"high"_s, u"s"_s, wire, 300), u"thinking"_s,
              QJsonObject{{u"type"_s, u"between_tools"_s}})},
        {"thinking off on haiku", {kHaiku, E::Low, true, true, {}}, u"s"_s,
         with(baseBody(kHaiku, u"low"_s, u"s"_s, wire, 300), u"thinking"_s, QJsonObject{{u"type"_s, u"disabled"_s}})},
        {"thinking off above the highest effort that allows it", {kSonnet, E::XHigh, false, true, {}}, u"s"_s,
         baseBody(kSonnet, u"xhigh"_s, u"s"_s, wire, 300)},
        {"thinking off where the model cannot skip it", {kOpus, E::Max, false, true, {}}, u"s"_s,
         baseBody(kOpus, u"max"_s, u"s"_s, wire, 300)},
        {"unknown model goes out as given without flags", {u"claude-x"_s, E::Low, true, true, kHaiku}, u"s"_s,
         baseBody(u"claude-x"_s, u"low"_s, u"s"_s, wire, 300)},
        {"empty system prompt keeps its cached block", {kOpus, E::Low, false, false, {}}, QString(),
         baseBody(kOpus, u"low"_s, QString(), wire, 300)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject body = AnthropicRequest::body(c.choice, c.system, messages, 300);
        EXPECT_EQ(body, c.expected) << show(body);
        // The serialised form reads back to the same object.
        const HttpRequest http = AnthropicRequest::make(QUrl(u"https://h/v1/messages"_s), u"k"_s, c.choice, c.system,
                                                        messages, 300, 60);
        EXPECT_EQ(parseObject(http.body), c.expected);
    }
}

// Trimming and joining belong to normalized(). Here the outer spaces, the leading assistant
// message, two user messages in a row and an empty one must all survive.
TEST(AnthropicRequest, BodySendsMessagesAsGiven)
{
    const ChatMessages messages{{Role::Assistant, u"  earlier "_s},
                                {Role::User, u"line one\n\nline two"_s},
                                {Role::User, QString()}};
    // A null QString goes out as an empty JSON string, not as null.
    const QJsonArray expected{QJsonObject{{u"role"_s, u"assistant"_s}, {u"content"_s, u"  earlier "_s}},
                              QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u"line one\n\nline two"_s}},
                              QJsonObject{{u"role"_s, u"user"_s}, {u"content"_s, u""_s}}};
    const QJsonObject body = AnthropicRequest::body(choiceOf(kOpus), u"s"_s, messages, 10);
    EXPECT_EQ(body.value(u"messages"_s).toArray(), expected);
}

// Blank messages go first, then leading assistant messages, and neighbours of one role are joined
// by an empty line. In "five messages" the opening "x" is dropped, "  y  " is trimmed and joined
// with "z" to "y\n\nz", the empty assistant message vanishes and "w" stays. Blanks must go before
// the joining, or "q1" and "q2" would stay apart in the last case. The wide and no-break spaces of
// "all blank" count as blank too.
TEST(AnthropicRequest, NormalisesConversations)
{
    struct Case {
        const char *name;
        ChatMessages in;
        ChatMessages out;
    };
    const QList<Case> cases = {
        {"empty", {}, {}},
        {"all blank", {{Role::User, u"  "_s}, {Role::Assistant, u"\n\t"_s}, {Role::User, u"\u2003\u00A0"_s}}, {}},
        {"five messages",
         {{Role::Assistant, u"x"_s},
          {Role::User, u"  y  "_s},
          {Role::User, u"z"_s},
          {Role::Assistant, QString()},
          {Role::Assistant, u"w"_s}},
         {{Role::User, u"y\n\nz"_s}, {Role::Assistant, u"w"_s}}},
        {"inner breaks and spaces kept", {{Role::User, u"\n a  b\n\nc \r\n"_s}}, {{Role::User, u"a  b\n\nc"_s}}},
        {"only assistants", {{Role::Assistant, u"a"_s}, {Role::Assistant, u"b"_s}}, {}},
        {"alternating stays",
         {{Role::User, u"q1"_s}, {Role::Assistant, u"a1"_s}, {Role::User, u"q2"_s}},
         {{Role::User, u"q1"_s}, {Role::Assistant, u"a1"_s}, {Role::User, u"q2"_s}}},
        {"neighbours joined across a dropped empty message",
         {{Role::User, u"q1"_s}, {Role::Assistant, u" "_s}, {Role::User, u"q2"_s}, {Role::Assistant, u"a"_s},
          {Role::Assistant, u"b"_s}},
         {{Role::User, u"q1\n\nq2"_s}, {Role::Assistant, u"a\n\nb"_s}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AnthropicRequest::normalized(c.in), c.out);
    }
}
