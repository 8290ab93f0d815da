/*
 * Wraps the Qt main queue and level meter so that a test can see what passed through them. timed()
 * wraps each work item before the inner queue gets it, and its run is kept under a mutex until
 * takeRuns() collects it. Calls to the meter go on to the real one, with values and visibility
 * noted on the way.
 */
#include "tests/support/qt_doubles.h"

#include "platform/qt/level_indicator_qt.h"
#include "platform/qt/main_queue_qt.h"

#include <QProgressBar>

#include <utility>

#include <time.h>

namespace tovimar::testing {

namespace {

double threadCpuMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

// ---- TimedMainQueue ----

TimedMainQueue::TimedMainQueue() : inner_(std::make_unique<QtMainQueue>()) {}

TimedMainQueue::~TimedMainQueue() = default;

void TimedMainQueue::async(WorkItem item) { inner_->async(timed(std::move(item))); }

void TimedMainQueue::asyncAfter(double seconds, WorkItem item) {
    inner_->asyncAfter(seconds, timed(std::move(item)));
}

std::vector<TimedMainQueue::Run> TimedMainQueue::takeRuns() {
    std::lock_guard lock(mutex_);
    // Swapping in an empty vector under the lock hands each run out only once.
    return std::exchange(runs_, {});
}

void TimedMainQueue::close() { inner_->close(); }

WorkItem TimedMainQueue::timed(WorkItem item) {
    // The closure holds a bare `this`, so it must not run after this object is gone.
    return [this, item = std::move(item)] {
        const double cpuStart = threadCpuMilliseconds();
        const Clock::time_point start = Clock::now();
        item();
        const Clock::time_point end = Clock::now();
        const double cpu = threadCpuMilliseconds() - cpuStart;
        // Locked only after the item has run, so an item may itself call async() or takeRuns().
        std::lock_guard lock(mutex_);
        runs_.push_back({start, end, cpu});
    };
}

// ---- NotingLevelIndicator ----

NotingLevelIndicator::NotingLevelIndicator()
    : bar_(std::make_unique<QProgressBar>()),
      meter_(std::make_unique<QtLevelIndicator>(bar_.get())) {}

NotingLevelIndicator::~NotingLevelIndicator() = default;

void NotingLevelIndicator::setMinValue(double value) { meter_->setMinValue(value); }
void NotingLevelIndicator::setMaxValue(double value) { meter_->setMaxValue(value); }
void NotingLevelIndicator::setDoubleValue(double value) {
    values.push_back(value);
    meter_->setDoubleValue(value);
}
double NotingLevelIndicator::doubleValue() const { return meter_->doubleValue(); }
void NotingLevelIndicator::setHidden(bool hidden) {
    // Stays true once set; hiding the meter again does not clear it.
    if (!hidden) shown = true;
    meter_->setHidden(hidden);
}
bool NotingLevelIndicator::isHidden() const { return meter_->isHidden(); }

}  // namespace tovimar::testing
