#pragma once
// The main queue on Qt's event loop.
//
// Immediate items are posted events to a receiver that lives on the main
// thread; Qt delivers posted events to one receiver in the order they were
// posted, from whichever threads, so immediate items run in the order they
// were put. Delayed items are handed to the main thread the same way and kept
// there, in (deadline, posting order), under one precise timer that is armed
// for the earliest deadline.

#include "platform/main_queue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tovimar {

class QtMainQueue final : public MainQueue {
public:
    // Makes the queue of the calling thread, which must be the thread of the
    // QCoreApplication (its main thread), after the application exists.
    QtMainQueue();
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    void async(WorkItem item) override;
    void asyncAfter(double seconds, WorkItem item) override;

    // Stops the queue: no item runs any more, whether it was put before or
    // after. For the end of the event loop, since pipe readers of children
    // that keep running go on putting items. Callable from any thread.
    void close();
    bool isClosed() const;

private:
    class Receiver;
    // Posting holds the mutex, so no post can race with the destruction of
    // the receiver; the flag alone is read on the main thread per item.
    mutable std::mutex mutex_;
    std::atomic<bool> closed_{false};
    std::atomic<std::uint64_t> nextSequence_{0};
    std::unique_ptr<Receiver> receiver_;
};

}  // namespace tovimar
