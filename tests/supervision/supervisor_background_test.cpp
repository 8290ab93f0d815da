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
#include "tests/support/scripted_system.h"

#include <gtest/gtest.h>

namespace tovimar {
namespace {

using testing::ControllerRig;
using testing::Look;
using testing::RigOptions;
using testing::ScriptedLooks;

using namespace testing::launcher_texts;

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
