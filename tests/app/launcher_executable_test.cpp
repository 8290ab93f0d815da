// The launcher executable itself, copied into a bundle of its own with a
// start script that leaves a child running: its options, a whole scripted
// run to its outcome, the transcript, and the child outliving the launcher.

#include "platform/linux/process_info_posix.h"
#include "platform/pipe.h"
#include "platform/process_info.h"
#include "platform/task.h"
#include "tests/support/launcher_texts.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/stat.h>

namespace tovimar {
namespace {

namespace fs = std::filesystem;

struct Finished {
    int status = -1;
    std::string standardOutput;
    std::string standardError;
};

class LauncherExecutableTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path bundle = fs::path(dir_.path()) / "Tovimar.app";
        fs::create_directories(bundle / "Contents/MacOS");
        fs::create_directories(bundle / "Contents/Resources");
        launcher_ = (bundle / "Contents/MacOS/tovimar").string();
        fs::copy_file(TOVIMAR_LAUNCHER, launcher_);
        testing::writeFile(
            (bundle / "Contents/Info.plist").string(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
            "<dict>\n<key>CFBundleIdentifier</key><string>com.tovimar.exetest</string>\n"
            "<key>WineProgramPath</key><string>C:\\tovimar\\tovimar-demo.exe</string>\n"
            "</dict>\n</plist>\n");
        const std::string script = (bundle / "Contents/Resources/startwine.sh").string();
        testing::writeFile(script, "#!/bin/sh\necho $$ > '" + dir_ / "script.pid" + "'\nexec '" +
                                       testing::testChildPath() +
                                       "' line-stdout 'script says hi' sleep 300\n");
        ::chmod(script.c_str(), 0755);
    }

    void TearDown() override {
        // The start script outlives the launcher by design; end it here.
        const std::string pidText = testing::readFile(dir_ / "script.pid");
        if (pidText.empty()) return;
        const int pid = std::stoi(pidText);
        ::kill(pid, SIGTERM);
        EXPECT_TRUE(testing::pollUntil([&] { return !alive(pid); }));
    }

    static bool alive(int pid) {
        // A zombie waiting for its new parent counts as gone.
        const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    }

    // Runs the launcher off-screen, without a display, to its end.
    Finished runLauncher(std::vector<std::string> arguments) {
        Environment environment = PosixProcessInfo().environment();
        environment.erase("DISPLAY");
        environment.erase("WAYLAND_DISPLAY");
        environment["QT_QPA_PLATFORM"] = "offscreen";
        environment["XDG_DATA_HOME"] = dir_ / "data";
        Task task;
        task.setExecutable(launcher_);
        task.setArguments(std::move(arguments));
        task.setEnvironment(environment);
        task.setCurrentDirectory(dir_.path());
        const auto output = Pipe::make();
        const auto error = Pipe::make();
        task.setStandardOutput(output);
        task.setStandardError(error);
        std::string problem;
        EXPECT_TRUE(task.launch(&problem)) << problem;
        Finished finished;
        std::thread errors([&] {
            for (std::string chunk;
                 !(chunk = error->fileHandleForReading().availableData()).empty();)
                finished.standardError += chunk;
        });
        for (std::string chunk; !(chunk = output->fileHandleForReading().availableData()).empty();)
            finished.standardOutput += chunk;
        errors.join();
        task.waitUntilExit();
        finished.status = task.terminationStatus();
        return finished;
    }

    testing::TempDir dir_{"tovimar-exe"};
    std::string launcher_;
};

TEST_F(LauncherExecutableTest, AnUnknownOptionGivesTheUsage) {
    const Finished finished = runLauncher({"--no-such-option"});
    EXPECT_EQ(finished.status, 2);
    EXPECT_NE(finished.standardError.find("usage: tovimar [--console-log PATH] [--quit-when-done]"),
              std::string::npos)
        << finished.standardError;
    EXPECT_TRUE(testing::readFile(dir_ / "script.pid").empty());
}

// Without a display the program's window never comes, so the run ends at
// the supervisor's time limit (about a minute) with the failure report.
TEST_F(LauncherExecutableTest, AScriptedRunEndsWithItsOutcomeAndLeavesTheScriptRunning) {
    const std::string log = dir_ / "console.txt";
    const Finished finished = runLauncher({"--quit-when-done", "--console-log", log});
    EXPECT_EQ(finished.status, 1) << finished.standardError;

    const std::string console = testing::readFile(log);
    EXPECT_EQ(console.rfind(testing::kStarting + "script says hi\n", 0), 0u) << console;
    EXPECT_NE(console.find("There was a problem starting Tovimar."), std::string::npos) << console;
    EXPECT_NE(finished.standardOutput.find("Bundle path " + dir_ / "Tovimar.app" + "\n"),
              std::string::npos);
    EXPECT_NE(finished.standardOutput.find("script says hi\n\n"), std::string::npos);

    const std::string pidText = testing::readFile(dir_ / "script.pid");
    ASSERT_FALSE(pidText.empty());
    EXPECT_TRUE(alive(std::stoi(pidText)));
}

}  // namespace
}  // namespace tovimar
