#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>

namespace kolu {

// One KOLU per user session. The first process listens on a local socket that
// only its user may open; a later one (started by the desktop for a "kolu"
// URL, or by the person again) hands its URL, or an empty line for a bare
// start, over with tryHandOff() and exits.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // Longest URL accepted over the socket; a longer one is dropped.
    static constexpr qsizetype maxUrlBytes = 16 * 1024;

    // `serverName`: the socket's path; defaultServerName() when empty.
    explicit SingleInstance(QString serverName = {}, QObject *parent = nullptr);
    ~SingleInstance() override;

    // "kolu.socket" in the user's runtime folder ($XDG_RUNTIME_DIR).
    [[nodiscard]] static QString defaultServerName();
    [[nodiscard]] const QString &serverName() const { return m_serverName; }

    // Starts listening; false when another instance already listens or the
    // socket cannot be made owner-only. A socket file left by a dead instance
    // is replaced.
    bool listen();
    [[nodiscard]] bool isListening() const;
    // Why the last listen() failed when no other instance was running; empty
    // after a success or when another instance answered.
    [[nodiscard]] const QString &failure() const { return m_failure; }

    // For the second process: hands `url` (empty for a start without one) to
    // the running instance. False when none answers within `timeout`.
    // Blocks; needs no event loop.
    static bool tryHandOff(const QString &url, const QString &serverName = {},
                           std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // How long a connection may take to deliver its URL before it is dropped.
    void setReadTimeout(std::chrono::milliseconds timeout) { m_readTimeout = timeout; }

signals:
    // A URL another process handed over. Carries a secret: never log it.
    void urlReceived(const QString &url);
    // KOLU was started again without a URL: the person is looking for it.
    void startedAgain();

private:
    void accept();

    QString m_serverName;
    QLocalServer m_server;
    QString m_failure;
    std::chrono::milliseconds m_readTimeout = std::chrono::seconds(5);
};

} // namespace kolu
