/*
 * Covers the two pieces that cancellable work is built from: a sleep that a stop token can
 * interrupt, and a handle to a task that several coroutines can await. Cancelling works by stop
 * token, and an interrupted wait throws CancellationError. A task's own token and a token given to
 * result() are separate: the first ends the work, the second ends one wait for it. Tests that
 * cancel from another thread hold that thread back with a promise, fulfilled from the event loop
 * once the wait has begun.
 */
#include "Concurrency/EventLoop.h"
#include "Concurrency/Sleep.h"
#include "Concurrency/TaskHandle.h"

#include <QElapsedTimer>

#include "TestAsync.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace kolu;
using namespace kolu::testing;
using namespace std::chrono_literals;

TEST(Sleep, ReturnsAfterTheDuration)
{
    QElapsedTimer clock;
    clock.start();
    runSync(sleepFor(30ms, {}));
    // One millisecond of slack for rounding, as elapsed() counts whole milliseconds.
    EXPECT_GE(clock.elapsed(), 29);
}

TEST(Sleep, StopFromAnotherThreadWakesItAtOnceWithCancellation)
{
    std::stop_source source;
    std::promise<void> sleeping;
    std::thread canceller([&source, waiting = sleeping.get_future()] {
        waiting.wait();
        source.request_stop();
    });
    // The loop first turns once the sleep has begun.
    postToCurrentThread([&sleeping] { sleeping.set_value(); });
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(runSync(sleepFor(10min, source.get_token())), CancellationError);
    canceller.join();
    // CancellationError alone would not show that the sleep was cut short. The time bound does,
    // being far below the ten minutes asked for.
    EXPECT_LT(clock.elapsed(), kHangLimitMs) << "the sleep ran on instead of waking";
}

TEST(Sleep, AlreadyStoppedTokenThrowsWithoutWaiting)
{
    std::stop_source source;
    // The stop comes before the sleep exists, so the sleep must notice a state that is already
    // set, not a later request.
    source.request_stop();
    EXPECT_THROW(runSync(sleepFor(30s, source.get_token())), CancellationError);
}

TEST(TaskHandle, BeginsOnTheNextLoopTurnAndServesEveryAwaiter)
{
    int runs = 0;
    auto handle = TaskHandle<int>::start([&](std::stop_token) -> QCoro::Task<int> {
        ++runs;
        co_await sleepFor(5ms, {});
        co_return 42;
    });
    EXPECT_EQ(runs, 0) << "the task must not start inside start()";
    // The handle is a parameter, not a capture: parameters are copied into the coroutine, while
    // captures would die with this temporary lambda. QCoro tasks begin running when called, so a
    // and b are both waiting before the shared task starts.
    auto a = [](TaskHandle<int> h) -> QCoro::Task<int> { co_return co_await h.result(); }(handle);
    auto b = [](TaskHandle<int> h) -> QCoro::Task<int> { co_return co_await h.result(); }(handle);
    EXPECT_EQ(runSync(std::move(a)), 42);
    EXPECT_EQ(runSync(std::move(b)), 42);
    // Two awaiters share one run of the task.
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(handle.isFinished());
    EXPECT_EQ(runSync(handle.result()), 42) << "awaiting after the end still gives the value";
}

TEST(TaskHandle, ErrorsReachEveryAwaiter)
{
    auto handle = TaskHandle<>::start([](std::stop_token) -> QCoro::Task<> {
        co_await sleepFor(1ms, {});
        throw Error(QStringLiteral("failed"));
    });
    EXPECT_THROW(runSync(handle.result()), Error);
    // The task has already failed by now, so the error must be stored and thrown again, not used
    // up by the first awaiter.
    EXPECT_THROW(runSync(handle.result()), Error);
}

TEST(TaskHandle, CancelReachesTheTaskThroughItsToken)
{
    auto handle = TaskHandle<>::start([](std::stop_token token) -> QCoro::Task<> {
        co_await sleepFor(30s, token);
    });
    std::promise<void> sleeping;
    // The thread cancels through a copy of the handle. The copies share one task, so the original
    // reports the cancellation at the end of the test.
    std::thread canceller([handle, waiting = sleeping.get_future()] {
        waiting.wait();
        handle.cancel();
    });
    // Posted after the task's start, so it runs once the task sleeps.
    postToCurrentThread([&sleeping] { sleeping.set_value(); });
    EXPECT_THROW(runSync(handle.result()), CancellationError);
    canceller.join();
    EXPECT_TRUE(handle.isCancelled());
}

TEST(TaskHandle, AbandoningOneWaitLeavesTheTaskRunning)
{
    auto handle = TaskHandle<int>::start([](std::stop_token) -> QCoro::Task<int> {
        co_await sleepFor(20ms, {});
        co_return 5;
    });
    std::stop_source waiter;
    waiter.request_stop();
    // This token belongs to the waiter. Its stop makes result() throw while the task goes on, and
    // the second wait still gets 5.
    EXPECT_THROW(runSync(handle.result(waiter.get_token())), CancellationError);
    EXPECT_EQ(runSync(handle.result()), 5);
}
