/*
 * Keeps work items in a map sorted by deadline and posting number, and runs them on the thread
 * that calls the run methods. Posting only stores an item and signals; the run loops take items
 * one at a time through takeDue(), which also moves the clock. One mutex guards the map, the
 * sequence counter and the clock.
 */
#include "tests/support/virtual_main_queue.h"

#include <algorithm>

namespace tovimar {

void VirtualMainQueue::async(WorkItem item) {
    std::lock_guard lock(mutex_);
    items_.emplace(Key{now_, nextSequence_++}, std::move(item));
    posted_.notify_all();
}

void VirtualMainQueue::asyncAfter(double seconds, WorkItem item) {
    std::lock_guard lock(mutex_);
    items_.emplace(Key{now_ + std::max(0.0, seconds), nextSequence_++}, std::move(item));
    posted_.notify_all();
}

double VirtualMainQueue::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t VirtualMainQueue::pendingCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

double VirtualMainQueue::nextDeadline() const {
    std::lock_guard lock(mutex_);
    return items_.empty() ? -1.0 : items_.begin()->first.first;
}

bool VirtualMainQueue::takeDue(double limit, WorkItem& item) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return false;
    auto first = items_.begin();
    if (first->first.first > limit) return false;
    // Another thread may post at the old time just before advanceBy() sets the clock to its
    // target, so a deadline can lie behind now_; the maximum keeps time from running backwards.
    now_ = std::max(now_, first->first.first);
    item = std::move(first->second);
    items_.erase(first);
    return true;
}

std::size_t VirtualMainQueue::runUntilIdle() {
    std::size_t ran = 0;
    WorkItem item;
    // The lock is never held while an item runs: items put more items.
    while (takeDue(now(), item)) {
        if (item) item();
        ++ran;
    }
    return ran;
}

std::size_t VirtualMainQueue::advanceBy(double seconds) {
    const double target = now() + std::max(0.0, seconds);
    std::size_t ran = 0;
    WorkItem item;
    while (takeDue(target, item)) {
        if (item) item();
        ++ran;
    }
    std::lock_guard lock(mutex_);
    now_ = std::max(now_, target);
    return ran;
}

// A past deadline becomes a step of zero, which still runs items already due.
std::size_t VirtualMainQueue::runUntil(double virtualDeadline) {
    return advanceBy(virtualDeadline - now());
}

bool VirtualMainQueue::runUntil(const std::function<bool()>& done, double maxSeconds) {
    const double limit = now() + std::max(0.0, maxSeconds);
    WorkItem item;
    while (!done()) {
        // Time stays at the last item run here, it does not jump to the limit.
        if (!takeDue(limit, item)) return done();
        if (item) item();
    }
    return true;
}

bool VirtualMainQueue::waitForWork(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, timeout, [this] { return !items_.empty(); });
}

}  // namespace tovimar
