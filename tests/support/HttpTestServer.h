#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests of network clients. Routes
// are callbacks that answer through an HttpResponder, at once or piece by
// piece whenever the test decides; serveFile() answers with a file's bytes,
// honours "Range" with 206, and misbehaves on demand. One request per
// connection. It lives on the test's thread and stops when destroyed.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTcpSocket;

namespace kolu::testing {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One request as received.
struct HttpRequest {
    QByteArray method;
    QByteArray target; // path and query, as sent
    QByteArray path;   // the target without its query
    HttpHeaders headers;
    QByteArray body;

    // The first header of that name, compared case-insensitively.
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
};

// Writes one response. Without a Content-Length header the body is sent with
// chunked transfer encoding, so it can grow for as long as the test wants.
class HttpResponder : public QObject {
    Q_OBJECT
public:
    explicit HttpResponder(QTcpSocket *socket);

    void writeHead(int status, const HttpHeaders &headers = {});
    // Body bytes; sends writeHead(200) first when no head was written.
    void write(const QByteArray &bytes);
    // Ends the body and closes the connection once everything is sent.
    void end();
    // Closes the connection once what was written is sent, mid-body: the
    // client sees the connection end early.
    void drop();
    // Head, whole body with its length, end.
    void respond(int status, const QByteArray &body, HttpHeaders headers = {});

    // The client is connected and the response has not ended.
    [[nodiscard]] bool isOpen() const;
    // Bytes written but not yet handed to the client.
    [[nodiscard]] qint64 pendingBytes() const;

signals:
    // Everything written so far has been handed to the client.
    void drained();
    // The connection is gone: ended, dropped, or the client left.
    void closed();

private:
    void close();

    QPointer<QTcpSocket> m_socket;
    bool m_headSent = false;
    bool m_chunked = false;
    bool m_done = false;
};

// How HttpTestServer::serveFile() misbehaves.
struct HttpFileOptions {
    int status = 0;                  // answer this status with an empty body instead of the file
    bool ignoreRange = false;        // answer 200 with the whole file even to a ranged request
    std::optional<qint64> dropAfter = std::nullopt; // close the connection after this many body bytes
    bool endless = false;            // after the file, send filler bytes until the client leaves
    bool stall = false;              // after the file, send nothing more and stay open until the client leaves
};

class HttpTestServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const HttpRequest &, std::shared_ptr<HttpResponder>)>;

    // Bodies, endless ones included, stop at this size.
    static constexpr qint64 maxBodyBytes = 256 * 1024 * 1024;

    // Listens on 127.0.0.1, on `port` or any free port.
    explicit HttpTestServer(QObject *parent = nullptr, quint16 port = 0);
    ~HttpTestServer() override;

    [[nodiscard]] bool isListening() const;
    [[nodiscard]] QUrl baseUrl() const; // http://127.0.0.1:<port>/
    [[nodiscard]] QUrl url(const QString &path) const;

    // Answers requests whose path equals `path`; replaces an earlier route.
    void route(const QByteArray &path, Handler handler);
    void serveFile(const QByteArray &path, QByteArray content, HttpFileOptions options = {});

    // Every request received so far, in order.
    [[nodiscard]] const QList<HttpRequest> &requests() const { return m_requests; }
    [[nodiscard]] QList<HttpRequest> requestsFor(const QByteArray &path) const;
    void clearRequests() { m_requests.clear(); }

signals:
    void requestReceived(const kolu::testing::HttpRequest &request);

private:
    void accept();
    void readFrom(QTcpSocket *socket);
    void dispatch(QTcpSocket *socket, HttpRequest request);

    QTcpServer m_server;
    QHash<QByteArray, Handler> m_routes;
    QList<HttpRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_pending; // bytes of requests not yet complete
    QHash<QTcpSocket *, std::shared_ptr<HttpResponder>> m_responders;
};

} // namespace kolu::testing
