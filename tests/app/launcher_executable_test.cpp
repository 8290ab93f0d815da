// The launcher executable itself, copied into a bundle of its own with a
// start script that leaves a child running: its options, a whole scripted
// run to its outcome, the transcript, and the child outliving the launcher;
// how it stands up to closed standard descriptors, a low open-file limit and
// being quit while its start script goes on writing.

#include "platform/linux/process_info_posix.h"
#include "platform/pipe.h"
#include "platform/process_info.h"
#include "platform/task.h"
#include "tests/support/launcher_texts.h"
#include "tests/support/test_paths.h"
#include "tests/support/xvfb_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace tovimar {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;

struct Finished {
    int status = -1;
    std::string standardOutput;
    std::string standardError;
};

// A launcher started by a test, its standard output and error read as they
// come. A launcher still running when the object goes is ended.
class LauncherRun {
public:
    LauncherRun(const std::vector<std::string>& command, Environment environment,
                const std::string& directory)
        : output_(Pipe::make()), error_(Pipe::make()) {
        task_.setExecutable(command.front());
        task_.setArguments({command.begin() + 1, command.end()});
        task_.setEnvironment(std::move(environment));
        task_.setCurrentDirectory(directory);
        task_.setStandardOutput(output_);
        task_.setStandardError(error_);
        std::string problem;
        EXPECT_TRUE(task_.launch(&problem)) << problem;
        readers_.emplace_back([this] { readAll(*output_, finished_.standardOutput); });
        readers_.emplace_back([this] { readAll(*error_, finished_.standardError); });
    }

    ~LauncherRun() {
        task_.terminate();
        finish(60s);
    }

    int pid() const { return task_.processIdentifier(); }

    // Waits for the launcher's end; false (and the launcher ended) when it
    // has not ended within `timeout`.
    bool finish(std::chrono::seconds timeout) {
        const bool ended = testing::pollUntil([&] { return !task_.isRunning(); }, timeout);
        if (!ended) task_.terminate();
        task_.waitUntilExit();
        for (std::thread& reader : readers_)
            if (reader.joinable()) reader.join();
        finished_.status = task_.terminationStatus();
        return ended;
    }

    const Finished& finished() const { return finished_; }

private:
    static void readAll(Pipe& pipe, std::string& into) {
        for (std::string chunk; !(chunk = pipe.fileHandleForReading().availableData()).empty();)
            into += chunk;
    }

    Task task_;
    std::shared_ptr<Pipe> output_;
    std::shared_ptr<Pipe> error_;
    std::vector<std::thread> readers_;
    Finished finished_;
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

    // The launcher's environment off-screen, without a display.
    Environment offscreenEnvironment() const {
        Environment environment = PosixProcessInfo().environment();
        environment.erase("DISPLAY");
        environment.erase("WAYLAND_DISPLAY");
        environment["QT_QPA_PLATFORM"] = "offscreen";
        environment["XDG_DATA_HOME"] = dir_ / "data";
        environment["XDG_STATE_HOME"] = dir_ / "state";
        return environment;
    }

    // The launcher's environment on the X server `display`.
    Environment displayEnvironment(const std::string& display) const {
        Environment environment = offscreenEnvironment();
        environment["DISPLAY"] = display;
        environment["QT_QPA_PLATFORM"] = "xcb";
        return environment;
    }

    // The launcher's command line, started by the test child after
    // `childCommands` (closing descriptors, setting limits).
    std::vector<std::string> throughTestChild(std::vector<std::string> childCommands,
                                              const std::vector<std::string>& arguments) const {
        childCommands.insert(childCommands.begin(), testing::testChildPath());
        childCommands.push_back("exec");
        childCommands.push_back(launcher_);
        childCommands.insert(childCommands.end(), arguments.begin(), arguments.end());
        return childCommands;
    }

    // Replaces the start script.
    void writeStartScript(const std::string& text) const {
        const std::string script = startScriptPath();
        testing::writeFile(script, text);
        ::chmod(script.c_str(), 0755);
    }

    std::string startScriptPath() const {
        return dir_ / "Tovimar.app/Contents/Resources/startwine.sh";
    }

    // Runs the launcher off-screen, without a display, to its end.
    Finished runLauncher(std::vector<std::string> arguments) {
        std::vector<std::string> command{launcher_};
        command.insert(command.end(), arguments.begin(), arguments.end());
        LauncherRun run(command, offscreenEnvironment(), dir_.path());
        EXPECT_TRUE(run.finish(300s));
        return run.finished();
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

// A start script that fails at once, so a scripted run ends at its first
// tick.
const char* kFailingScript = "#!/bin/sh\necho 'startwine.sh: cannot go on' >&2\nexit 3\n";

// Some desktop sessions and service managers start programs with standard
// output and error closed. The first files the launcher opens (the X
// connection among them) must not take their place.
TEST_F(LauncherExecutableTest, StartedWithStandardOutputAndErrorClosedItRunsAsUsual) {
    testing::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    writeStartScript(kFailingScript);
    const std::string log = dir_ / "console.txt";
    LauncherRun run(throughTestChild({"close-fd", "1", "close-fd", "2"},
                                     {"--quit-when-done", "--console-log", log}),
                    displayEnvironment(xvfb.display()), dir_.path());
    ASSERT_TRUE(run.finish(120s)) << testing::readFile(log);
    EXPECT_EQ(run.finished().status, 1);
    EXPECT_EQ(testing::readFile(log), testing::kStarting + "ERR: startwine.sh: cannot go on\n" +
                                          "\nThe start script ended with status 3.\n" +
                                          testing::kProblem + "##" + testing::kTryAgain);
}

// Children of the launcher start with the open-file limit it was started
// with; the launcher itself runs with its soft limit raised to the hard one.
TEST_F(LauncherExecutableTest, ChildrenGetTheUsualOpenFileLimit) {
    writeStartScript("#!/bin/sh\necho \"$(ulimit -Sn) $(ulimit -Hn)\" > '" + dir_ / "limits" +
                     "'\ngrep 'Max open files' /proc/$PPID/limits > '" + dir_ / "launcher" +
                     "'\nexit 3\n");
    LauncherRun run(throughTestChild({"file-limit", "1000", "4000"}, {"--quit-when-done"}),
                    offscreenEnvironment(), dir_.path());
    ASSERT_TRUE(run.finish(120s)) << run.finished().standardError;
    EXPECT_EQ(run.finished().status, 1);
    EXPECT_EQ(testing::readFile(dir_ / "limits"), "1000 4000\n");
    EXPECT_NE(testing::readFile(dir_ / "launcher").find(" 4000                 4000 "),
              std::string::npos)
        << testing::readFile(dir_ / "launcher");
}

// With hardly a descriptor to spare the start cannot even have its pipes: a
// clear error of that start, the supervision to its limit and the failure
// report, never a crash (Qt aborts when a thread it starts finds no
// descriptor for its event dispatcher). Takes the supervisor's minute.
TEST_F(LauncherExecutableTest, OutOfDescriptorsTheStartFailsClearlyAndTheLauncherGoesOn) {
    writeStartScript("#!/bin/sh\nexit 0\n");
    const std::string log = dir_ / "console.txt";
    LauncherRun run(
        throughTestChild({"file-limit", "72", "72"}, {"--quit-when-done", "--console-log", log}),
        offscreenEnvironment(), dir_.path());
    ASSERT_TRUE(run.finish(300s)) << testing::readFile(log);
    EXPECT_EQ(run.finished().status, 1) << run.finished().standardError;
    const std::string console = testing::readFile(log);
    EXPECT_EQ(console.rfind(testing::kStarting, 0), 0u) << console;
    EXPECT_NE(console.find("LAUNCH ERROR: The launcher has too many files open to start \"" +
                           startScriptPath() + "\" (Too many open files)\n"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find(testing::kProblem + "##" + testing::kTryAgain), std::string::npos)
        << console;
}

// The ids of the live processes whose command line holds `text`.
std::vector<int> processesRunning(const std::string& text) {
    std::vector<int> ids;
    DIR* proc = opendir("/proc");
    if (!proc) return ids;
    while (dirent* entry = readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        const std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
            continue;
        if (testing::readFile("/proc/" + std::to_string(pid) + "/cmdline").find(text) !=
            std::string::npos)
            ids.push_back(pid);
    }
    closedir(proc);
    return ids;
}

// Closing the window quits the launcher in the middle of a start; the start
// script keeps writing to both of its pipes after the launcher's ends of them
// are gone, and still finishes its work. Nothing of the launcher's is left
// once it has.
TEST_F(LauncherExecutableTest, QuittingDuringAStartLetsTheStartScriptFinish) {
    testing::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    writeStartScript("#!/bin/sh\necho $$ > '" + dir_ / "script.pid" +
                     "'\n"
                     "launcher=$PPID\n"
                     "echo 'setting up'\n"
                     ": > '" +
                     dir_ / "started" +
                     "'\n"
                     "while kill -0 $launcher 2>/dev/null; do\n"
                     "  echo 'still setting up'; echo 'a warning' >&2; sleep 0.05\n"
                     "done\n"
                     "i=0\n"
                     "while [ $i -lt 2000 ]; do\n"
                     "  echo \"after the launcher $i\"; echo \"warning $i\" >&2; i=$((i + 1))\n"
                     "done\n"
                     "echo done > '" +
                     dir_ / "finished" + "'\n");
    LauncherRun run({launcher_}, displayEnvironment(xvfb.display()), dir_.path());
    ASSERT_TRUE(testing::pollUntil([&] { return std::filesystem::exists(dir_ / "started"); }));
    const std::optional<testing::XWindowInfo> window = xvfb.waitForWindowTitled("Tovimar");
    ASSERT_TRUE(window);
    ASSERT_TRUE(xvfb.closeWindow(window->id));
    ASSERT_TRUE(run.finish(60s));
    EXPECT_EQ(run.finished().status, 0) << run.finished().standardError;

    EXPECT_TRUE(
        testing::pollUntil([&] { return testing::readFile(dir_ / "finished") == "done\n"; }));
    EXPECT_TRUE(testing::pollUntil([&] { return processesRunning(launcher_).empty(); }));
}

}  // namespace
}  // namespace tovimar
