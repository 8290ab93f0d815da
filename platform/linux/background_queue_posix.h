#pragma once
// The background queue on one thread of its own, scheduled as batch work of
// a lower priority (SCHED_BATCH, nice 10), so that handing it an item never
// stalls the thread that hands it.
//
// The thread starts with the first item; while no thread can be started (the
// system's limit of threads or memory) an item runs at once on the thread that
// puts it. Destroying the queue waits for the
// item that is running, drops those still waiting and ends the thread; an
// item therefore holds (shared) what it uses and never the queue itself.

#include "platform/background_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tovimar {

class ThreadBackgroundQueue final : public BackgroundQueue {
public:
    ThreadBackgroundQueue() = default;
    ~ThreadBackgroundQueue() override;
    ThreadBackgroundQueue(const ThreadBackgroundQueue&) = delete;
    ThreadBackgroundQueue& operator=(const ThreadBackgroundQueue&) = delete;

    void async(WorkItem item) override;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<WorkItem> items_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tovimar
