// The start button's two branches with real start scripts: what a start
// prepares for the supervisor, what the script gets and shows, and a cancel.

#include "controller/program_configuration.h"
#include "platform/process_table.h"
#include "tests/support/controller_rig.h"
#include "tests/support/doubles.h"
#include "tests/support/launcher_texts.h"
#include "tests/support/virtual_main_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tovimar {
namespace {

using testing::ControllerRig;
using testing::FixedDesktopScale;
using testing::FixedProcessTable;
using testing::kDebugArguments;
using testing::kStarting;
using testing::RigOptions;

RigOptions withScript(ProcessTable* table, std::optional<std::string> script) {
    RigOptions options;
    if (table) options.doubles.processTable = testing::borrowed(*table);
    options.startScript = std::move(script);
    return options;
}

// Prints its arguments on standard output and a line on standard error.
const std::string kEchoScript = "#!/bin/bash\necho \"$# args:$*\"\necho oops >&2\n";
// Runs until it is terminated.
const std::string kWaitingScript = "#!/bin/bash\necho waiting\nexec sleep 300\n";

struct ArgumentsCase {
    const char* name;
    bool debugOutput;
    std::vector<std::string> arguments;
    std::string shown;
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

class StartArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(StartArgumentsTest, LaunchesTheScriptAndHandsOverToTheSupervisor) {
    const ArgumentsCase& c = GetParam();
    FixedProcessTable table({"11", "12"});
    ControllerRig rig(withScript(&table, kEchoScript));
    rig.setDebugOutput(c.debugOutput);
    rig.controller().wineErrorPath = "/old/log";
    rig.controller().checkWineCount = 37;
    rig.controller().doingCancel = true;

    rig.start();

    AppDelegate& controller = rig.controller();
    EXPECT_EQ(controller.scriptProcess->executable(), rig.resourcePath() + "/startwine.sh");
    EXPECT_EQ(controller.scriptProcess->arguments(), c.arguments);
    // The bundle's processes, then whether its program runs already.
    EXPECT_EQ(table.patterns, (std::vector<std::string>{rig.bundlePath(), wineProgramExeName}));
    EXPECT_EQ(controller.existingWinePIDs, (PIDList{"11", "12"}));
    EXPECT_EQ(controller.checkWineCount, 0);
    EXPECT_EQ(controller.wineErrorPath, "");
    EXPECT_FALSE(controller.doingCancel);
    EXPECT_EQ(controller.buttonAction, ButtonActionType::cancel);
    EXPECT_EQ(rig.startButtonTitle(), "Cancel");
    EXPECT_TRUE(controller.startButton->isEnabled());

    // The script's output arrives through the readers: standard output as
    // it is, standard error after "ERR: ", in whatever order the two meet.
    ASSERT_TRUE(rig.turnUntil([&] {
        const std::string console = rig.console();
        return console.find(c.shown) != std::string::npos &&
               console.find("ERR: oops\n") != std::string::npos;
    })) << rig.console();
    EXPECT_EQ(rig.console().rfind(kStarting, 0), 0u);
    EXPECT_EQ(rig.console().size(), kStarting.size() + c.shown.size() + 10);

    // The first tick is the one item left, 1 s after the start.
    EXPECT_EQ(rig.queue().pendingCount(), 1u);
    EXPECT_DOUBLE_EQ(rig.queue().nextDeadline(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    DebugOutput, StartArgumentsTest,
    ::testing::Values(ArgumentsCase{"Off", false, {}, "0 args:\n"},
                      ArgumentsCase{"On", true, kDebugArguments,
                                    "3 args:-d +loaddll,+midi,warn+sound,+winedbg,warn-ntdll,+seh "
                                    "-v\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The start script learns the desktop's DPI, so the prefix can follow it;
// the rest of its environment is the launcher's.
TEST(StartSequenceTest, TheScriptIsToldTheDesktopsScale) {
    FixedProcessTable table;
    RigOptions options =
        withScript(&table, "#!/bin/bash\necho \"dpi=$TOVIMAR_DESKTOP_DPI home=$HOME\"\n");
    options.doubles.desktopScale = std::make_shared<FixedDesktopScale>(std::nullopt, 2.0);
    ControllerRig rig(std::move(options));
    rig.start();
    const std::string expected = kStarting + "dpi=192 home=" + std::getenv("HOME") + "\n";
    EXPECT_TRUE(rig.turnUntil([&] { return rig.console() == expected; })) << rig.console();
}

TEST(StartSequenceTest, MissingScriptStillStartsTheRun) {
    FixedProcessTable table;
    ControllerRig rig(withScript(&table, std::nullopt));
    rig.start();

    const std::string console = rig.console();
    EXPECT_EQ(console.rfind(kStarting + "LAUNCH ERROR: ", 0), 0u) << console;
    EXPECT_EQ(console.back(), '\n');
    EXPECT_EQ(rig.startButtonTitle(), "Cancel");
    EXPECT_EQ(rig.controller().buttonAction, ButtonActionType::cancel);
    EXPECT_FALSE(rig.controller().runningIndicator->isAnimating());
    EXPECT_EQ(rig.queue().pendingCount(), 1u);
}

TEST(StartSequenceTest, CancelEndsTheScriptAndMarksTheRun) {
    FixedProcessTable table;
    ControllerRig rig(withScript(&table, kWaitingScript));
    rig.start();
    const std::shared_ptr<Task> script = rig.controller().scriptProcess;
    ASSERT_TRUE(script->isRunning());
    EXPECT_TRUE(rig.controller().runningIndicator->isAnimating());
    ASSERT_TRUE(rig.turnUntil([&] { return rig.console() == kStarting + "waiting\n"; }));

    // Twice: a second press while the cancel waits for its tick is another cancel.
    for (int press = 0; press < 2; ++press) {
        rig.controller().startWineScript(nullptr);
        EXPECT_EQ(rig.controller().checkWineCount, 120);
        EXPECT_TRUE(rig.controller().doingCancel);
        EXPECT_EQ(rig.controller().scriptProcess, script);
        EXPECT_EQ(rig.startButtonTitle(), "Cancel");
        EXPECT_EQ(rig.controller().buttonAction, ButtonActionType::cancel);
    }
    EXPECT_TRUE(testing::pollUntil([&] { return !script->isRunning(); }));
    rig.queue().runUntilIdle();
    EXPECT_EQ(rig.console(), kStarting + "waiting\n");
    EXPECT_TRUE(table.kills.empty());
}

// The start's look at the system (the bundle's processes, a copy of the
// program that runs already) is held on the background queue: until its
// answer is in, the main thread has asked the process table nothing and
// launched nothing, and the button is Cancel already. A cancel meanwhile
// launches nothing and is reported by the first tick.
struct LookCase {
    const char* name;
    bool cancelDuringTheLook;
    bool launches;
    std::string console;
};

void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

class StartLookTest : public ::testing::TestWithParam<LookCase> {};

TEST_P(StartLookTest, TheScriptIsLaunchedOnceTheLookIsIn) {
    const LookCase& c = GetParam();
    FixedProcessTable table;
    auto background = std::make_shared<testing::HeldBackgroundQueue>();
    RigOptions options = withScript(&table, "#!/bin/sh\necho launched\n");
    options.doubles.backgroundQueue = background;
    options.launchOptions.quitWhenDone = true;
    ControllerRig rig(std::move(options));
    AppDelegate& controller = rig.controller();

    controller.startWineScript(&controller);
    rig.queue().runUntilIdle();
    EXPECT_TRUE(controller.startLookPending());
    EXPECT_EQ(rig.console(), kStarting);
    EXPECT_EQ(rig.startButtonTitle(), "Cancel");
    EXPECT_TRUE(table.patterns.empty());
    EXPECT_FALSE(controller.scriptProcess->wasLaunched());
    EXPECT_EQ(rig.queue().pendingCount(), 0u);

    if (c.cancelDuringTheLook) controller.startWineScript(nullptr);
    ASSERT_EQ(background->items.size(), 1u);
    background->runHeld();
    rig.queue().runUntilIdle();
    EXPECT_FALSE(controller.startLookPending());
    EXPECT_EQ(table.patterns, (std::vector<std::string>{rig.bundlePath(), wineProgramExeName}));
    EXPECT_EQ(controller.scriptProcess->wasLaunched(), c.launches);
    // The first tick, 1 s after the look came in.
    EXPECT_EQ(rig.queue().pendingCount(), 1u);
    EXPECT_DOUBLE_EQ(rig.queue().nextDeadline(), rig.queue().now() + 1.0);

    if (c.launches) {
        controller.scriptProcess->waitUntilExit();
        rig.noteReaders(2);
        ASSERT_TRUE(rig.waitForReaders());
    }
    // Each tick's look is held too: run it wherever one is out.
    ASSERT_TRUE(testing::pollUntil([&] {
        background->runHeld();
        rig.queue().runUntilIdle();
        if (rig.application().requests.empty()) rig.queue().advanceBy(0.5);
        return !rig.application().requests.empty();
    }));
    EXPECT_EQ(rig.console().substr(0, c.console.size()), c.console);
    EXPECT_TRUE(table.kills.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Looks, StartLookTest,
    ::testing::Values(LookCase{"Answered", false, true, kStarting + "launched\n-"},
                      LookCase{"CancelledMeanwhile", true, false,
                               kStarting + "-" + testing::kCancel + "##" + testing::kTryAgain}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The look's answer comes back to a main queue that still runs, for a
// controller that has gone: it must do nothing.
TEST(StartSequenceTest, ControllerGoneDuringTheStartsLookIsNeverReached) {
    FixedProcessTable table;
    auto background = std::make_shared<testing::HeldBackgroundQueue>();
    auto queue = std::make_shared<VirtualMainQueue>();
    RigOptions options = withScript(&table, "#!/bin/sh\necho launched\n");
    options.doubles.backgroundQueue = background;
    options.doubles.mainQueue = queue;
    auto rig = std::make_unique<ControllerRig>(std::move(options));
    rig->controller().startWineScript(&rig->controller());
    rig.reset();

    background->runHeld();
    EXPECT_EQ(queue->runUntilIdle(), 1u);
    EXPECT_EQ(table.patterns.size(), 2u);
}

TEST(StartSequenceTest, NewStartEndsTheOldScriptAndTheLogFollower) {
    FixedProcessTable table;
    ControllerRig rig(withScript(&table, kWaitingScript));
    rig.setDebugOutput(true);
    rig.start();
    const std::shared_ptr<Task> first = rig.controller().scriptProcess;
    ASSERT_TRUE(first->isRunning());
    const std::string log = rig.directory() / "wine.log";
    testing::writeFile(log, "");
    rig.controller().startErrorLogFollower(log);
    rig.noteReaders(1);
    const std::shared_ptr<Task> follower = rig.controller().tailProcess;
    ASSERT_TRUE(testing::pollUntil([&] { return follower->isRunning(); }));

    // The run ended (its report put the button back); the script still runs.
    rig.controller().resetStartButton();
    rig.start();

    EXPECT_TRUE(testing::pollUntil([&] { return !first->isRunning() && !follower->isRunning(); }));
    EXPECT_NE(rig.controller().scriptProcess, first);
    EXPECT_TRUE(rig.controller().scriptProcess->isRunning());
    rig.controller().startWineScript(nullptr);  // cancel, which ends the second script
    EXPECT_TRUE(testing::pollUntil([&] { return !rig.controller().scriptProcess->isRunning(); }));
}

// A bundle of its own at a path exactly `length` bytes long, with a start
// script that leaves a mark and a Wine runtime that does the same.
std::string bundleAt(const testing::TempDir& dir, std::size_t length, const std::string& mark) {
    std::string path = dir.path();
    const std::string name = "/Tovimar.app";
    while (path.size() + name.size() < length) {
        const std::size_t room = length - path.size() - name.size() - 1;
        path += "/" + std::string(std::min<std::size_t>(room == 0 ? 1 : room, 200), 'd');
    }
    path += name;
    EXPECT_EQ(path.size(), length);
    testing::writeBundle(path, testing::BundleContents{});
    const std::string marker = "#!/bin/sh\necho started > '" + mark + "'\n";
    testing::writeFileAt(path + "/Contents/Resources/startwine.sh", marker, true);
    testing::writeFileAt(path + "/Contents/Frameworks/Wine.bundle/Contents/Resources/bin/wine",
                         marker, true);
    return path;
}

struct BundlePathCase {
    const char* name;
    std::size_t length;
    bool startsWine;
};

void PrintTo(const BundlePathCase& c, std::ostream* os) { *os << c.name; }

class BundlePathTest : public ::testing::TestWithParam<BundlePathCase> {
protected:
    std::string tooLong() const {
        return "Tovimar cannot start from here: the path of its application (" +
               std::to_string(GetParam().length) +
               " bytes) is longer than Wine can use (175 bytes). Move the application to a "
               "folder with a shorter path.\n";
    }

    testing::TempDir dir_{"tovimar-path"};
    const std::string mark_ = dir_ / "started";
};

// Wine runs from a bundle path of at most 175 bytes: a longer one ends the
// start at once, before anything is started, with the failure report.
TEST_P(BundlePathTest, ALongerPathThanWineCanUseEndsTheStartAtOnce) {
    const BundlePathCase& c = GetParam();
    FixedProcessTable table;
    RigOptions options;
    options.bundlePath = bundleAt(dir_, c.length, mark_);
    options.doubles.processTable = testing::borrowed(table);
    options.launchOptions.quitWhenDone = true;
    ControllerRig rig(options);
    rig.start();

    if (c.startsWine) {
        EXPECT_TRUE(testing::pollUntil([&] { return testing::readFile(mark_) == "started\n"; }));
        EXPECT_EQ(rig.queue().pendingCount(), 1u);  // the first tick
        return;
    }
    rig.queue().runUntil([] { return false; }, 3600.0);
    EXPECT_EQ(rig.console(), kStarting + tooLong() + testing::kProblem + "##" + testing::kTryAgain);
    EXPECT_TRUE(table.patterns.empty());
    EXPECT_EQ(rig.startButtonTitle(), "Start Tovimar");
    ASSERT_EQ(rig.application().requests.size(), 1u);
    EXPECT_EQ(rig.application().requests[0].exitStatus, 1);
    EXPECT_DOUBLE_EQ(rig.application().requests[0].time, 1.0);
    EXPECT_FALSE(std::filesystem::exists(mark_));
}

INSTANTIATE_TEST_SUITE_P(Lengths, BundlePathTest,
                         ::testing::Values(BundlePathCase{"AtTheLimit", 175, true},
                                           BundlePathCase{"OneByteLonger", 176, false},
                                           BundlePathCase{"TwoThousandBytes", 2000, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(DirectStartTest, ALongerBundlePathThanWineCanUseStartsNothing) {
    testing::TempDir dir("tovimar-path");
    const std::string mark = dir / "started";
    ControllerRig rig(RigOptions::withoutWindow(bundleAt(dir, 176, mark)));
    rig.controller().startWine(&rig.controller());
    EXPECT_EQ(rig.console(),
              "Tovimar cannot start from here: the path of its application (176 bytes) is longer "
              "than Wine can use (175 bytes). Move the application to a folder with a shorter "
              "path.\n");
    EXPECT_FALSE(std::filesystem::exists(mark));
}

}  // namespace
}  // namespace tovimar
