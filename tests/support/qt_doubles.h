#pragma once
// Doubles made of the system's Qt services, watched by the test or the
// benchmark: the main queue of Qt's event loop that times its items, and the
// window's level meter on a Qt bar that notes what it shows. Needs the
// QApplication of the test's main().

#include "platform/controls.h"
#include "platform/main_queue.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

class QProgressBar;

namespace tovimar {
class QtLevelIndicator;
class QtMainQueue;
}  // namespace tovimar

namespace tovimar::testing {

// The main queue of Qt's event loop, noting when each of its items ran and
// the main thread's CPU time in it. Items are put from any thread and run on
// the main thread, as with the system's queue; the runs may be taken from any
// thread.
class TimedMainQueue final : public MainQueue {
public:
    using Clock = std::chrono::steady_clock;
    struct Run {
        Clock::time_point start, end;
        // The main thread's CPU time in the item.
        double cpuMilliseconds = 0;
    };

    TimedMainQueue();
    ~TimedMainQueue() override;
    void async(WorkItem item) override;
    void asyncAfter(double seconds, WorkItem item) override;
    // The runs noted since the last call, in the order they ended.
    std::vector<Run> takeRuns();
    // As the system's queue: items put after this never run.
    void close();

private:
    WorkItem timed(WorkItem item);

    std::unique_ptr<QtMainQueue> inner_;
    std::mutex mutex_;
    std::vector<Run> runs_;
};

// The window's level meter on a Qt bar of its own, noting every value it
// shows and whether it was ever shown.
class NotingLevelIndicator final : public LevelIndicator {
public:
    NotingLevelIndicator();
    ~NotingLevelIndicator() override;
    void setMinValue(double value) override;
    void setMaxValue(double value) override;
    void setDoubleValue(double value) override;
    double doubleValue() const override;
    void setHidden(bool hidden) override;
    bool isHidden() const override;

    std::vector<double> values;
    bool shown = false;

private:
    std::unique_ptr<QProgressBar> bar_;
    std::unique_ptr<QtLevelIndicator> meter_;
};

}  // namespace tovimar::testing
