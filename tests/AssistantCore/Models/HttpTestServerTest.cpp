/*
 * Exercises the local test server with a real network client, once through a hand-written route
 * and once through a served file. Client signals and an event loop drive each exchange until the
 * reply finishes. Then the tests compare what the client received and, for the route, also what
 * the server recorded.
 */
#include "HttpTestServer.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <memory>

using namespace kolu::testing;
using namespace Qt::StringLiterals;

// A handler can hold its responder and write the next piece whenever the test
// decides: here, each time the client has received the previous one.
TEST(HttpTestServer, StreamsPiecesOnDemandAndRecordsTheRequest)
{
    HttpTestServer server;
    ASSERT_TRUE(server.isListening());
    std::shared_ptr<HttpResponder> stream;
    server.route("/events", [&](const HttpRequest &, std::shared_ptr<HttpResponder> r) {
        r->writeHead(200, {{"Content-Type", "text/event-stream"}});
        r->write("data: 1\n\n");
        // Keeping the responder beyond the handler lets the client callback below write to the
        // same response later.
        stream = std::move(r);
    });
    QNetworkAccessManager session;
    // Without this, a proxy configured on the machine could take the request instead of the local
    // server.
    session.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(server.url(u"/events?since=4"_s));
    request.setRawHeader("X-Test", "yes");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(session.post(request, QByteArray(R"({"q":1})")));

    QByteArray received;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] {
        // One piece may arrive split over several signals, so the text is gathered and compared as
        // a whole. After half a piece neither branch runs, and the next signal completes it.
        received += reply->readAll();
        if (received == "data: 1\n\n")
            stream->write("data: 2\n\n");
        else if (received.endsWith("data: 2\n\n"))
            stream->end();
    });
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();

    EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(received, "data: 1\n\ndata: 2\n\n");
    EXPECT_FALSE(stream->isOpen());
    ASSERT_EQ(server.requests().size(), 1);
    const HttpRequest &seen = server.requests().first();
    EXPECT_EQ(seen.method, "POST");
    // The target keeps the query as sent, while the path, which routes are matched by, drops it.
    EXPECT_EQ(seen.target, "/events?since=4");
    EXPECT_EQ(seen.path, "/events");
    EXPECT_EQ(seen.header("x-test"), "yes");
    EXPECT_EQ(seen.body, R"({"q":1})");
}

TEST(HttpTestServer, ServesRangesAndAnswersUnknownPathsWith404)
{
    HttpTestServer server;
    server.serveFile("/f.bin", "0123456789");
    QNetworkAccessManager session;
    session.setProxy(QNetworkProxy::NoProxy);
    struct Case {
        const char *path;
        QByteArray range;
        int status;
        QByteArray body;
    };
    // Offsets count from 0 and both ends are included: of ten bytes, 4- gives the last six and 2-3
    // gives two. 10- starts just past the last byte, 9, so nothing can be served and the answer is
    // 416.
    const QList<Case> cases{
        {"/f.bin", {}, 200, "0123456789"},
        {"/f.bin", "bytes=4-", 206, "456789"},
        {"/f.bin", "bytes=2-3", 206, "23"},
        {"/f.bin", "bytes=10-", 416, {}},
        {"/other", {}, 404, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.range.isEmpty() ? std::string(c.path) : c.range.toStdString());
        QNetworkRequest request(server.url(QString::fromLatin1(c.path)));
        if (!c.range.isEmpty())
            request.setRawHeader("Range", c.range);
        std::unique_ptr<QNetworkReply> reply(session.get(request));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), c.status);
        EXPECT_EQ(reply->readAll(), c.body);
        }
}
