#pragma once
// A main queue with virtual time, for tests.
//
// Nothing runs by itself: the test's thread (the "main thread" of the test)
// turns the queue with runUntilIdle(), advanceBy() or runUntil(), and every
// item runs on that thread inside those calls. Virtual time starts at 0 and
// moves only when the test advances it, so a supervision of 120 half-second
// ticks runs in milliseconds.
//
// Ordering: every item has a deadline (now() at posting for async(), now() +
// seconds for asyncAfter()) and runs in deadline order; items with equal
// deadlines run in the order they were put. An immediate item therefore runs
// before every item whose deadline is later than the moment it was put.
//
// Posting is callable from any thread (pipe readers put items from theirs).

#include "platform/main_queue.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace tovimar {

class VirtualMainQueue final : public MainQueue {
public:
    VirtualMainQueue() = default;
    VirtualMainQueue(const VirtualMainQueue&) = delete;
    VirtualMainQueue& operator=(const VirtualMainQueue&) = delete;

    void async(WorkItem item) override;
    void asyncAfter(double seconds, WorkItem item) override;

    // Virtual seconds since the queue was made.
    double now() const;
    // Items waiting, due or not.
    std::size_t pendingCount() const;
    // The deadline of the earliest waiting item, or a negative value when none waits.
    double nextDeadline() const;

    // Runs every item that is due now, including items those put for now,
    // without moving time. Returns how many ran.
    std::size_t runUntilIdle();
    // Moves time forward by `seconds`, running each item when its deadline is
    // reached (now() equals the item's deadline while it runs); ends at
    // exactly the old now() + seconds. Returns how many ran.
    std::size_t advanceBy(double seconds);
    // The same as advanceBy(virtualDeadline - now()); does nothing for a
    // deadline in the past.
    std::size_t runUntil(double virtualDeadline);
    // Runs items one at a time in order, moving time to each, until `done`
    // returns true (checked before the first item and after each), no item is
    // left, or the next item lies beyond now() + maxSeconds. Returns done().
    bool runUntil(const std::function<bool()>& done, double maxSeconds = 3600.0);

    // Blocks the calling thread until at least one item waits or `timeout`
    // of real time has passed; returns whether one waits. For tests whose
    // items come from other threads (pipe readers).
    bool waitForWork(std::chrono::milliseconds timeout);

private:
    using Key = std::pair<double, std::uint64_t>;
    // Takes the earliest item if its deadline is at most `limit`.
    bool takeDue(double limit, WorkItem& item);

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::map<Key, WorkItem> items_;
    std::uint64_t nextSequence_ = 0;
    double now_ = 0.0;
};

}  // namespace tovimar
