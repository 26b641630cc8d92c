#include "App/GoogleSignIn.h"

#include "App/SingleInstance.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>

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
    , m_openUrl(openUrl ? std::move(openUrl) : OpenUrl([this](const QUrl &url) { return openInBrowser(url); }))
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
    m_timeout.start();
    if (!m_openUrl(start))
        browserFailedToOpen();
    // From here on only `attempt` is used: this object may be gone.
    co_await Attempt::Awaiter{attempt.get()};
    if (attempt->url)
        co_return *attempt->url;
    throw attempt->error.value_or(SignInError::failed());
}

// xdg-open may stay until the browser it started ends; only a failure of its
// own, told by its exit status, is a browser that did not open. The process
// is never owned by this object: ending the sign-in must not end a browser.
bool GoogleSignIn::openInBrowser(const QUrl &url)
{
    auto *opener = new QProcess();
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({url.toString(QUrl::FullyEncoded)});
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    const std::weak_ptr<Attempt> attempt = m_attempt;
    QPointer<GoogleSignIn> self(this);
    connect(opener, &QProcess::finished, opener, [self, opener, attempt](int code, QProcess::ExitStatus status) {
        opener->deleteLater();
        if (self && (code != 0 || status != QProcess::NormalExit) && self->m_attempt
            && self->m_attempt == attempt.lock())
            self->browserFailedToOpen();
    });
    opener->start();
    if (opener->waitForStarted(5000))
        return true;
    opener->deleteLater();
    return false;
}

void GoogleSignIn::browserFailedToOpen()
{
    if (!m_attempt)
        return;
    qCWarning(lcSignIn) << "the browser could not be opened for the sign-in; waiting for the address to be opened by hand";
    emit browserFailed();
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
