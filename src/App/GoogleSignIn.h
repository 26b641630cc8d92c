#pragma once

#include "KOLUKit/KOLUServer.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace kolu {

class SingleInstance;

// The web sign-in: opens the backend's sign-in page in the default browser and
// waits for the "kolu" URL with which the browser comes back through the
// scheme handler (SingleInstance). Main thread only.
//
// A callback is taken only while an attempt this object started is waiting,
// and only once per attempt; any other is ignored and logged without its
// query. The wait ends as cancelled on cancel() and as failed after the
// time-out. A browser that cannot be opened is told at once through
// browserFailed(), and the wait goes on: the user may open the address by hand.
class GoogleSignIn : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isWaiting READ isWaiting NOTIFY isWaitingChanged)
public:
    // Opens a URL outside KOLU; false when it could not. The default is the
    // desktop's browser through xdg-open, whose failure, when it comes
    // later, is reported through browserFailedToOpen().
    using OpenUrl = std::function<bool(const QUrl &)>;

    static constexpr std::chrono::milliseconds defaultTimeout = std::chrono::minutes(10);

    explicit GoogleSignIn(OpenUrl openUrl = {}, std::chrono::milliseconds timeout = defaultTimeout,
                          QObject *parent = nullptr);
    ~GoogleSignIn() override;

    // Takes the callbacks that `instance` receives.
    void listenTo(SingleInstance &instance);

    // Opens `start` and returns the callback URL. Throws SignInError::cancelled()
    // or SignInError::failed() only. A new call ends a waiting one as cancelled.
    QCoro::Task<QUrl> authenticate(QUrl start);

    [[nodiscard]] bool isWaiting() const;
    // Ends the waiting attempt, if any, as cancelled.
    Q_INVOKABLE void cancel();
    // A "kolu" URL from the scheme handler; true when it ended the waiting attempt.
    bool handleCallback(const QString &url);
    // The browser of the waiting attempt did not open after all.
    void browserFailedToOpen();

signals:
    void isWaitingChanged();
    // The waiting attempt's browser could not be opened; it goes on waiting.
    void browserFailed();

private:
    struct Attempt;
    void finish(std::shared_ptr<Attempt> attempt);
    bool openInBrowser(const QUrl &url);

    OpenUrl m_openUrl;
    QTimer m_timeout;
    std::shared_ptr<Attempt> m_attempt; // the waiting one, or null
};

} // namespace kolu
