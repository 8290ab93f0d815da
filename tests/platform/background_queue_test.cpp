// The background queue on its own thread.

#include "platform/linux/background_queue_posix.h"
#include "tests/support/no_more_threads.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tovimar {
namespace {

// These tests give ThreadBackgroundQueue items through async and watch from the test's thread
// where and when they run. Items report through locals captured by reference, guarded by a mutex
// or atomic where both threads may touch them at once. The test's thread then polls or waits on a
// condition before it checks, because async normally returns without waiting for the item.
TEST(ThreadBackgroundQueue, RunsItemsInOrderOneAtATimeOffTheCallersThread) {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0}, mostAtOnce{0};
    std::atomic<bool> onCallersThread{false};
    const std::thread::id caller = std::this_thread::get_id();
    {
        ThreadBackgroundQueue queue;
        for (int i = 0; i < 50; ++i) {
            queue.async([&, i] {
                // Counts this item too, so it exceeds 1 only if another item has started and not
                // yet ended.
                const int now = ++running;
                mostAtOnce = std::max(mostAtOnce.load(), now);
                if (std::this_thread::get_id() == caller) onCallersThread = true;
                {
                    std::lock_guard lock(mutex);
                    order.push_back(i);
                }
                --running;
            });
        }
        // Waits inside the block, while the queue still exists, so that the test does not depend
        // on what becomes of items still queued at destruction. After the block no item runs, and
        // the order can be read without the lock.
        ASSERT_TRUE(testing::pollUntil([&] {
            std::lock_guard lock(mutex);
            return order.size() == 50;
        }));
    }
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(mostAtOnce.load(), 1);
    EXPECT_FALSE(onCallersThread.load());
}

TEST(ThreadBackgroundQueue, ItemMayPutAnother) {
    std::atomic<bool> second{false};
    ThreadBackgroundQueue queue;
    // The inner async is called on the queue's thread while the outer item still runs, so the
    // queue must not hold a lock there that async needs.
    queue.async([&] { queue.async([&] { second = true; }); });
    EXPECT_TRUE(testing::pollUntil([&] { return second.load(); }));
}

// Going away waits for the item that runs; nothing runs once it has gone.
TEST(ThreadBackgroundQueue, DestructionWaitsForTheRunningItem) {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, release = false;
    std::atomic<bool> firstDone{false}, secondRan{false};
    auto queue = std::make_unique<ThreadBackgroundQueue>();
    queue->async([&] {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        // Waiting gives up the mutex, which the test's thread needs to see `started` and the
        // releaser to set `release`. The predicate also covers a release that came first.
        changed.wait(lock, [&] { return release; });
        firstDone = true;
    });
    queue->async([&] { secondRan = true; });
    {
        // Without this wait the queue could be destroyed before the first item began, and there
        // would be no running item to wait for.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
    // Needs a thread of its own: reset() blocks this one until the item ends, and the item ends
    // only after the release.
    std::thread releaser([&] {
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    });
    queue.reset();
    EXPECT_TRUE(firstDone.load());
    // Whether the second item ran is left open; it only must not change once the queue is gone.
    const bool ranBefore = secondRan.load();
    releaser.join();
    EXPECT_EQ(secondRan.load(), ranBefore);
}

// With no thread to be had the item still runs, at once, on the thread that
// puts it; once threads are back the queue has its own again.
TEST(ThreadBackgroundQueue, WithoutAThreadTheItemRunsOnTheCallersThread) {
    const std::thread::id caller = std::this_thread::get_id();
    // Built while threads can still be had, so the item below runs on the caller's thread only if
    // the queue has not already started one.
    ThreadBackgroundQueue queue;
    std::thread::id firstRanOn;
    {
        testing::NoMoreThreads noThreads;
        if (!noThreads.holds()) GTEST_SKIP() << "threads cannot be refused here";
        queue.async([&] { firstRanOn = std::this_thread::get_id(); });
    }
    // Read with neither lock nor wait, which works because the item has run before async returned.
    EXPECT_EQ(firstRanOn, caller);

    std::mutex mutex;
    std::optional<std::thread::id> laterRanOn;
    queue.async([&] {
        std::lock_guard lock(mutex);
        laterRanOn = std::this_thread::get_id();
    });
    ASSERT_TRUE(testing::pollUntil([&] {
        std::lock_guard lock(mutex);
        return laterRanOn.has_value();
    }));
    std::lock_guard lock(mutex);
    EXPECT_NE(*laterRanOn, caller);
}

}  // namespace
}  // namespace tovimar
