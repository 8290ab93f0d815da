// The start button's two branches with real start scripts: what a start
// prepares for the supervisor, what the script gets and shows, and a cancel.

#include "platform/process_table.h"
#include "tests/support/controller_rig.h"
#include "tests/support/launcher_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovimar {
namespace {

using testing::ControllerRig;
using testing::kDebugArguments;
using testing::kStarting;
using testing::RigOptions;

// Lists the same processes every time, and counts the questions.
class FixedProcessTable final : public ProcessTable {
public:
    explicit FixedProcessTable(PIDList ids) : ids_(std::move(ids)) {}
    PIDList findPIDs(const std::string& pattern) override {
        patterns.push_back(pattern);
        return ids_;
    }
    void killPIDs(const PIDList& pids) override { kills.push_back(pids); }
    std::vector<std::string> patterns;
    std::vector<PIDList> kills;

private:
    PIDList ids_;
};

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
    EXPECT_EQ(table.patterns, (std::vector<std::string>{rig.bundlePath()}));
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
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartSequenceTest, MissingScriptStillStartsTheRun) {
    FixedProcessTable table({});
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
    FixedProcessTable table({});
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

TEST(StartSequenceTest, NewStartEndsTheOldScriptAndTheLogFollower) {
    FixedProcessTable table({});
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

}  // namespace
}  // namespace tovimar
