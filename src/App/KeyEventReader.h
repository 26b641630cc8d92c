#pragma once

#include "App/KeyEventSource.h"
#include "KOLUKit/TalkKey.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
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

    std::vector<std::unique_ptr<KeyEventSource>> m_sources; // the reader thread's own
    std::thread m_thread;
};

} // namespace kolu
