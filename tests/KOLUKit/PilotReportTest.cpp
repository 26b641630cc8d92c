/*
 * Checks how a turn or an event becomes an HTTP request for the backend, without sending anything.
 * The tests build a request, then inspect its URL, headers and JSON body, which bodyOf() parses
 * back so that members are compared by value and not by their place in the text. A request is
 * optional: the token decides whether there is one at all, so most tests pass the same good token
 * and the last one varies it.
 */
#include "KOLUKit/PilotReport.h"

#include "Pipeline/Turn.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kolu;
using namespace Qt::StringLiterals;

namespace {

// The app version comes before the OS version, and the two differ so that a swap would show in an
// event's body.
const PilotReport kReport{QUrl(u"https://backend.example"_s), u"1.4.2"_s, u"6.1.0"_s};
const std::optional<QString> kToken = u"tok.EN-123_~"_s;

// An absent request or broken JSON gives an empty object. A member looked up in it is undefined,
// so the comparison fails with a message and nothing absent is dereferenced.
QJsonObject bodyOf(const std::optional<HttpRequest> &request)
{
    if (!request)
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(request->body, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << request->body.toStdString();
    return document.object();
}

// Comparing the full key list makes an extra member fail as well as a missing one. Expected lists
// have to be written in alphabetical order.
QStringList keysOf(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

Turn doneTurn()
{
    return Turn(u"Why is the sky blue?"_s, u"Light scatters."_s, Turn::Done{}, std::nullopt);
}

} // namespace

TEST(PilotReport, StatusFromTheTurnsOutcome)
{
    // The turn's status decides first: streaming and interrupted ignore the failure text, and a
    // failed status reports its own reason even when the failure text says something else. Only a
    // done turn turns into a failed one through that text, and there its presence counts, not its
    // content, so an empty text still gives "failed: ".
    const struct Case {
        Turn::Status status;
        std::optional<QString> failure;
        QString expected;
    } cases[] = {
        {Turn::Streaming{}, std::nullopt, u"streaming"_s},
        {Turn::Streaming{}, u"odd"_s, u"streaming"_s},
        {Turn::Done{}, std::nullopt, u"done"_s},
        {Turn::Done{}, u"The cloud is busy."_s, u"failed: The cloud is busy."_s},
        {Turn::Done{}, u""_s, u"failed: "_s},
        {Turn::Interrupted{}, std::nullopt, u"interrupted"_s},
        {Turn::Interrupted{}, u"The cloud is busy."_s, u"interrupted"_s},
        {Turn::Failed{u"socket closed"_s}, std::nullopt, u"failed: socket closed"_s},
        {Turn::Failed{u"socket closed"_s}, u"other text"_s, u"failed: socket closed"_s},
    };
    for (const Case &c : cases) {
        Turn turn(u"q"_s, u"a"_s, c.status, std::nullopt);
        turn.failure = c.failure;
        EXPECT_EQ(PilotReport::status(turn), c.expected) << c.expected.toStdString();
        // The body carries the same text.
        EXPECT_EQ(bodyOf(kReport.turn(turn, QUuid::createUuid(), AnswerMode::Local, kToken))[u"status"_s].toString(),
                  c.expected);
    }
}

TEST(PilotReport, TurnBodyHasExactlyItsEightMembers)
{
    Turn turn = doneTurn();
    const QUuid conversation = QUuid::createUuid();

    const std::optional<HttpRequest> request = kReport.turn(turn, conversation, AnswerMode::Cloud, kToken);
    ASSERT_TRUE(request);
    const QJsonObject body = bodyOf(request);

    EXPECT_EQ(keysOf(body), (QStringList{u"answer"_s, u"app_version"_s, u"conversation_id"_s, u"drawing"_s, u"id"_s,
                                         u"mode"_s, u"question"_s, u"status"_s}));
    const QString id = body[u"id"_s].toString();
    // QUuid writes lower case inside braces by default, so both ids need the braces dropped and
    // the letters raised to match the form in the body.
    EXPECT_EQ(id, turn.id().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(id, id.toUpper());
    EXPECT_FALSE(id.startsWith(u'{'));
    EXPECT_EQ(body[u"conversation_id"_s].toString(), conversation.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(body[u"question"_s], u"Why is the sky blue?"_s);
    EXPECT_EQ(body[u"answer"_s], u"Light scatters."_s);
    EXPECT_EQ(body[u"status"_s], u"done"_s);
    EXPECT_EQ(body[u"drawing"_s], false);
    EXPECT_EQ(body[u"mode"_s], u"cloud"_s);
    EXPECT_EQ(body[u"app_version"_s], u"1.4.2"_s);
    // Compact JSON puts no line breaks between members, and one inside a text is escaped, so a raw
    // newline byte could only come from indented output.
    EXPECT_FALSE(request->body.contains('\n')) << "the body is compact";

    EXPECT_EQ(bodyOf(kReport.turn(turn, conversation, AnswerMode::Local, kToken))[u"mode"_s], u"local"_s);
    turn.visualScript = QString(); // present, even empty, means a drawing
    EXPECT_EQ(bodyOf(kReport.turn(turn, conversation, AnswerMode::Local, kToken))[u"drawing"_s], true);
}

TEST(PilotReport, EventBodyCarriesTheDetailMapAndBothVersions)
{
    const std::optional<HttpRequest> request =
        kReport.event(u"error"_s, u"It broke"_s, {{u"where"_s, u"download voice-en"_s}}, kToken);
    const QJsonObject body = bodyOf(request);

    EXPECT_EQ(keysOf(body), (QStringList{u"app_version"_s, u"detail"_s, u"kind"_s, u"message"_s, u"os_version"_s}));
    EXPECT_EQ(body[u"kind"_s], u"error"_s);
    EXPECT_EQ(body[u"message"_s], u"It broke"_s);
    EXPECT_EQ(body[u"detail"_s].toObject(), (QJsonObject{{u"where"_s, u"download voice-en"_s}}));
    EXPECT_EQ(body[u"app_version"_s], u"1.4.2"_s);
    EXPECT_EQ(body[u"os_version"_s], u"6.1.0"_s);

    // A launch has no message, yet the member stays in the body as an empty text. Detail values
    // are text as well: the memory figure is sent as "32", not as a number, and the empty answers
    // entry is kept.
    const QJsonObject launch = bodyOf(kReport.event(
        u"launch"_s, {}, {{u"chip"_s, u"Ryzen"_s}, {u"memory_gb"_s, u"32"_s}, {u"answers"_s, u""_s}, {u"phase"_s, u"ready"_s}},
        kToken));
    EXPECT_EQ(launch[u"message"_s], u""_s);
    EXPECT_EQ(launch[u"detail"_s].toObject(),
              (QJsonObject{{u"chip"_s, u"Ryzen"_s}, {u"memory_gb"_s, u"32"_s}, {u"answers"_s, u""_s}, {u"phase"_s, u"ready"_s}}));
    EXPECT_EQ(bodyOf(kReport.event(u"launch"_s, {}, {}, kToken))[u"detail"_s].toObject(), QJsonObject());
}

TEST(PilotReport, RequestsArePostsWithJsonATimeoutAndTheBearerToken)
{
    const std::optional<HttpRequest> requests[] = {
        kReport.turn(doneTurn(), QUuid::createUuid(), AnswerMode::Local, kToken),
        kReport.event(u"error"_s, u"m"_s, {}, kToken),
    };
    for (const std::optional<HttpRequest> &request : requests) {
        ASSERT_TRUE(request);
        EXPECT_EQ(request->method, "POST");
        // Qt counts this timeout in milliseconds, so the limit is 20 seconds.
        EXPECT_EQ(request->request.transferTimeout(), 20'000);
        EXPECT_EQ(request->request.rawHeader("content-type"), "application/json");
        EXPECT_EQ(request->request.rawHeader("authorization"), "Bearer tok.EN-123_~");
    }
}

TEST(PilotReport, UrlsAppendTheEndpointWithOneSeparator)
{
    // A base may carry its own path and may or may not end in a slash. Plain relative resolution
    // would not do: v1/turns resolved against a base ending in /api replaces api, while the result
    // here has to end in /api/v1/turns.
    const struct Case {
        QString base;
        QString turns;
        QString events;
    } cases[] = {
        {u"https://backend.example"_s, u"https://backend.example/v1/turns"_s, u"https://backend.example/v1/events"_s},
        {u"https://backend.example/"_s, u"https://backend.example/v1/turns"_s, u"https://backend.example/v1/events"_s},
        {u"http://127.0.0.1:8080/api"_s, u"http://127.0.0.1:8080/api/v1/turns"_s, u"http://127.0.0.1:8080/api/v1/events"_s},
        {u"http://127.0.0.1:8080/api/"_s, u"http://127.0.0.1:8080/api/v1/turns"_s, u"http://127.0.0.1:8080/api/v1/events"_s},
    };
    for (const Case &c : cases) {
        const PilotReport report{QUrl(c.base), u"1"_s, u"2"_s};
        const auto turn = report.turn(doneTurn(), QUuid::createUuid(), AnswerMode::Local, kToken);
        const auto event = report.event(u"launch"_s, {}, {}, kToken);
        ASSERT_TRUE(turn && event) << c.base.toStdString();
        EXPECT_EQ(turn->request.url().toString(), c.turns);
        EXPECT_EQ(event->request.url().toString(), c.events);
    }
}

TEST(PilotReport, NoRequestWithoutATokenThatMayGoIntoAHeader)
{
    // One way to be unusable per entry: absent, empty, a space, a line break that would end the
    // header line and begin another, a tab, a letter outside ASCII, and the delete character. Such
    // a token yields no request at all, not a request without the header.
    const std::optional<QString> tokens[] = {
        std::nullopt, u""_s, u"two words"_s, u"line\r\nX-Forged: 1"_s, u"tab\there"_s, u"t\u00f8ken"_s,
        u"del\x7f"_s,
    };
    for (const std::optional<QString> &token : tokens) {
        const std::string shown = token ? token->toStdString() : "(absent)";
        EXPECT_FALSE(kReport.turn(doneTurn(), QUuid::createUuid(), AnswerMode::Local, token)) << shown;
        EXPECT_FALSE(kReport.event(u"error"_s, u"m"_s, {{u"where"_s, u"x"_s}}, token)) << shown;
    }
    // Any visible ASCII goes through unchanged.
    const QString visible = u"!\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~"_s;
    EXPECT_EQ(kReport.event(u"launch"_s, {}, {}, visible)->request.rawHeader("authorization"),
              "Bearer " + visible.toLatin1());
}
