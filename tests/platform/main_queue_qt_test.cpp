// The main queue on Qt's event loop: order across threads, delays, closing.

#include "platform/qt/main_queue_qt.h"
#include "tests/support/event_loop.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tovimar {
namespace {

using Clock = std::chrono::steady_clock;

using testing::turnEventLoopUntil;

TEST(QtMainQueueTest, ImmediateItemsRunOnTheMainThreadInOrder) {
    QtMainQueue queue;
    constexpr std::size_t kThreads = 4;
    constexpr int kItems = 5000;
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> offMain{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kItems; ++i) {
                // t and i are copied, since the loops have moved on or ended by the time the item
                // runs.
                queue.async([&, t, i] {
                    if (std::this_thread::get_id() != mainThread) ++offMain;
                    // Appending without a lock relies on the items running one at a time on the
                    // main thread; offMain counts those that do not.
                    seen[t].push_back(i);
                });
            }
        });
    }
    // With the threads joined, all 20000 items (4 times 5000) are in the queue before the marker
    // is put.
    for (auto& thread : threads) thread.join();
    // Put after everything above: runs last.
    bool last = false;
    queue.async([&] {
        last = true;
        for (const auto& s : seen) EXPECT_EQ(s.size(), static_cast<std::size_t>(kItems));
    });
    EXPECT_TRUE(turnEventLoopUntil([&] { return last; }));
    EXPECT_EQ(offMain.load(), 0);
    // How the four threads interleave is left open; only the order within one thread is checked,
    // as 0 to 4999 in its own list.
    for (std::size_t t = 0; t < kThreads; ++t)
        for (int i = 0; i < kItems; ++i) ASSERT_EQ(seen[t][static_cast<std::size_t>(i)], i);
}

TEST(QtMainQueueTest, DelayedItemsRunAtTheirDeadlineInDeadlineOrder) {
    QtMainQueue queue;
    std::vector<std::string> ran;
    const Clock::time_point start = Clock::now();
    std::vector<Clock::duration> lateness;
    auto at = [&](double seconds, std::string name) {
        // Counted from start, which is taken before asyncAfter is called, so an item that waits
        // its full delay cannot show a negative lateness.
        const Clock::time_point deadline = start + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(seconds));
        queue.asyncAfter(seconds, [&, deadline, name] {
            lateness.push_back(Clock::now() - deadline);
            ran.push_back(name);
        });
    };
    at(0.20, "c");
    at(0.05, "a");
    at(0.10, "b");
    // Due at about 0.15, between b and c. The thread has ended before the loop turns, so the item
    // must outlive the thread that put it.
    std::thread([&] { queue.asyncAfter(0.15, [&] { ran.push_back("from a thread"); }); }).join();
    queue.async([&] { ran.push_back("now"); });
    EXPECT_TRUE(turnEventLoopUntil([&] { return ran.size() == 5; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "a", "b", "from a thread", "c"}));
    for (const auto& late : lateness) EXPECT_GE(late.count(), 0);
}

TEST(QtMainQueueTest, ClosedQueueDropsItems) {
    QtMainQueue queue;
    bool ran = false;
    // Put before the close and due after it; the thread's item below is put after the close.
    // Neither may run.
    queue.asyncAfter(0.01, [&] { ran = true; });
    queue.close();
    EXPECT_TRUE(queue.isClosed());
    std::thread([&] { queue.async([&] { ran = true; }); }).join();
    // Items of an open queue put later, immediate and delayed, run after the
    // dropped ones would have.
    QtMainQueue open;
    bool immediate = false;
    bool delayed = false;
    open.async([&] { immediate = true; });
    // Due at 0.05 against 0.01 for the dropped item, which would therefore have set ran before
    // this wait ends.
    open.asyncAfter(0.05, [&] { delayed = true; });
    EXPECT_TRUE(turnEventLoopUntil([&] { return immediate && delayed; }));
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tovimar
