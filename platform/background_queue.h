#pragma once
// Work that runs off the main thread (a serial dispatch queue of its own).
//
// Items run one at a time, in the order they were put, on a thread that is
// not the main thread; an item reaches the controller only by putting a work
// item on the main queue, like the pipe readers. For what would otherwise
// stall the window: the supervisor's look at the processes and windows of
// each tick.

#include "platform/main_queue.h"

namespace tovimar {

class BackgroundQueue {
public:
    virtual ~BackgroundQueue() = default;
    // Runs `item` after every item put before it. Callable from any thread.
    virtual void async(WorkItem item) = 0;
};

}  // namespace tovimar
