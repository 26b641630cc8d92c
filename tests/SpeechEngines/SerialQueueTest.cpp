#include "SpeechEngines/SerialQueue.h"

#include "Base/Error.h"
#include "TestAsync.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <optional>
#include <string>

using namespace kolu;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInOrderOnItsOwnThreadAndTimersLater)
{
    SerialQueue queue(QStringLiteral("test-queue"));
    std::mutex mutex;
    std::string order;
    bool allOnQueue = true;
    std::optional<qint64> cRanAt;
    QElapsedTimer clock;
    auto add = [&](char c) {
        return [&, c] {
            std::lock_guard lock(mutex);
            order += c;
            allOnQueue = allOnQueue && queue.isCurrent();
            if (c == 'c')
                cRanAt = clock.elapsed();
        };
    };
    // The queue is held until all three are handed over, so that however
    // slowly this thread runs, the timer is started in the same loop turn that
    // runs 'a' and 'b', and a timer only fires between turns.
    std::promise<void> handedOver;
    queue.async([held = handedOver.get_future().share()] { held.wait(); });
    clock.start();
    queue.after(30ms, add('c'));
    queue.after(0ms, add('a'));
    queue.async(add('b'));
    handedOver.set_value();
    queue.sync([] {}); // everything handed over before has run
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(order.substr(0, 2), "ab");
    }
    EXPECT_TRUE(kolu::testing::spinUntil([&] {
        std::lock_guard lock(mutex);
        return order.size() == 3;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, "abc");
    ASSERT_TRUE(cRanAt.has_value());
    EXPECT_GE(*cRanAt, 30) << "the timer ran before its delay";
    EXPECT_TRUE(allOnQueue);
    EXPECT_FALSE(queue.isCurrent());
}

// sync() from the queue itself runs at once rather than waiting for itself;
// what the work throws reaches the caller of sync().
TEST(SerialQueue, SyncOnTheQueueRunsInlineAndRethrows)
{
    SerialQueue queue(QStringLiteral("test-queue"));
    bool inner = false;
    queue.sync([&] { queue.sync([&] { inner = true; }); });
    EXPECT_TRUE(inner);
    EXPECT_THROW(queue.sync([] { throw Error(QStringLiteral("boom")); }), Error);
    bool after = false;
    queue.sync([&] { after = true; }); // the queue survived the throw
    EXPECT_TRUE(after);
}
