#pragma once

#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace kolu {

// A thread with its own event loop that runs the work handed to it one item
// at a time, in the order handed over. Work still waiting when the queue is
// destroyed is dropped without running.
class SerialQueue {
public:
    explicit SerialQueue(const QString &label);
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    // Runs fn later on the queue. Any thread.
    void async(std::function<void()> fn);
    // Runs fn on the queue once `delay` has passed (at once for 0 or less).
    void after(std::chrono::milliseconds delay, std::function<void()> fn);
    // Runs fn on the queue and waits for it; what it throws is rethrown here.
    // On the queue itself it simply runs fn, since waiting would never end.
    void sync(const std::function<void()> &fn);
    [[nodiscard]] bool isCurrent() const;

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context; // lives on m_thread; work is posted to it
};

} // namespace kolu
