/*
 * Exercises a stream that joins a producer, possibly on another thread, to a coroutine that awaits
 * values. Values and the end go in through the continuation and come out of next(), which gives an
 * empty optional at a normal end and throws at a failure. Stopping travels the other way: dropping
 * or cancelling the stream reaches the producer through its stop token, while a token passed to
 * next() ends just that wait. runSync turns the event loop until a coroutine is done, so posted
 * work and producers make progress inside it.
 */
#include "Concurrency/AsyncStream.h"
#include "Concurrency/EventLoop.h"
#include "Concurrency/Sleep.h"

#include <QCoroTask>
#include <QThread>

#include "TestAsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace kolu;
using namespace kolu::testing;
using namespace std::chrono_literals;

namespace {

// Returns on a normal end. An error from the producer leaves through co_await, and the values
// gathered so far are lost with it.
QCoro::Task<QList<int>> drain(AsyncStream<int> &stream)
{
    QList<int> out;
    while (auto v = co_await stream.next())
        out.append(*v);
    co_return out;
}

} // namespace

TEST(AsyncStream, DeliversValuesFromAnotherThreadInOrderOnTheConsumerThread)
{
    auto [stream, out] = AsyncStream<int>::create();
    // The thread gets its own copy of the continuation, so it does not depend on this scope's
    // variable.
    std::thread producer([out = out] {
        for (int i = 0; i < 2000; ++i)
            out.yield(i);
        out.finish();
    });
    QThread *consumerThread = QThread::currentThread();
    QThread *resumedOn = nullptr;
    // The captures live in the lambda object, not in the coroutine, so the lambda needs a name
    // that outlives the runSync call.
    auto body = [&]() -> QCoro::Task<QList<int>> {
        QList<int> got;
        while (auto v = co_await stream.next()) {
            got.append(*v);
            resumedOn = QThread::currentThread();
        }
        co_return got;
    };
    const QList<int> got = runSync(body());
    producer.join();
    ASSERT_EQ(got.size(), 2000);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(got[i], i);
    EXPECT_EQ(resumedOn, consumerThread);
}

TEST(AsyncStream, EndsWithTheProducersErrorAfterBufferedValues)
{
    auto [stream, out] = AsyncStream<int>::create();
    out.yield(1);
    // The value 1 is still unread here. It must be delivered first, and the next call to next()
    // then throws.
    out.fail(Error(QStringLiteral("boom")));
    out.yield(2); // after the end: ignored
    QList<int> got;
    QString error;
    try {
        auto body = [&]() -> QCoro::Task<> {
            while (auto v = co_await stream.next())
                got.append(*v);
        };
        runSync(body());
    } catch (const Error &e) {
        error = e.description();
    }
    EXPECT_EQ(got, QList<int>{1});
    EXPECT_EQ(error, QStringLiteral("boom"));
}

TEST(AsyncStream, ProducerCancellationEndsTheStreamWithoutAnError)
{
    auto [stream, out] = AsyncStream<int>::create();
    out.yield(7);
    // Unlike the error in the test above, a cancellation counts as a plain end, so drain returns
    // its list instead of throwing.
    out.fail(CancellationError());
    EXPECT_EQ(runSync(drain(stream)), QList<int>{7});
}

TEST(AsyncStream, DroppingTheStreamStopsTheProducer)
{
    std::atomic<bool> producerSawStop{false};
    std::thread producer;
    {
        // The stream dies at the end of this block, which is what requests the stop. The copy of
        // the continuation in the thread does not keep it alive. The join has to come after the
        // block, since the thread loops until that stop.
        auto [stream, out] = AsyncStream<int>::create();
        producer = std::thread([out = out, &producerSawStop] {
            const auto token = out.stopToken();
            while (!token.stop_requested())
                std::this_thread::sleep_for(1ms);
            producerSawStop = true;
            // yield reports that nobody takes the value any more.
            EXPECT_FALSE(out.yield(1));
        });
    }
    producer.join();
    EXPECT_TRUE(producerSawStop);
}

TEST(AsyncStream, StoppingTheConsumersTokenWakesAPendingNext)
{
    auto [stream, out] = AsyncStream<int>::create();
    std::stop_source consumer;
    std::promise<void> pending;
    std::thread canceller([&consumer, waiting = pending.get_future()] {
        waiting.wait();
        consumer.request_stop();
    });
    bool cancelled = false;
    auto body = [&]() -> QCoro::Task<> {
        try {
            // Nothing is ever yielded, so the stop request is what ends this wait.
            co_await stream.next(consumer.get_token());
        } catch (const CancellationError &) {
            cancelled = true;
        }
    };
    // The loop first turns once the body waits in next(): only then is the
    // other thread let go, so it stops a wait that is really pending.
    postToCurrentThread([&pending] { pending.set_value(); });
    runSync(body());
    canceller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(out.isCancelled()) << "stopping one wait leaves the producer alone";
}

TEST(AsyncStream, FromProducerStartsOnTheNextLoopTurnAndStopsWhenCancelled)
{
    bool started = false;
    bool producerCancelled = false;
    auto stream = AsyncStream<int>::fromProducer([&](AsyncStream<int>::Continuation out) -> QCoro::Task<> {
        started = true;
        out.yield(1);
        try {
            // Suspends after the first value, so the cancel below arrives while the producer is
            // waiting.
            co_await sleepFor(10s, out.stopToken());
        } catch (const CancellationError &) {
            producerCancelled = true;
            // Passing the cancellation on ends the producer here, before it could yield 2.
            throw;
        }
        out.yield(2);
    });
    EXPECT_FALSE(started) << "the producer must not run inside the call that made the stream";
    // Waiting for the first value turns the loop, and that starts the producer.
    auto first = runSync(stream.next());
    EXPECT_TRUE(started);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, 1);
    stream.cancel();
    // The producer sees the stop on a later loop turn. Waiting for it also matters for lifetime,
    // because it writes to locals of this test by reference.
    EXPECT_TRUE(spinUntil([&] { return producerCancelled; }));
}

TEST(AsyncStream, DefaultStreamHasEnded)
{
    // Without a producer nothing could ever wake a waiter, so next() has to report the end by
    // itself.
    AsyncStream<int> stream;
    EXPECT_FALSE(runSync(stream.next()).has_value());
}
