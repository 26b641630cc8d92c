/*
 * Answers HTTP/1.1 requests over loopback sockets on Qt's event loop. accept() takes a connection,
 * readFrom() gathers its bytes until head and body are complete, and dispatch() logs the request
 * and hands it to the route's handler with an HttpResponder. m_responders marks a connection as
 * answered and keeps its responder alive until the socket disconnects, so a handler may return and
 * write later. A responder sends its head at most once, then body bytes, then ends or drops the
 * connection; writes after that do nothing.
 */
#include "HttpTestServer.h"

#include <QTcpSocket>

namespace kolu::testing {
namespace {

constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qint64 kFillerChunk = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool hasHeader(const HttpHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// "bytes=N-" or "bytes=N-M"; anything else means no usable range.
std::optional<std::pair<qint64, std::optional<qint64>>> parseRange(const QByteArray &value)
{
    // Suffix ranges and lists are refused too: "bytes=-500" has an empty start, and
    // "bytes=0-1,4-5" splits into three parts. serveFile() then sends the whole file with 200.
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes="))
        return std::nullopt;
    const QList<QByteArray> ends = v.mid(6).split('-');
    if (ends.size() != 2 || ends[0].isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 start = ends[0].toLongLong(&ok);
    if (!ok || start < 0)
        return std::nullopt;
    if (ends[1].isEmpty())
        return std::pair{start, std::optional<qint64>()};
    const qint64 last = ends[1].toLongLong(&ok);
    if (!ok || last < start)
        return std::nullopt;
    return std::pair{start, std::optional<qint64>(last)};
}

// Writes filler each time the client has taken the previous piece, until it
// leaves or the body reaches its cap.
void pumpFiller(const std::shared_ptr<HttpResponder> &responder, qint64 alreadySent)
{
    auto *r = responder.get();
    auto sent = std::make_shared<qint64>(alreadySent);
    const QByteArray filler(kFillerChunk, 'x');
    // The lambda holds a raw pointer because a shared one, stored in the responder's own
    // connection, would keep the responder from being freed. As r is also the context object, the
    // connection ends with it.
    QObject::connect(r, &HttpResponder::drained, r, [r, sent, filler] {
        if (!r->isOpen())
            return;
        // Tested before each write, so the filler can overshoot the cap by less than one 64 KiB
        // piece.
        if (*sent >= HttpTestServer::maxBodyBytes) {
            r->end();
            return;
        }
        r->write(filler);
        *sent += filler.size();
    });
    if (alreadySent == 0) {
        r->write(filler);
        *sent += filler.size();
    }
}

} // namespace

std::optional<QByteArray> HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return std::nullopt;
}

// --- HttpResponder ---

HttpResponder::HttpResponder(QTcpSocket *socket)
    : m_socket(socket)
{
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_socket && m_socket->bytesToWrite() == 0)
            emit drained();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] { close(); });
}

void HttpResponder::close()
{
    const bool wasOpen = m_socket != nullptr;
    m_done = true;
    m_socket = nullptr;
    if (wasOpen)
        emit closed();
}

bool HttpResponder::isOpen() const
{
    return !m_done && m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

qint64 HttpResponder::pendingBytes() const
{
    return m_socket ? m_socket->bytesToWrite() : 0;
}

void HttpResponder::writeHead(int status, const HttpHeaders &headers)
{
    if (m_headSent || !isOpen())
        return;
    m_headSent = true;
    // Without a length the client finds the end of the body through chunk framing, so write() and
    // end() follow this flag.
    m_chunked = !hasHeader(headers, "Content-Length");
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[key, value] : headers)
        head += key + ": " + value + "\r\n";
    if (m_chunked)
        head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n\r\n";
    m_socket->write(head);
}

void HttpResponder::write(const QByteArray &bytes)
{
    if (!isOpen())
        return;
    if (!m_headSent)
        writeHead(200);
    // An empty chunk is the end marker in chunked encoding, so none may be sent here; an empty
    // write still sends the head.
    if (bytes.isEmpty())
        return;
    // Chunk sizes are hexadecimal: 26 bytes go out as "1a", a line end, the bytes and another line
    // end.
    if (m_chunked)
        m_socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
    else
        m_socket->write(bytes);
}

void HttpResponder::end()
{
    if (!isOpen())
        return;
    if (!m_headSent)
        writeHead(200, {{"Content-Length", "0"}});
    if (m_chunked)
        m_socket->write("0\r\n\r\n");
    m_done = true;
    // Qt sends what is still buffered before it closes the connection; abort() would discard it.
    m_socket->disconnectFromHost();
}

void HttpResponder::drop()
{
    if (!isOpen())
        return;
    // Unlike end(), no closing chunk is written, so a chunked body is visibly cut off.
    m_done = true;
    m_socket->disconnectFromHost();
}

void HttpResponder::respond(int status, const QByteArray &body, HttpHeaders headers)
{
    headers.append({"Content-Length", QByteArray::number(body.size())});
    writeHead(status, headers);
    write(body);
    end();
}

// --- HttpTestServer ---

HttpTestServer::HttpTestServer(QObject *parent, quint16 port)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &HttpTestServer::accept);
    // A failed listen() is not reported here; callers see it through isListening(). Port 0 lets
    // the system pick a free one.
    m_server.listen(QHostAddress::LocalHost, port);
}

HttpTestServer::~HttpTestServer()
{
    m_server.close();
    m_responders.clear();
    for (QTcpSocket *socket : findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly)) {
        // Signals are cut first, so abort() does not run the disconnected slots on a server being
        // torn down. A responder the test still holds gets no closed(), but its QPointer becomes
        // null and isOpen() turns false.
        socket->disconnect();
        socket->abort();
        delete socket;
    }
}

bool HttpTestServer::isListening() const
{
    return m_server.isListening();
}

QUrl HttpTestServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()));
}

QUrl HttpTestServer::url(const QString &path) const
{
    return baseUrl().resolved(QUrl(path.startsWith(u'/') ? path.mid(1) : path));
}

// The path is matched byte for byte as sent, without decoding: a space must be registered as
// "/a%20b".
void HttpTestServer::route(const QByteArray &path, Handler handler)
{
    m_routes.insert(path, std::move(handler));
}

void HttpTestServer::serveFile(const QByteArray &path, QByteArray content, HttpFileOptions options)
{
    route(path, [content, options](const HttpRequest &request, std::shared_ptr<HttpResponder> r) {
        if (options.status != 0) {
            r->respond(options.status, {});
            return;
        }
        const qint64 size = content.size();
        qint64 from = 0;
        qint64 length = size;
        int status = 200;
        HttpHeaders headers;
        const auto rangeHeader = request.header("Range");
        // With 10 bytes of content, "bytes=4-99" gives from 4, last min(99, 9) = 9, length 6 and
        // "bytes 4-9/10"; a start of 10 gets 416. ignoreRange skips both outcomes.
        if (const auto range = rangeHeader ? parseRange(*rangeHeader) : std::nullopt; range && !options.ignoreRange) {
            if (range->first >= size) {
                r->respond(416, {}, {{"Content-Range", "bytes */" + QByteArray::number(size)}});
                return;
            }
            from = range->first;
            const qint64 last = std::min(range->second.value_or(size - 1), size - 1);
            length = last - from + 1;
            status = 206;
            headers.append({"Content-Range", "bytes " + QByteArray::number(from) + '-' + QByteArray::number(last)
                                                 + '/' + QByteArray::number(size)});
        }
        const QByteArray body = content.mid(from, length);
        // No Content-Length is set here, so the body is chunked and its end stays open. These
        // options win over dropAfter, and endless wins over stall.
        if (options.endless || options.stall) {
            r->writeHead(status, headers);
            r->write(body);
            if (options.endless)
                pumpFiller(r, body.size());
            return;
        }
        headers.append({"Content-Length", QByteArray::number(body.size())});
        r->writeHead(status, headers);
        // The head has promised the full length, so a client can tell when the body is cut short.
        // The count starts at the first byte of the range, not of the file.
        if (options.dropAfter) {
            r->write(body.left(*options.dropAfter));
            r->drop();
            return;
        }
        r->write(body);
        r->end();
    });
}

QList<HttpRequest> HttpTestServer::requestsFor(const QByteArray &path) const
{
    QList<HttpRequest> out;
    for (const HttpRequest &r : m_requests)
        if (r.path == path)
            out.append(r);
    return out;
}

void HttpTestServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Qt calls slots in the order they were connected, and the responder connects after this
        // one; removing it at once could destroy it before it emits closed().
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // Later, so that the responder hears of the disconnection first.
            QMetaObject::invokeMethod(this, [this, socket] {
                m_pending.remove(socket);
                m_responders.remove(socket);
                socket->deleteLater();
            }, Qt::QueuedConnection);
        });
    }
}

void HttpTestServer::readFrom(QTcpSocket *socket)
{
    // This method runs again for each arriving piece and parses from the start until the request
    // is complete; only the buffer carries over.
    QByteArray &buffer = m_pending[socket];
    buffer += socket->readAll();
    if (m_responders.contains(socket)) {
        buffer.clear(); // one request per connection; later bytes are ignored
        return;
    }
    // Rejected requests are answered without dispatch(), so they do not appear in requests().
    // Inserting the responder makes later bytes on the connection be ignored.
    const auto reject = [&](int status) {
        auto responder = std::make_shared<HttpResponder>(socket);
        m_responders.insert(socket, responder);
        responder->respond(status, {});
    };
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (buffer.size() > kMaxHeadBytes)
            reject(431);
        return;
    }

    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        reject(400);
        return;
    }
    HttpRequest request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size() : request.target.indexOf('?'));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            reject(400);
            return;
        }
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    if (request.header("Transfer-Encoding")) {
        reject(411); // request bodies must carry a Content-Length
        return;
    }
    qint64 bodyLength = 0;
    if (const auto length = request.header("Content-Length")) {
        bool ok = false;
        bodyLength = length->toLongLong(&ok);
        if (!ok || bodyLength < 0) {
            reject(400);
            return;
        }
        // Refused on the declared length alone, before the whole body is buffered.
        if (bodyLength > maxBodyBytes) {
            reject(413);
            return;
        }
    }
    // The 4 is the CR LF CR LF that ends the head. With headEnd 100 and a 10-byte body, 110
    // buffered bytes give 6, so it waits until there are 114.
    if (buffer.size() - headEnd - 4 < bodyLength)
        return; // the rest of the body is on its way
    request.body = buffer.mid(headEnd + 4, bodyLength);
    buffer.clear();
    dispatch(socket, std::move(request));
}

void HttpTestServer::dispatch(QTcpSocket *socket, HttpRequest request)
{
    auto responder = std::make_shared<HttpResponder>(socket);
    // Registered and logged before the handler runs, so requests() already holds this request
    // there, and also when no route matches.
    m_responders.insert(socket, responder);
    m_requests.append(request);
    emit requestReceived(request);
    // A copy: the handler may change the routes.
    const Handler handler = m_routes.value(request.path);
    if (!handler) {
        responder->respond(404, {});
        return;
    }
    // If the handler had already sent a head, the 500 does not go out: writeHead() ignores it and
    // respond() only ends the response.
    try {
        handler(request, responder);
    } catch (...) {
        // A failing handler must not take the test's event loop down.
        if (responder->isOpen())
            responder->respond(500, {});
    }
}

} // namespace kolu::testing
