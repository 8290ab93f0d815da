#include "platform/qt/main_queue_qt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <utility>

namespace tovimar {

namespace {

using Clock = std::chrono::steady_clock;

const QEvent::Type kImmediateEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kDelayedEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct ImmediateEvent final : QEvent {
    explicit ImmediateEvent(WorkItem i) : QEvent(kImmediateEvent), item(std::move(i)) {}
    WorkItem item;
};

struct DelayedEvent final : QEvent {
    DelayedEvent(Clock::time_point d, std::uint64_t s, WorkItem i)
        : QEvent(kDelayedEvent), deadline(d), sequence(s), item(std::move(i)) {}
    Clock::time_point deadline;
    std::uint64_t sequence;
    WorkItem item;
};

}  // namespace

// Lives on the main thread; everything in it runs there.
class QtMainQueue::Receiver final : public QObject {
public:
    explicit Receiver(const std::atomic<bool>& closed) : closed_(closed) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { runDueItems(); });
    }

    void forgetDelayedItems() {
        delayed_.clear();
        timer_.stop();
    }

protected:
    bool event(QEvent* e) override {
        if ((e->type() == kImmediateEvent || e->type() == kDelayedEvent) && closed_) return true;
        if (e->type() == kImmediateEvent) {
            WorkItem item = std::move(static_cast<ImmediateEvent*>(e)->item);
            if (item) item();
            return true;
        }
        if (e->type() == kDelayedEvent) {
            auto* d = static_cast<DelayedEvent*>(e);
            delayed_.emplace(Key{d->deadline, d->sequence}, std::move(d->item));
            arm();
            return true;
        }
        return QObject::event(e);
    }

private:
    using Key = std::pair<Clock::time_point, std::uint64_t>;

    void runDueItems() {
        // Items that become due while others run wait for the next turn, so a
        // burst of due items never holds the loop longer than it must.
        const Clock::time_point now = Clock::now();
        while (!closed_ && !delayed_.empty() && delayed_.begin()->first.first <= now) {
            WorkItem item = std::move(delayed_.begin()->second);
            delayed_.erase(delayed_.begin());
            if (item) item();
        }
        arm();
    }

    void arm() {
        if (delayed_.empty()) {
            timer_.stop();
            return;
        }
        const auto wait = delayed_.begin()->first.first - Clock::now();
        // Round up: a timer that fires a fraction early would find nothing due.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        timer_.start(static_cast<int>(std::clamp<long long>(ms, 0, 24LL * 3600 * 1000)));
    }

    const std::atomic<bool>& closed_;
    QTimer timer_;
    std::map<Key, WorkItem> delayed_;
};

QtMainQueue::QtMainQueue() : receiver_(std::make_unique<Receiver>(closed_)) {}

QtMainQueue::~QtMainQueue() { close(); }

void QtMainQueue::async(WorkItem item) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    QCoreApplication::postEvent(receiver_.get(), new ImmediateEvent(std::move(item)));
}

void QtMainQueue::asyncAfter(double seconds, WorkItem item) {
    // Clamped so that the deadline stays representable; NaN counts as no delay.
    const double bounded = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, 1e8);
    const auto delay =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
    const Clock::time_point deadline = Clock::now() + delay;
    std::lock_guard lock(mutex_);
    if (closed_) return;
    QCoreApplication::postEvent(receiver_.get(),
                                new DelayedEvent(deadline, nextSequence_++, std::move(item)));
}

void QtMainQueue::close() {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
    }
    if (QCoreApplication::instance() &&
        QCoreApplication::instance()->thread() == QThread::currentThread()) {
        receiver_->forgetDelayedItems();
    }
}

bool QtMainQueue::isClosed() const { return closed_; }

}  // namespace tovimar
