/*
 * Keeps one line of text about the last update check in step with both the update state and the
 * passing time. The timer's tick() reads the clock into m_now and then calls refresh(), while the
 * AppUpdates signals call refresh() directly and reuse the m_now of the latest tick.
 */
#include "UpdatesFooterModel.h"

#include "KOLUKit/AppUpdates.h"

namespace kolu {

UpdatesFooterModel::UpdatesFooterModel(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    // Set before the timer starts, because the first tick is a full minute away and setUpdates()
    // may need a time sooner.
    m_now = m_clock();
    m_timer.setInterval(tickMs);
    connect(&m_timer, &QTimer::timeout, this, &UpdatesFooterModel::tick);
    m_timer.start();
}

QObject *UpdatesFooterModel::updates() const
{
    return m_updates;
}

void UpdatesFooterModel::setUpdates(QObject *updates)
{
    if (m_updates == updates)
        return;
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_updates = updates;
    if (auto *state = qobject_cast<AppUpdates *>(updates)) {
        m_connections << connect(state, &AppUpdates::lastCheckChanged, this, &UpdatesFooterModel::refresh)
                      << connect(state, &AppUpdates::canCheckChanged, this, &UpdatesFooterModel::refresh)
                      << connect(state, &AppUpdates::checksAutomaticallyChanged, this,
                                 &UpdatesFooterModel::refresh);
    }
    emit updatesChanged();
    refresh();
}

void UpdatesFooterModel::setClock(Clock clock)
{
    m_clock = std::move(clock);
    tick();
}

void UpdatesFooterModel::tick()
{
    m_now = m_clock();
    refresh();
}

void UpdatesFooterModel::refresh()
{
    // Yields null for an unset, destroyed or differently typed object, and the text then becomes
    // empty.
    const auto *state = qobject_cast<const AppUpdates *>(m_updates.data());
    const QString text = state ? state->lastCheckedText(m_now) : QString();
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
}

} // namespace kolu
