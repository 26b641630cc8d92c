/*
 * Drives a ReportSender against a local HTTP server and checks what arrives there and what becomes
 * of the reply object. The fixture ties together one network session, a token that tests may
 * change and a sender that asks for the token through a callback. Sending is asynchronous, so a
 * test waits for a request count, for a reply to disappear or for the sign-out to finish before it
 * looks at the recorded requests. Sign-out uses static functions that are handed the session,
 * address and token, so it bypasses the fixture's sender and its callback.
 */
#include "KOLUKit/ReportSender.h"

#include "HttpTestServer.h"
#include "Pipeline/Turn.h"
#include "TestAsync.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <memory>

using namespace kolu;
using namespace kolu::testing;
using namespace Qt::StringLiterals;

namespace {

class ReportSenderTest : public ::testing::Test {
protected:
    // The order of these members matters: the sender's initialiser takes the server's address and
    // the session's pointer, so both must be declared above it. Destruction runs the other way,
    // with the sender going first and the server last.
    HttpTestServer server;
    std::unique_ptr<QNetworkAccessManager> session = std::make_unique<QNetworkAccessManager>();
    std::optional<QString> token = u"session-1"_s;
    int tokenReads = 0;
    // The callback returns the member as it stands at the call, so a test switches tokens by plain
    // assignment.
    ReportSender sender{session.get(), PilotReport{server.url(u"api/"_s), u"2.0.1"_s, u"6.1.0"_s}, [this] {
                            ++tokenReads;
                            return token;
                        }};

    void SetUp() override
    {
        // A fatal failure in SetUp keeps gtest from running the test body.
        ASSERT_TRUE(server.isListening());
        // A proxy configured for the application or the machine could otherwise take requests
        // meant for the local server.
        session->setProxy(QNetworkProxy::NoProxy);
        const auto answer = [](const kolu::testing::HttpRequest &, std::shared_ptr<HttpResponder> responder) {
            responder->respond(204, {});
        };
        // Tests that need another answer route the same path again and rely on the later handler
        // winning.
        for (const QByteArray path : {"/api/v1/turns", "/api/v1/events", "/api/v1/logout"})
            server.route(path, answer);
    }

    // Waits for at least this many, so a surplus request may still be on its way; tests that need
    // an exact number compare the size themselves.
    bool receivedCount(qsizetype count) { return spinUntil([&] { return server.requests().size() >= count; }); }

    // Malformed JSON gives an empty object, so it shows up as missing fields in the comparisons.
    static QJsonObject bodyOf(const kolu::testing::HttpRequest &request)
    {
        return QJsonDocument::fromJson(request.body).object();
    }
};

} // namespace

TEST_F(ReportSenderTest, TurnReachesTheBackendWithItsHeadersAndBody)
{
    const Turn turn(u"What is a lathe?"_s, u"A tool."_s, Turn::Done{}, u"pen red"_s);
    const QUuid conversation = QUuid::createUuid();

    QNetworkReply *reply = sender.turn(turn, conversation, AnswerMode::Local);

    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->request().transferTimeout(), 20'000);
    ASSERT_TRUE(receivedCount(1));
    const kolu::testing::HttpRequest &sent = server.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/api/v1/turns");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.header("authorization"), "Bearer session-1");
    // The header lookup gives an optional, so this demands that the cookie is absent, not merely
    // empty.
    EXPECT_FALSE(sent.header("cookie"));
    const QJsonObject body = bodyOf(sent);
    // QUuid writes lower case, while the backend is sent upper case without braces, so the
    // expected text is converted here.
    EXPECT_EQ(body[u"id"_s], turn.id().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(body[u"conversation_id"_s], conversation.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(body[u"question"_s], u"What is a lathe?"_s);
    EXPECT_EQ(body[u"answer"_s], u"A tool."_s);
    // The turn was built with "pen red", but the field is compared with a plain true, so sending
    // that text here would fail.
    EXPECT_EQ(body[u"drawing"_s], true);
    EXPECT_EQ(body[u"mode"_s], u"local"_s);
    EXPECT_EQ(body[u"app_version"_s], u"2.0.1"_s);
    // The 6.1.0 given to PilotReport belongs to events, as the next test shows, and must stay out
    // of turns.
    EXPECT_FALSE(body.contains(u"os_version"_s));
}

TEST_F(ReportSenderTest, ProblemIsAnErrorEventWithWhere)
{
    ASSERT_NE(sender.problem(u"download voice-en"_s, u"The download did not finish."_s), nullptr);

    ASSERT_TRUE(receivedCount(1));
    const kolu::testing::HttpRequest &sent = server.requests()[0];
    EXPECT_EQ(sent.path, "/api/v1/events");
    EXPECT_EQ(sent.header("authorization"), "Bearer session-1");
    // Comparing whole objects also catches a field too many. The first argument of problem ends up
    // as detail.where, the second as message.
    EXPECT_EQ(bodyOf(sent), (QJsonObject{{u"kind"_s, u"error"_s},
                                         {u"message"_s, u"The download did not finish."_s},
                                         {u"detail"_s, QJsonObject{{u"where"_s, u"download voice-en"_s}}},
                                         {u"app_version"_s, u"2.0.1"_s},
                                         {u"os_version"_s, u"6.1.0"_s}}));
}

// The second send starts without waiting for the first, so a token change in between must not
// reach back into the request already built.
TEST_F(ReportSenderTest, EachReportReadsTheTokenWhenItIsBuilt)
{
    sender.event(u"launch"_s, {}, {{u"phase"_s, u"ready"_s}});
    token = u"session-2"_s;
    sender.event(u"launch"_s, {}, {{u"phase"_s, u"ready"_s}});

    ASSERT_TRUE(receivedCount(2));
    EXPECT_EQ(tokenReads, 2);
    QList<QByteArray> seen;
    for (const kolu::testing::HttpRequest &request : server.requests())
        seen.append(request.header("authorization").value_or(QByteArray()));
    // The two posts may use separate connections and arrive in either order, hence the sort.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (QList<QByteArray>{"Bearer session-1", "Bearer session-2"}));
}

TEST_F(ReportSenderTest, NothingIsSentWithoutASendableToken)
{
    // The line break in the fourth value would end the Authorization header early and start
    // another one named x. The last value has letters outside ASCII.
    const std::optional<QString> unsendable[] = {std::nullopt, u""_s, u"a b"_s, u"bad\r\nx: y"_s, u"\u00e9t\u00e9"_s};
    const Turn turn(u"q"_s, u"a"_s, Turn::Done{}, std::nullopt);
    for (const std::optional<QString> &t : unsendable) {
        token = t;
        EXPECT_EQ(sender.turn(turn, QUuid::createUuid(), AnswerMode::Cloud), nullptr);
        EXPECT_EQ(sender.problem(u"start"_s, u"m"_s), nullptr);
        // Sign-out takes a plain string, so nullopt is passed as an empty one. The task has to
        // finish although nothing goes out.
        runSync(ReportSender::signOut(session.get(), server.url(u"api/v1/logout"_s), t.value_or(QString())));
    }
    // A marker that is sent, behind anything sent before it.
    token = u"ok"_s;
    sender.problem(u"marker"_s, u"m"_s);
    ASSERT_TRUE(receivedCount(1));
    // Fifteen calls came before the marker, three for each of five tokens. Had one been sent, the
    // count or the first recorded "where" would differ.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(bodyOf(server.requests()[0])[u"detail"_s].toObject()[u"where"_s], u"marker"_s);
}

TEST_F(ReportSenderTest, AnswersAndBrokenConnectionsAreIgnoredAndTheReplyCleansUp)
{
    server.route("/api/v1/events", [](const kolu::testing::HttpRequest &, std::shared_ptr<HttpResponder> responder) {
        responder->respond(500, "{\"error\":\"down\"}");
    });
    // The connection breaks after the headers and half a JSON object, so the reply fails after it
    // has begun.
    server.route("/api/v1/turns", [](const kolu::testing::HttpRequest &, std::shared_ptr<HttpResponder> responder) {
        responder->writeHead(200);
        responder->write("{\"partial\":");
        responder->drop();
    });
    // A QPointer turns null when its object is deleted, which makes the clean-up visible; a raw
    // pointer would dangle.
    QPointer<QNetworkReply> failed = sender.problem(u"start"_s, u"m"_s);
    QPointer<QNetworkReply> dropped = sender.turn(Turn(u"q"_s, u"a"_s, Turn::Done{}, std::nullopt),
                                                  QUuid::createUuid(), AnswerMode::Local);
    // Without this check, a null returned by the send would pass for a deleted reply below.
    ASSERT_TRUE(failed && dropped);

    EXPECT_TRUE(spinUntil([&] { return failed.isNull() && dropped.isNull(); })) << "finished replies are deleted";
    EXPECT_EQ(server.requests().size(), 2) << "nothing is retried";
}

TEST_F(ReportSenderTest, AReportToABackendThatNeverAnswersEndsAtItsTimeout)
{
    server.route("/api/v1/events", [](const kolu::testing::HttpRequest &, std::shared_ptr<HttpResponder>) {});
    // Building the request apart from sending it lets the test read the real limit of 20 seconds
    // and then shorten it.
    std::optional<kolu::HttpRequest> request = sender.report().event(u"launch"_s, {}, {}, token);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->request.transferTimeout(), 20'000);
    request->request.setTransferTimeout(100); // the same request, with a limit a test can wait for

    QPointer<QNetworkReply> reply = ReportSender::send(session.get(), request);

    ASSERT_TRUE(reply);
    EXPECT_TRUE(spinUntil([&] { return reply.isNull(); }));
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ReportSenderTest, SignOutPostsTheTokenWithoutABodyAndReturnsWhateverTheAnswer)
{
    // The sign-out request is built here just to read its limit, 60 seconds against 20 for a
    // report; nothing is sent until signOut runs below.
    const std::optional<kolu::HttpRequest> request =
        ReportSender::signOutRequest(server.url(u"api/v1/logout"_s), u"session-9"_s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->request.transferTimeout(), 60'000);

    server.route("/api/v1/logout", [](const kolu::testing::HttpRequest &, std::shared_ptr<HttpResponder> responder) {
        responder->respond(503, "busy");
    });
    runSync(ReportSender::signOut(session.get(), server.url(u"api/v1/logout"_s), u"session-9"_s));

    ASSERT_EQ(server.requests().size(), 1) << "the sign-out returns only after the backend had its say";
    const kolu::testing::HttpRequest &sent = server.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/api/v1/logout");
    EXPECT_EQ(sent.header("authorization"), "Bearer session-9");
    EXPECT_TRUE(sent.body.isEmpty());
}

// QNetworkAccessManager in Qt 6 follows redirects by default, so this holds only while the
// sender's requests or session say otherwise. Following one would take a signed-in request to
// whatever address the answer names.
TEST_F(ReportSenderTest, RedirectsAreNotFollowedWithTheToken)
{
    const auto redirect = [](const kolu::testing::HttpRequest &, std::shared_ptr<HttpResponder> responder) {
        responder->respond(302, {}, {{"Location", "/elsewhere"}});
    };
    server.route("/api/v1/logout", redirect);
    server.route("/api/v1/events", redirect);
    runSync(ReportSender::signOut(session.get(), server.url(u"api/v1/logout"_s), u"session-9"_s));
    QPointer<QNetworkReply> reply = sender.problem(u"start"_s, u"m"_s);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(spinUntil([&] { return reply.isNull(); }));
    // One sign-out and one event; a followed redirect would add a third.
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(server.requestsFor("/elsewhere").isEmpty());
}

TEST_F(ReportSenderTest, SignOutReturnsWhenTheSessionGoesAwayMidRequest)
{
    server.route("/api/v1/logout", [this](const kolu::testing::HttpRequest &, std::shared_ptr<HttpResponder>) {
        session.reset(); // never answered; the session takes its replies with it
    });
    bool returned = false;
    // The coroutine takes its inputs as parameters because those are copied into its frame, while
    // captures would stay in the lambda object. The QPointer goes null when the handler destroys
    // the session.
    auto signOut = [](QPointer<QNetworkAccessManager> s, QUrl url, bool *done) -> QCoro::Task<> {
        co_await ReportSender::signOut(s, url, u"session-1"_s);
        *done = true;
    };
    // A QCoro task starts at once and runs to its first suspension, so the sign-out is already
    // under way when the wait begins.
    QCoro::Task<> task = signOut(session.get(), server.url(u"api/v1/logout"_s), &returned);

    EXPECT_TRUE(spinUntil([&] { return returned; }));
    // Shows that the handler did run, so the sign-out ended because of the lost session and not
    // before it.
    EXPECT_FALSE(session);
    // Reports after that are dropped, not crashed on.
    EXPECT_EQ(sender.problem(u"late"_s, u"m"_s), nullptr);
}
