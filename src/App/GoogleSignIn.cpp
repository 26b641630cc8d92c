#include "App/GoogleSignIn.h"

#include "App/SingleInstance.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLoggingCategory>

#include <coroutine>
#include <optional>
#include <utility>

namespace kolu {
namespace {

Q_LOGGING_CATEGORY(lcSignIn, "signin")

} // namespace

// One sign-in wait. Shared between the object and the waiting coroutine, so
// the coroutine never touches the object after it resumes.
struct GoogleSignIn::Attempt {
    std::optional<QUrl> url;
    std::optional<SignInError> error;
    bool done = false;
    std::coroutine_handle<> waiter;

    // Holds a plain pointer: the waiting frame owns the attempt, and a
    // trivially destructible awaiter is safe from temporaries destroyed twice.
    struct Awaiter {
        Attempt *attempt;
        [[nodiscard]] bool await_ready() const noexcept { return attempt->done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { attempt->waiter = handle; }
        void await_resume() const noexcept {}
    };
};

GoogleSignIn::GoogleSignIn(OpenUrl openUrl, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent)
    , m_openUrl(openUrl ? std::move(openUrl) : OpenUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); }))
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(timeout);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        if (!m_attempt)
            return;
        qCWarning(lcSignIn) << "no sign-in callback arrived in time";
        m_attempt->error = SignInError::failed();
        finish(m_attempt);
    });
}

GoogleSignIn::~GoogleSignIn()
{
    cancel();
}

void GoogleSignIn::listenTo(SingleInstance &instance)
{
    connect(&instance, &SingleInstance::urlReceived, this, &GoogleSignIn::handleCallback);
}

bool GoogleSignIn::isWaiting() const
{
    return m_attempt != nullptr;
}

QCoro::Task<QUrl> GoogleSignIn::authenticate(QUrl start)
{
    cancel();
    auto attempt = std::make_shared<Attempt>();
    m_attempt = attempt;
    emit isWaitingChanged();
    if (!m_openUrl(start)) {
        qCWarning(lcSignIn) << "the browser could not be opened for the sign-in";
        attempt->error = SignInError::failed();
        finish(attempt);
    } else {
        m_timeout.start();
    }
    // From here on only `attempt` is used: this object may be gone.
    co_await Attempt::Awaiter{attempt.get()};
    if (attempt->url)
        co_return *attempt->url;
    throw attempt->error.value_or(SignInError::failed());
}

void GoogleSignIn::cancel()
{
    if (!m_attempt)
        return;
    m_attempt->error = SignInError::cancelled();
    finish(m_attempt);
}

bool GoogleSignIn::handleCallback(const QString &url)
{
    // The query holds the session token: nothing of the URL is logged.
    if (!url.startsWith(KOLUServer::callbackScheme + QLatin1Char(':'))) {
        qCWarning(lcSignIn) << "ignored a handed-over URL that is not a sign-in callback";
        return false;
    }
    if (!m_attempt) {
        qCWarning(lcSignIn) << "ignored a sign-in callback: no sign-in started here is waiting";
        return false;
    }
    m_attempt->url = QUrl(url);
    finish(m_attempt);
    return true;
}

void GoogleSignIn::finish(std::shared_ptr<Attempt> attempt)
{
    if (attempt->done)
        return;
    attempt->done = true;
    if (m_attempt == attempt) {
        m_attempt.reset();
        m_timeout.stop();
        emit isWaitingChanged();
    }
    // Resumed from the event loop: the caller of cancel() or of the socket's
    // signal is not re-entered by the whole rest of the sign-in.
    if (auto handle = std::exchange(attempt->waiter, {}))
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

} // namespace kolu
