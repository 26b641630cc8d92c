#pragma once

#include "Concurrency/Cancellation.h"
#include "Concurrency/Sleep.h"

#include <QCoroTask>

#include <chrono>
#include <stop_token>

namespace kolu::testing {

// A clock the test advances by hand. sleep() has the contract of sleepFor:
// it ends once the clock has reached its deadline, or with CancellationError
// as soon as its token stops. It looks at the clock on every loop turn, so
// results never depend on how much real time passes. With fastForward a
// sleep moves the clock to its own deadline and ends on the next loop turn.
class ManualClock {
public:
    std::chrono::milliseconds now{0};
    int sleepers = 0; // sleeps in progress, so a test can wait for one to begin
    bool fastForward = false;

    void advance(std::chrono::milliseconds by) { now += by; }

    QCoro::Task<> sleep(std::chrono::milliseconds duration, std::stop_token token)
    {
        const auto deadline = now + duration;
        ++sleepers;
        struct Leave {
            int &count;
            ~Leave() { --count; }
        } leave{sleepers};
        if (fastForward && now < deadline) {
            now = deadline;
            co_await sleepFor(std::chrono::milliseconds(0), token);
        }
        while (now < deadline)
            co_await sleepFor(std::chrono::milliseconds(1), token);
        checkCancelled(token);
    }
};

} // namespace kolu::testing
