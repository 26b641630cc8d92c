#include "SpeechEngines/SerialQueue.h"

#include "Base/Error.h"
#include "TestAsync.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

using namespace kolu;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInOrderOnItsOwnThreadAndTimersLater)
{
    SerialQueue queue(QStringLiteral("test-queue"));
    std::mutex mutex;
    std::string order;
    bool allOnQueue = true;
    auto add = [&](char c) {
        return [&, c] {
            std::lock_guard lock(mutex);
            order += c;
            allOnQueue = allOnQueue && queue.isCurrent();
        };
    };
    queue.after(30ms, add('c'));
    queue.after(0ms, add('a'));
    queue.async(add('b'));
    queue.sync([] {}); // everything handed over before has run
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(order, "ab");
    }
    EXPECT_TRUE(kolu::testing::spinUntil([&] {
        std::lock_guard lock(mutex);
        return order.size() == 3;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, "abc");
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
