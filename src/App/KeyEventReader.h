#pragma once

#include "App/KeyEventSource.h"
#include "KOLUKit/TalkKey.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kolu {

// Reads key events from any number of sources on one reader thread and hands
// them to the main thread (the thread the reader was made on), in the order
// each source gave them. Only key records reach the callback; other records
// and values evdev never gives a key are dropped. A source that ends or fails
// is dropped and reported. Nothing is grabbed: other programs still get the
// keys. Destroying the reader stops its thread; what it read but had not yet
// handed over is dropped.
class KeyEventReader : public QObject {
    Q_OBJECT
public:
    using KeyCallback = std::function<void(const KeyEvent &event)>;
    using ClosedCallback = std::function<void(const QString &name)>;

    KeyEventReader(KeyCallback onKey, ClosedCallback onClosed, QObject *parent = nullptr);
    ~KeyEventReader() override;

    // False when the thread could not be started; such a reader reads nothing.
    [[nodiscard]] bool isRunning() const { return m_thread.joinable(); }
    // Starts reading `source` (from any thread).
    void add(std::unique_ptr<KeyEventSource> source);
    // The names of the sources being read, including ones that just ended
    // and whose report is still on its way.
    [[nodiscard]] QStringList sourceNames() const;

private:
    void run();
    void wake();
    void hand(std::vector<KeyEvent> events);
    void handClosed(const QString &name);

    KeyCallback m_onKey;
    ClosedCallback m_onClosed;
    int m_wakeFd = -1;

    mutable std::mutex m_mutex; // guards the three fields below
    bool m_stopping = false;
    std::vector<std::unique_ptr<KeyEventSource>> m_incoming;
    QStringList m_names;

    // Turns a source's own event times into steady-clock times: a source's
    // clock runs at the steady clock's rate from an unknown start, so the
    // smallest gap between the two seen so far is the offset. A key is then
    // stamped with when it happened, even when this thread read it late.
    class EventClock {
    public:
        using TimePoint = std::chrono::steady_clock::time_point;
        // `eventMicroseconds` 0 means the source gave no time: `read` is used.
        TimePoint when(std::int64_t eventMicroseconds, TimePoint read);

    private:
        std::optional<std::int64_t> m_offset; // steady minus event, microseconds
        std::int64_t m_lastRead = 0;          // steady microseconds of the last event
    };

    std::vector<std::unique_ptr<KeyEventSource>> m_sources; // the reader thread's own
    std::vector<EventClock> m_clocks;                        // one per source
    std::thread m_thread;
};

} // namespace kolu
