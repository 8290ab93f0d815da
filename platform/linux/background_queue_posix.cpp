#include "platform/linux/background_queue_posix.h"

#include <system_error>
#include <utility>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tovimar {

namespace {
// Below the main thread's 0, yet far from the idle end, so that the work still
// gets done on a busy machine.
constexpr int kNiceness = 10;
}  // namespace

ThreadBackgroundQueue::~ThreadBackgroundQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        items_.clear();
    }
    posted_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ThreadBackgroundQueue::async(WorkItem item) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // No thread to be had (the system's limit of threads or
                // memory): the item runs at once, here, rather than never; a
                // later item tries to start the thread again.
            }
        }
        if (thread_.joinable()) {
            items_.push_back(std::move(item));
            item = nullptr;
        }
    }
    if (item) {
        item();
        return;
    }
    posted_.notify_one();
}

void ThreadBackgroundQueue::run() {
    // Batch work of a lower priority for the scheduler: a woken item does
    // not take the CPU from the thread that put it (the main thread, which
    // would otherwise wait for the item it has just handed off), and where
    // both share a CPU the main thread comes first. Best effort.
    const sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNiceness);

    std::unique_lock lock(mutex_);
    while (true) {
        posted_.wait(lock, [this] { return stopping_ || !items_.empty(); });
        if (stopping_) return;
        WorkItem item = std::move(items_.front());
        items_.pop_front();
        // Never held while an item runs: items put further items.
        lock.unlock();
        if (item) item();
        // Dropped before the lock is taken again: what the item captured may
        // put items itself when it goes.
        item = nullptr;
        lock.lock();
    }
}

}  // namespace tovimar
