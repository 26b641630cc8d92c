#include "App/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kolu {
namespace {

Q_LOGGING_CATEGORY(lcInstance, "instance")

// Another user's process must not hand us a URL, even if the socket's mode
// were ever wider than we asked.
bool peerIsThisUser(const QLocalSocket &socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

bool isOwnerOnly(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return info.st_uid == getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool isCarriable(const QByteArray &bytes)
{
    return bytes.size() <= SingleInstance::maxUrlBytes && !bytes.contains('\n') && !bytes.contains('\r');
}

} // namespace

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent)
    , m_serverName(serverName.isEmpty() ? defaultServerName() : std::move(serverName))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerName()
{
    // Qt checks that the runtime folder belongs to this user with mode 0700.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QStringLiteral("kolu.socket"));
}

bool SingleInstance::listen()
{
    m_failure.clear();
    if (m_server.isListening())
        return true;
    // Qt binds with owner-only rights by renaming a fresh socket over the
    // name, which would silently take it from a running instance: ask first.
    {
        QLocalSocket probe;
        probe.connectToServer(m_serverName);
        if (probe.waitForConnected(1000)) {
            qCInfo(lcInstance) << "another KOLU is running";
            return false;
        }
    }
    // Nobody answers: a file there is left from an instance that died.
    QLocalServer::removeServer(m_serverName);
    const bool listening = m_server.listen(m_serverName);
    if (!listening) {
        m_failure = QStringLiteral("cannot listen on %1: %2").arg(m_serverName, m_server.errorString());
        qCWarning(lcInstance).noquote() << m_failure;
        return false;
    }
    if (!isOwnerOnly(m_server.fullServerName())) {
        m_failure = QStringLiteral("the socket %1 is not private to this user").arg(m_serverName);
        qCWarning(lcInstance).noquote() << m_failure << "; closed";
        m_server.close();
        return false;
    }
    return true;
}

bool SingleInstance::isListening() const
{
    return m_server.isListening();
}

bool SingleInstance::tryHandOff(const QString &url, const QString &serverName, std::chrono::milliseconds timeout)
{
    QLocalSocket socket;
    socket.connectToServer(serverName.isEmpty() ? defaultServerName() : serverName);
    const int ms = static_cast<int>(timeout.count());
    if (!socket.waitForConnected(ms))
        return false;
    const QByteArray bytes = url.toUtf8();
    // A URL that cannot travel as one line is not sent; an instance is still
    // running, so the caller must not become a second one.
    if (isCarriable(bytes)) {
        socket.write(bytes + '\n');
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(ms)) {
        }
    } else {
        qCWarning(lcInstance) << "a URL too long or with a line break was not handed over";
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(ms);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            qCWarning(lcInstance) << "refused a connection from another user";
            socket->abort();
            continue;
        }
        // A peer that never finishes its line must not hold the connection.
        QTimer::singleShot(m_readTimeout, socket, [socket] { socket->abort(); });
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, received] {
            received->append(socket->readAll());
            const qsizetype end = received->indexOf('\n');
            if (end < 0 && received->size() <= maxUrlBytes)
                return;
            if (end < 0 || end > maxUrlBytes) {
                qCWarning(lcInstance) << "dropped an over-long hand-off";
            } else if (end == 0) {
                emit startedAgain();
            } else {
                const QString url = QString::fromUtf8(received->left(end));
                emit urlReceived(url);
            }
            received->clear();
            socket->abort();
        });
    }
}

} // namespace kolu
