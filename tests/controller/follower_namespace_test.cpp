// The error log follower's tail processes, counted on the whole process
// table: one at a time, and none left once its run has ended, after a cancel,
// a new start or the launcher's end.
//
// Runs only as PID 1 of a PID namespace of its own, with a /proc of its own
// (scripts/in-private-pid-namespace.sh, see CMakeLists.txt): every tail it
// counts is one of its own, while other launchers and test runs go on beside
// it. Run any other way, each test skips.

#include "platform/pipe.h"
#include "tests/support/controller_rig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace tovimar::testing {
namespace {

namespace fs = std::filesystem;

#define ONLY_IN_A_PRIVATE_PID_NAMESPACE()                                                     \
    if (getpid() != 1)                                                                        \
    GTEST_SKIP() << "counts every tail it can see: runs only as PID 1 of a PID namespace of " \
                    "its own (scripts/in-private-pid-namespace.sh)"

// The tail processes that run (zombies do not count).
int runningTails() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error) != "/usr/bin/tail") continue;
        if (processRuns(std::stol(name))) ++count;
    }
    return count;
}

bool tailsBecome(int count) {
    return pollUntil([&] { return runningTails() == count; });
}

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

// A start script that announces the log the launcher named, on its
// announcement channel, and stays until it is ended.
std::string announcingScript() {
    return "#!/bin/sh\n: > \"$TOVIMAR_WINE_ERROR_LOG\"\n"
           "echo \"wineerrorpath $TOVIMAR_WINE_ERROR_LOG\" >&3\nexec sleep 300\n";
}

class FollowerNamespaceTest : public ::testing::Test {
protected:
    RigOptions withScript() const {
        RigOptions options;
        // An identifier names the logs folder.
        options.info = BundleContents{};
        options.startScript = announcingScript();
        return options;
    }

    // The announced logs' paths are plain.
    TempDir dir_{"tovimar-follower", TempDir::Where::tmp};
    const std::string log_ = dir_ / "wine.log";
};

TEST_F(FollowerNamespaceTest, TwentyAnnouncementsLeaveOneFollowerAndNoneAfterTheRun) {
    ONLY_IN_A_PRIVATE_PID_NAMESPACE();
    ControllerRig rig(RigOptions::eventLoop());
    rig.setDebugOutput(true);
    const std::string stop = dir_ / "stop";
    std::vector<std::string> commands;
    writeFile(log_, "the log\n");
    rig.controller().namedErrorLog = log_;
    for (int i = 1; i <= 20; ++i)
        commands.insert(commands.end(), {"announce", "wineerrorpath " + log_ + "\\n"});
    commands.insert(commands.end(), {"wait-for-file", stop});
    auto announcer = std::make_shared<Task>();
    announcer->setExecutable(testChildPath());
    announcer->setArguments(commands);
    const std::shared_ptr<Pipe> announcements = Pipe::make().valueOr(nullptr);
    announcer->setAnnouncementPipe(announcements);
    const auto [output, error] = rig.controller().launchWithPipes(*announcer);
    rig.controller().attachOutputReader(output, "", true);
    rig.controller().attachAnnouncementReader(announcements);

    ASSERT_TRUE(rig.turnUntil([&] { return rig.controller().wineErrorPath == log_; }));
    ASSERT_TRUE(rig.turnUntil([&] { return runningTails() == 1; })) << runningTails();
    EXPECT_TRUE(rig.turnUntil([&] {
        return rig.console().find(">the log\n") != std::string::npos;
    })) << rig.console();

    // The run ends: its follower ends with it, by itself.
    writeFile(stop, "");
    announcer->waitUntilExit();
    EXPECT_TRUE(tailsBecome(0)) << runningTails();
    EXPECT_TRUE(rig.waitForOutput(" EOF\n", 2));
}

// Starts a run and waits for its own follower (not the one before, which
// may not have been reaped yet).
bool startWithFollower(ControllerRig& rig) {
    const std::shared_ptr<Task> before = rig.controller().tailProcess;
    rig.start();
    rig.noteReaders(1);  // the follower's
    return rig.turnUntil([&] {
        return rig.controller().tailProcess != before && rig.controller().tailProcess->isRunning();
    });
}

TEST_F(FollowerNamespaceTest, CancelAndTheNextStartEndTheFollower) {
    ONLY_IN_A_PRIVATE_PID_NAMESPACE();
    ControllerRig rig(withScript());
    rig.setDebugOutput(true);
    const int descriptorsBefore = openDescriptors();
    for (int cycle = 0; cycle < 10; ++cycle) {
        ASSERT_TRUE(startWithFollower(rig)) << cycle << "\n" << rig.console();
        EXPECT_TRUE(tailsBecome(1)) << cycle << ": " << runningTails();
        if (cycle % 2 == 0) {
            // Cancel: the follower ends with the script.
            rig.controller().startWineScript(&rig.controller());
            EXPECT_TRUE(tailsBecome(0)) << cycle << ": " << runningTails();
        }
        // The run ended either way (its report put the button back); the
        // next start ends what is left of it.
        rig.controller().resetStartButton();
    }
    ASSERT_TRUE(startWithFollower(rig));
    rig.controller().startWineScript(&rig.controller());  // cancel
    EXPECT_TRUE(tailsBecome(0)) << runningTails();
    EXPECT_TRUE(rig.waitForReaders());
    rig.drainQueue();
    EXPECT_TRUE(pollUntil([&] { return openDescriptors() <= descriptorsBefore; }))
        << openDescriptors() << " descriptors, " << descriptorsBefore << " before";
}

TEST_F(FollowerNamespaceTest, TheLaunchersEndEndsTheFollower) {
    ONLY_IN_A_PRIVATE_PID_NAMESPACE();
    ControllerRig rig(withScript());
    rig.setDebugOutput(true);
    ASSERT_TRUE(startWithFollower(rig));
    rig.controller().applicationWillTerminate();
    EXPECT_TRUE(tailsBecome(0));
    // The script is left running, as always.
    EXPECT_TRUE(rig.controller().scriptProcess->isRunning());
    rig.controller().scriptProcess->terminate();
    rig.controller().scriptProcess->waitUntilExit();
}

TEST_F(FollowerNamespaceTest, ADeviceIsNeverFollowed) {
    ONLY_IN_A_PRIVATE_PID_NAMESPACE();
    RigOptions options;
    options.info = BundleContents{};
    options.startScript =
        "#!/bin/sh\nln -s /dev/zero \"$TOVIMAR_WINE_ERROR_LOG\"\n"
        "echo \"wineerrorpath $TOVIMAR_WINE_ERROR_LOG\" >&3\nexec sleep 300\n";
    ControllerRig rig(options);
    rig.setDebugOutput(true);
    rig.start();
    ASSERT_TRUE(rig.turnUntil([&] {
        return !rig.controller().namedErrorLog.empty() &&
               rig.controller().wineErrorPath == rig.controller().namedErrorLog;
    }));
    EXPECT_EQ(runningTails(), 0);
    EXPECT_LT(rig.console().size(), 1024u) << rig.console().substr(0, 1024);
    rig.controller().startWineScript(&rig.controller());
    EXPECT_TRUE(pollUntil([&] { return !rig.controller().scriptProcess->isRunning(); }));
}

}  // namespace
}  // namespace tovimar::testing
