// The main queue on virtual time: order, time, and posting from other threads.

#include "tests/support/virtual_main_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tovimar {
namespace {

TEST(VirtualMainQueueTest, RunsByDeadlineThenPostingOrder) {
    VirtualMainQueue queue;
    std::vector<std::string> ran;
    queue.asyncAfter(1.0, [&] { ran.push_back("late"); });
    queue.asyncAfter(0.5, [&] { ran.push_back("half a"); });
    queue.async([&] { ran.push_back("now a"); });
    queue.asyncAfter(0.5, [&] { ran.push_back("half b"); });
    queue.async([&] { ran.push_back("now b"); });

    // Only the two items with deadline 0 are due. The clock stands still, so the earliest deadline
    // left is 0.5.
    EXPECT_EQ(queue.runUntilIdle(), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"now a", "now b"}));
    EXPECT_EQ(queue.now(), 0.0);
    EXPECT_EQ(queue.nextDeadline(), 0.5);

    // The target 0.75 lies between the deadlines 0.5 and 1.0: both half-second items run in
    // posting order and the clock ends at 0.75, not at the last deadline.
    queue.advanceBy(0.75);
    EXPECT_EQ(ran, (std::vector<std::string>{"now a", "now b", "half a", "half b"}));
    EXPECT_EQ(queue.now(), 0.75);
    queue.runUntil(2.0);
    EXPECT_EQ(ran.back(), "late");
    EXPECT_EQ(queue.now(), 2.0);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

TEST(VirtualMainQueueTest, ItemsSeeTheirDeadlineAndPostMore) {
    VirtualMainQueue queue;
    std::vector<double> times;
    // An item that puts an immediate item: it runs at the same virtual moment,
    // before anything due later.
    queue.asyncAfter(0.5, [&] {
        times.push_back(queue.now());
        queue.async([&] { times.push_back(queue.now()); });
    });
    queue.asyncAfter(0.6, [&] { times.push_back(queue.now()); });
    queue.advanceBy(1.0);
    // Exact comparison of doubles works because takeDue() sets the clock to the stored deadline
    // itself, and both delays were added to 0.
    EXPECT_EQ(times, (std::vector<double>{0.5, 0.5, 0.6}));
}

TEST(VirtualMainQueueTest, HundredTwentyHalfSecondTicksInVirtualTime) {
    VirtualMainQueue queue;
    int ticks = 0;
    std::function<void()> tick = [&] {
        // The lambda puts itself back through a reference to `tick`, so `tick` must outlive the
        // queued items. The 120th call puts nothing, which leaves the queue empty.
        if (++ticks < 120) queue.asyncAfter(0.5, tick);
    };
    queue.asyncAfter(1.0, tick);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(queue.runUntil([&] { return ticks == 120; }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // The first tick comes at 1.0 and 119 more follow at half-second steps, so the last one runs
    // at 60.5.
    EXPECT_DOUBLE_EQ(queue.now(), 1.0 + 119 * 0.5);
    // Nothing is left, so a condition that never holds ends too.
    EXPECT_FALSE(queue.runUntil([] { return false; }));
}

TEST(VirtualMainQueueTest, RunUntilStopsAtTheLimit) {
    VirtualMainQueue queue;
    bool ran = false;
    queue.asyncAfter(10.0, [&] { ran = true; });
    // The limit is 0 + 5 and the item is due at 10, so nothing is taken and the clock does not
    // move. The second call counts from 0 again; its limit of 10 equals the deadline, which still
    // counts as due.
    EXPECT_FALSE(queue.runUntil([&] { return ran; }, 5.0));
    EXPECT_FALSE(ran);
    EXPECT_EQ(queue.now(), 0.0);
    EXPECT_TRUE(queue.runUntil([&] { return ran; }, 10.0));
    EXPECT_EQ(queue.now(), 10.0);
}

TEST(VirtualMainQueueTest, TakesItemsFromOtherThreadsInTheirOrder) {
    VirtualMainQueue queue;
    constexpr std::size_t kThreads = 4;
    constexpr int kItems = 2000;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Both `t` and `i` are captured by value because the item runs after the loops have
            // moved on. The vectors need no lock, since items run only on the thread that turns
            // the queue.
            for (int i = 0; i < kItems; ++i) queue.async([&, t, i] { seen[t].push_back(i); });
        });
    }
    std::size_t total = 0;
    while (total < kThreads * kItems) {
        if (queue.waitForWork(std::chrono::seconds(60)))
            total += queue.runUntilIdle();
        else
            break;
    }
    // After the join no thread can post any more, so one last run collects whatever a timed-out
    // wait left behind.
    for (auto& thread : threads) thread.join();
    total += queue.runUntilIdle();
    EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kItems));
    for (std::size_t t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kItems));
        // Virtual time stays at 0, so the sequence number alone decides the order, and each
        // thread's numbers must come back ascending.
        for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[t][static_cast<std::size_t>(i)], i);
    }
}

}  // namespace
}  // namespace tovimar
