#include "App/KeyEventReader.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kolu {

KeyEventReader::KeyEventReader(KeyCallback onKey, ClosedCallback onClosed, QObject *parent)
    : QObject(parent), m_onKey(std::move(onKey)), m_onClosed(std::move(onClosed))
{
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        qCWarning(lcKeys) << "Cannot start the key reader:" << std::strerror(errno);
        return;
    }
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &error) {
        qCWarning(lcKeys) << "Cannot start the key reader:" << error.what();
    }
}

KeyEventReader::~KeyEventReader()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    if (m_thread.joinable()) {
        wake();
        m_thread.join();
    }
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    // Hand-overs still queued for this object die with it (~QObject).
}

void KeyEventReader::add(std::unique_ptr<KeyEventSource> source)
{
    if (!source)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_names.append(source->name());
        m_incoming.push_back(std::move(source));
    }
    wake();
}

QStringList KeyEventReader::sourceNames() const
{
    std::lock_guard lock(m_mutex);
    return m_names;
}

void KeyEventReader::wake()
{
    if (m_wakeFd < 0)
        return;
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can go wrong here.
    [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
}

void KeyEventReader::run()
{
    std::vector<pollfd> fds;
    std::vector<input_event> records;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            for (auto &source : m_incoming) {
                m_sources.push_back(std::move(source));
                m_clocks.emplace_back();
            }
            m_incoming.clear();
        }
        fds.assign(1, pollfd{m_wakeFd, POLLIN, 0});
        for (const auto &source : m_sources)
            fds.push_back(pollfd{source->fd(), POLLIN, 0});
        if (::poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
            if (errno == EINTR)
                continue;
            qCWarning(lcKeys) << "The key reader stopped:" << std::strerror(errno);
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] const auto drained = ::read(m_wakeFd, &count, sizeof count);
        }
        // fds[i + 1] belongs to m_sources[i]; walk backwards so erasing keeps the pairing.
        for (std::size_t i = m_sources.size(); i-- > 0;) {
            const short revents = fds[i + 1].revents;
            if (!revents)
                continue;
            records.clear();
            auto status = (revents & POLLNVAL) ? KeyEventSource::ReadStatus::Closed : m_sources[i]->read(records);
            // A hang-up or error with nothing left to read would wake poll forever.
            if ((revents & (POLLERR | POLLHUP)) && records.empty())
                status = KeyEventSource::ReadStatus::Closed;
            std::vector<KeyEvent> keys;
            const auto read = std::chrono::steady_clock::now();
            for (const auto &record : records) {
                if (record.type != EV_KEY)
                    continue;
                if (auto key = KeyEvent::fromEvdev(record.code, record.value)) {
                    key->at = m_clocks[i].when(
                        std::int64_t(record.time.tv_sec) * 1000000 + std::int64_t(record.time.tv_usec), read);
                    keys.push_back(*key);
                }
            }
            if (!keys.empty())
                hand(std::move(keys));
            if (status == KeyEventSource::ReadStatus::Closed) {
                const QString name = m_sources[i]->name();
                m_sources.erase(m_sources.begin() + std::ptrdiff_t(i));
                m_clocks.erase(m_clocks.begin() + std::ptrdiff_t(i));
                handClosed(name);
            }
        }
    }
}

KeyEventReader::EventClock::TimePoint KeyEventReader::EventClock::when(std::int64_t eventMicroseconds, TimePoint read)
{
    using std::chrono::microseconds;
    if (eventMicroseconds == 0)
        return read;
    const std::int64_t readMicroseconds =
        std::chrono::duration_cast<microseconds>(read.time_since_epoch()).count();
    const std::int64_t gap = readMicroseconds - eventMicroseconds;
    // The offset creeps up by a millisecond a second, so that a source
    // clock running slow (a wall clock being slewed) cannot leave it behind.
    if (m_offset)
        *m_offset += (readMicroseconds - m_lastRead) / 1000;
    m_lastRead = readMicroseconds;
    // A gap this much above the smallest is not a late read but a clock
    // that jumped or wrapped: start again from this event.
    constexpr std::int64_t kStale = 2'000'000;
    if (!m_offset || gap < *m_offset || gap - *m_offset > kStale)
        m_offset = gap;
    return TimePoint(microseconds(eventMicroseconds + *m_offset));
}

void KeyEventReader::hand(std::vector<KeyEvent> events)
{
    QMetaObject::invokeMethod(
        this,
        [this, events = std::move(events)] {
            // A callback may end the reader; stop handing over once it is gone.
            const QPointer<KeyEventReader> alive(this);
            for (const auto &event : events) {
                if (!alive)
                    return;
                if (m_onKey)
                    m_onKey(event);
            }
        },
        Qt::QueuedConnection);
}

void KeyEventReader::handClosed(const QString &name)
{
    QMetaObject::invokeMethod(
        this,
        [this, name] {
            {
                std::lock_guard lock(m_mutex);
                m_names.removeOne(name);
            }
            if (m_onClosed)
                m_onClosed(name);
        },
        Qt::QueuedConnection);
}

} // namespace kolu
