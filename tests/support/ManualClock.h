#pragma once

#include "Concurrency/Cancellation.h"

#include <QCoroSignal>
#include <QObject>

#include <chrono>
#include <memory>
#include <stop_token>

namespace kolu::testing {

// A clock the test advances by hand. sleep() has the contract of sleepFor:
// it ends when the clock has moved past its deadline, or with
// CancellationError as soon as its token stops.
class ManualClock : public QObject {
    Q_OBJECT
public:
    std::chrono::milliseconds now{0};

    void advance(std::chrono::milliseconds by)
    {
        now += by;
        Q_EMIT advanced();
    }

    QCoro::Task<> sleep(std::chrono::milliseconds duration, std::stop_token token)
    {
        const auto deadline = now + duration;
        // A stop wakes the sleeper through the same signal, on this thread.
        std::stop_callback wake(token, [this] {
            QMetaObject::invokeMethod(this, [this] { Q_EMIT advanced(); }, Qt::QueuedConnection);
        });
        while (now < deadline) {
            checkCancelled(token);
            co_await qCoro(this, &ManualClock::advanced);
        }
        checkCancelled(token);
    }

Q_SIGNALS:
    void advanced();
};

} // namespace kolu::testing
