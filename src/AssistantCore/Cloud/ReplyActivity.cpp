#include "Cloud/ReplyActivity.h"

#include <QNetworkReply>

namespace kolu {

ReplyActivity::ReplyActivity(QNetworkReply *reply)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { wake(false); });
    const auto activity = [this] { wake(true); };
    connect(reply, &QNetworkReply::metaDataChanged, this, activity);
    connect(reply, &QNetworkReply::readyRead, this, activity);
    connect(reply, &QNetworkReply::errorOccurred, this, activity);
    connect(reply, &QNetworkReply::finished, this, activity);
}

void ReplyActivity::wake(bool activity)
{
    if (!m_waiter) {
        m_pending = m_pending || activity;
        return;
    }
    m_timer.stop();
    m_woken = activity;
    // Resumed from the event loop, never inside the reply's own signal; the
    // context drops the call if this object (and so its waiter) is gone.
    const std::coroutine_handle<> waiter = std::exchange(m_waiter, {});
    QMetaObject::invokeMethod(this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

bool ReplyActivity::Wait::await_ready() const
{
    if (!m_activity->m_pending)
        return false;
    m_activity->m_pending = false;
    m_activity->m_woken = true;
    return true;
}

void ReplyActivity::Wait::await_suspend(std::coroutine_handle<> handle)
{
    m_activity->m_waiter = handle;
    m_activity->m_timer.start(std::max(m_limit, std::chrono::milliseconds(1)));
}

bool ReplyActivity::Wait::await_resume() const
{
    return m_activity->m_woken;
}

} // namespace kolu
