#pragma once
// The main queue: work items that run on the application's main thread.
//
// Every controller field is touched on the main thread only; code on other
// threads (pipe readers, completion handlers) reaches the controller by
// putting a work item here. Immediate items run in the order they were put.

#include <functional>

namespace tovimar {

using WorkItem = std::function<void()>;

class MainQueue {
public:
    virtual ~MainQueue() = default;

    // Runs `item` on the main thread after every immediate item put before it.
    // Callable from any thread.
    virtual void async(WorkItem item) = 0;

    // Runs `item` on the main thread once `seconds` have passed. Callable from
    // any thread. Items with the same deadline run in the order they were put.
    virtual void asyncAfter(double seconds, WorkItem item) = 0;
};

}  // namespace tovimar
