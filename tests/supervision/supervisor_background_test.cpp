// The startup supervisor on Qt's event loop with the system's background
// queue: each tick's look at the system runs off the main thread, and the
// run is still one chain of ticks with the same texts; a Cancel that comes
// while a look runs ends the run with that tick; a controller that goes away
// meanwhile is never reached by the late answer.
//
// The system is scripted by look (a tick's one question to the process
// table, with the window check that may follow it), not by time: ticks here
// take real half seconds.

#include "platform/linux/background_queue_posix.h"
#include "platform/process_table.h"
#include "platform/qt/main_queue_qt.h"
#include "platform/window_server.h"
#include "tests/support/controller_rig.h"
#include "tests/support/launcher_texts.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovimar {
namespace {

using testing::ControllerRig;
using testing::RigOptions;

using namespace testing::launcher_texts;

// What look `n` (from 1) finds.
struct Look {
    PIDList inBundle;
    PIDList program;
    bool windowOnScreen = false;
};

// Any thread. A look may be held at its start until the test lets it go.
class ScriptedLooks final : public ProcessTable, public WindowServer {
public:
    explicit ScriptedLooks(std::function<Look(int)> script) : script_(std::move(script)) {}

    PIDList findPIDs(const std::string&) override { return {}; }

    std::vector<PIDList> findPIDsForEach(const std::vector<ProcessQuery>& queries) override {
        // The start sequence's one question: nothing ran before the start.
        if (queries.size() != 2) return std::vector<PIDList>(queries.size());
        std::unique_lock lock(mutex_);
        const int look = ++looks_;
        if (std::this_thread::get_id() == mainThread_) onMainThread_ = true;
        mostAtOnce_ = std::max(mostAtOnce_, ++running_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return look != holdAt_; });
        current_ = script_(look);
        --running_;
        return {current_.inBundle, current_.program};
    }

    void killPIDs(const PIDList& pids) override {
        std::lock_guard lock(mutex_);
        kills_.push_back(pids);
    }

    std::unique_ptr<RunningApplication> runningApplication(int pid) override {
        std::lock_guard lock(mutex_);
        if (std::find(current_.program.begin(), current_.program.end(), std::to_string(pid)) ==
            current_.program.end())
            return nullptr;
        return std::make_unique<App>();
    }

    bool visitWindowList(const std::function<bool(const WindowDescription&)>& visit) override {
        Look look;
        {
            std::lock_guard lock(mutex_);
            look = current_;
        }
        for (const std::string& id : look.program)
            if (!visit(WindowDescription{std::stoi(id), look.windowOnScreen})) break;
        return true;
    }

    // Look `n` waits at its start until release().
    void holdAt(int n) {
        std::lock_guard lock(mutex_);
        holdAt_ = n;
    }
    void release() {
        std::lock_guard lock(mutex_);
        holdAt_ = 0;
        changed_.notify_all();
    }
    bool isHeldAt(int n) {
        std::lock_guard lock(mutex_);
        return holdAt_ == n && looks_ == n;
    }

    int looks() {
        std::lock_guard lock(mutex_);
        return looks_;
    }
    int mostAtOnce() {
        std::lock_guard lock(mutex_);
        return mostAtOnce_;
    }
    bool askedOnTheMainThread() {
        std::lock_guard lock(mutex_);
        return onMainThread_;
    }
    std::vector<PIDList> kills() {
        std::lock_guard lock(mutex_);
        return kills_;
    }

private:
    struct App final : RunningApplication {
        bool isFinishedLaunching() const override { return true; }
        void activateIgnoringOtherApps() override {}
        void unhide() override {}
    };

    std::function<Look(int)> script_;
    const std::thread::id mainThread_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::condition_variable changed_;
    int looks_ = 0, running_ = 0, mostAtOnce_ = 0, holdAt_ = 0;
    bool onMainThread_ = false;
    Look current_;
    std::vector<PIDList> kills_;
};

RigOptions onTheEventLoop(const std::shared_ptr<ScriptedLooks>& system) {
    RigOptions options;
    options.queue = RigOptions::Queue::qt;
    options.doubles.processTable = system;
    options.doubles.windowServer = system;
    options.doubles.application = std::make_shared<testing::RecordingApplication>();
    return options;
}

TEST(SupervisorOnTheEventLoop, LooksRunOffTheMainThreadOneTickAfterAnother) {
    auto system = std::make_shared<ScriptedLooks>([](int look) {
        return Look{{"250"}, {"250"}, look >= 4};
    });
    ControllerRig rig(onTheEventLoop(system));
    rig.start();
    ASSERT_TRUE(rig.turnUntil([&] { return rig.console().ends_with(kSuccess); }));

    EXPECT_EQ(rig.console(), kStarting + kStarted + "..." + kSuccess);
    // The success report comes 1 s after the last tick, later than another
    // tick would have: there was none.
    EXPECT_EQ(system->looks(), 4);
    EXPECT_EQ(system->mostAtOnce(), 1);
    EXPECT_FALSE(system->askedOnTheMainThread());
    EXPECT_EQ(rig.controller().buttonAction, ButtonActionType::start);
}

TEST(SupervisorOnTheEventLoop, CancelDuringALookEndsTheRunWithThatTick) {
    auto system = std::make_shared<ScriptedLooks>([](int) { return Look{{"500"}, {}}; });
    system->holdAt(3);
    ControllerRig rig(onTheEventLoop(system));
    rig.start();
    ASSERT_TRUE(rig.turnUntil([&] { return system->isHeldAt(3); }));
    EXPECT_EQ(rig.console(), kStarting + "..");

    rig.controller().startWineScript(nullptr);  // Cancel
    system->release();
    ASSERT_TRUE(rig.turnUntil([&] { return rig.console().ends_with(kTryAgain); }));

    EXPECT_EQ(rig.console(), kStarting + "..." + kCancel + "##" + kTryAgain);
    EXPECT_EQ(system->looks(), 3);
    EXPECT_TRUE(system->kills().empty());
    EXPECT_EQ(rig.controller().buttonAction, ButtonActionType::start);
}

// The look's answer comes back to a main queue that still runs, for a
// controller that has gone: it must do nothing.
TEST(SupervisorOnTheEventLoop, ControllerGoneDuringALookIsNeverReached) {
    auto system = std::make_shared<ScriptedLooks>([](int) { return Look{{"600"}, {}}; });
    system->holdAt(1);
    // Queues of the test's own, which outlive the controller.
    auto mainQueue = std::make_shared<QtMainQueue>();
    auto background = std::make_shared<ThreadBackgroundQueue>();
    RigOptions options = onTheEventLoop(system);
    options.doubles.mainQueue = mainQueue;
    options.doubles.backgroundQueue = background;
    auto rig = std::make_unique<ControllerRig>(std::move(options));
    rig->start();
    ASSERT_TRUE(rig->turnUntil([&] { return system->isHeldAt(1); }));

    rig.reset();
    system->release();
    // Once the background queue has finished the look, its answer is on the
    // main queue ahead of this item.
    bool answered = false;
    background->async([&] { mainQueue->async([&] { answered = true; }); });
    ASSERT_TRUE(
        testing::pollUntil([&] { return answered; }, std::chrono::seconds(60),
                           [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }));
    EXPECT_EQ(system->looks(), 1);
}

}  // namespace
}  // namespace tovimar
