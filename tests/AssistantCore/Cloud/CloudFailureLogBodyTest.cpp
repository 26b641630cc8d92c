#include "Cloud/CloudFailureLog.h"
#include "HttpTestServer.h"
#include "TestAsync.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

using namespace kolu;
using namespace kolu::testing;
using namespace std::chrono_literals;

namespace {

// The body of a rejected response, as readBody() takes it within a short cap.
TEST(CloudFailureLogBody, ReadsABoundedBodyWithinItsTimeCap)
{
    const QByteArray large(CloudFailureLog::bodyLimit + 5000, 'x');
    struct Case {
        const char *name;
        std::function<void(const std::shared_ptr<HttpResponder> &)> answer;
        QByteArray expected;
        bool stalls = false; // the server holds the connection open
    };
    const QList<Case> cases{
        {"whole body in pieces",
         [](const std::shared_ptr<HttpResponder> &r) {
             r->writeHead(401);
             r->write(R"({"error":)");
             r->write(R"({"type":"authentication_error"}})");
             r->end();
         },
         R"({"error":{"type":"authentication_error"}})"},
        {"no body at all",
         [](const std::shared_ptr<HttpResponder> &r) { r->respond(500, {}); },
         {}},
        {"larger than the cap", [large](const std::shared_ptr<HttpResponder> &r) { r->respond(400, large); },
         large.left(CloudFailureLog::bodyLimit)},
        {"connection lost mid-body",
         [](const std::shared_ptr<HttpResponder> &r) {
             r->writeHead(503, {{"Content-Length", "100"}});
             r->write("partial");
             r->drop();
         },
         "partial"},
        // The server holds the connection open: the time cap wins and nothing
        // is kept, not even what had come.
        {"head but the body never comes", [](const std::shared_ptr<HttpResponder> &r) { r->writeHead(401); }, {},
         true},
        {"body stalls halfway",
         [](const std::shared_ptr<HttpResponder> &r) {
             r->writeHead(429);
             r->write(R"({"error":)");
         },
         {}, true},
    };

    HttpTestServer server;
    QNetworkAccessManager session;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.route("/rejected", [&c](const kolu::testing::HttpRequest &, std::shared_ptr<HttpResponder> r) {
            c.answer(r);
        });
        std::unique_ptr<QNetworkReply> reply(session.get(QNetworkRequest(server.url(QStringLiteral("/rejected")))));
        // The cap is short only where it must win: a body that does come
        // must not race it on a slow machine.
        const auto cap = c.stalls ? 200ms : std::chrono::milliseconds(kHangLimitMs);
        const QByteArray body = runSync(CloudFailureLog::readBody(reply.get(), cap));
        EXPECT_EQ(body.size(), c.expected.size());
        EXPECT_EQ(body, c.expected);
        reply->abort();
    }
}

} // namespace
