// The launcher executable itself, copied into a bundle of its own with a
// start script that leaves a child running: its command line with and without
// a display, a whole scripted run to its outcome, the transcript, the child
// outliving the launcher, and one launcher per bundle; how it stands up to
// closed standard descriptors, a low open-file limit and being quit while its
// start script goes on writing.

#include "platform/linux/process_info_posix.h"
#include "platform/pipe.h"
#include "platform/process_info.h"
#include "platform/task.h"
#include "tests/support/launcher_texts.h"
#include "tests/support/test_paths.h"
#include "tests/support/xvfb_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace tovimar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Finished {
    int status = -1;
    std::string standardOutput;
    std::string standardError;
};

// The lines of `text`.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A launcher the test started and reads from while it runs. Stopped (SIGTERM,
// then SIGKILL) when it goes, if it still runs.
class RunningLauncher {
public:
    RunningLauncher(const std::string& executable, std::vector<std::string> arguments,
                    const Environment& environment, const std::string& directory) {
        const auto output = Pipe::make().valueOr(nullptr);
        const auto error = Pipe::make().valueOr(nullptr);
        task_.setExecutable(executable);
        task_.setArguments(std::move(arguments));
        task_.setEnvironment(environment);
        task_.setCurrentDirectory(directory);
        task_.setStandardOutput(output);
        task_.setStandardError(error);
        const Result<void> launched = task_.launch();
        EXPECT_TRUE(launched) << launched.error();
        // The readers hold what they write to, so they may end after this
        // object.
        std::thread([output, state = state_] {
            collect(*output, *state, &State::output);
        }).detach();
        std::thread([error, state = state_] { collect(*error, *state, &State::error); }).detach();
    }

    ~RunningLauncher() {
        if (task_.isRunning()) {
            task_.terminate();
            if (!testing::pollUntil([&] { return !task_.isRunning(); }, 30s))
                ::kill(task_.processIdentifier(), SIGKILL);
        }
        task_.waitUntilExit();
    }

    int pid() const { return task_.processIdentifier(); }
    bool isRunning() const { return task_.isRunning(); }

    std::string standardOutput() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->output;
    }

    std::string standardError() const {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return state_->error;
    }

    bool waitForOutput(const std::string& text) const {
        return testing::pollUntil([&] { return standardOutput().find(text) != std::string::npos; },
                                  60s);
    }

    bool waitForError(const std::string& text) const {
        return testing::pollUntil([&] { return standardError().find(text) != std::string::npos; },
                                  60s);
    }

    // Waits for the end; the exit status.
    int finish() {
        EXPECT_TRUE(testing::pollUntil([&] { return !task_.isRunning(); }, 120s));
        task_.waitUntilExit();
        return task_.terminationStatus();
    }

private:
    struct State {
        std::mutex mutex;
        std::string output;
        std::string error;
    };

    static void collect(Pipe& pipe, State& state, std::string State::*into) {
        for (std::string chunk; !(chunk = pipe.fileHandleForReading().availableData()).empty();) {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.*into += chunk;
        }
    }

    const std::shared_ptr<State> state_ = std::make_shared<State>();
    Task task_;
};

// A launcher started by a test, its standard output and error read as they
// come. A launcher still running when the object goes is ended.
class LauncherRun {
public:
    LauncherRun(const std::vector<std::string>& command, Environment environment,
                const std::string& directory)
        : output_(Pipe::make().valueOr(nullptr)), error_(Pipe::make().valueOr(nullptr)) {
        task_.setExecutable(command.front());
        task_.setArguments({command.begin() + 1, command.end()});
        task_.setEnvironment(std::move(environment));
        task_.setCurrentDirectory(directory);
        task_.setStandardOutput(output_);
        task_.setStandardError(error_);
        const Result<void> launched = task_.launch();
        EXPECT_TRUE(launched) << launched.error();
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
            "<key>CFBundleShortVersionString</key><string>7.8.9</string>\n"
            "<key>WineProgramPath</key><string>C:\\tovimar\\tovimar-demo.exe</string>\n"
            "</dict>\n</plist>\n");
        // Every start of the script adds its process id to script.pids.
        const std::string script = (bundle / "Contents/Resources/startwine.sh").string();
        testing::writeFile(script, "#!/bin/sh\necho $$ >> '" + dir_ / "script.pids" + "'\nexec '" +
                                       testing::testChildPath() +
                                       "' line-stdout 'script says hi' sleep 300\n");
        ::chmod(script.c_str(), 0755);
        // A runtime folder of the test's own keeps its launchers' locks
        // apart from everybody else's.
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    }

    void TearDown() override {
        // The start script outlives the launcher by design; end it here.
        for (int pid : scriptPids()) {
            ::kill(pid, SIGTERM);
            EXPECT_TRUE(testing::pollUntil([&] { return !testing::processRuns(pid); }));
        }
    }

    std::vector<int> scriptPids() const {
        std::vector<int> pids;
        for (const std::string& line : linesOf(testing::readFile(dir_ / "script.pids")))
            if (!line.empty()) pids.push_back(std::stoi(line));
        return pids;
    }

    // The launcher's environment: off-screen unless `display` is given.
    Environment environment(std::optional<std::string> qtPlatform = std::string("offscreen"),
                            std::optional<std::string> display = std::nullopt) const {
        Environment environment = PosixProcessInfo().environment();
        environment.erase("DISPLAY");
        environment.erase("WAYLAND_DISPLAY");
        environment.erase("QT_QPA_PLATFORM");
        if (qtPlatform) environment["QT_QPA_PLATFORM"] = *qtPlatform;
        if (display) environment["DISPLAY"] = *display;
        environment["XDG_DATA_HOME"] = dir_ / "data";
        environment["XDG_RUNTIME_DIR"] = runtime_;
        return environment;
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

    // Runs the launcher to its end.
    Finished runLauncher(std::vector<std::string> arguments) {
        return runLauncher(std::move(arguments), environment());
    }

    Finished runLauncher(std::vector<std::string> arguments, const Environment& environment) {
        Task task;
        task.setExecutable(launcher_);
        task.setArguments(std::move(arguments));
        task.setEnvironment(environment);
        task.setCurrentDirectory(dir_.path());
        const auto output = Pipe::make().valueOr(nullptr);
        const auto error = Pipe::make().valueOr(nullptr);
        task.setStandardOutput(output);
        task.setStandardError(error);
        const Result<void> launched = task.launch();
        EXPECT_TRUE(launched) << launched.error();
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

    // A launcher that runs on until the test ends it, once it has started
    // its run (it holds the bundle's lock by then).
    std::unique_ptr<RunningLauncher> startLauncher() { return startLauncher(environment()); }

    // The running launcher's hand-over socket name, with its random part,
    // which lies beside the lock; "" when none came.
    std::string handOverSocketName() const {
        std::string name;
        testing::pollUntil([&] {
            for (const auto& entry : fs::directory_iterator(runtime_))
                if (entry.path().extension() == ".socket") name = testing::readFile(entry.path());
            return !name.empty();
        });
        if (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }

    std::unique_ptr<RunningLauncher> startLauncher(const Environment& environment) {
        auto launcher = std::make_unique<RunningLauncher>(launcher_, std::vector<std::string>{},
                                                          environment, dir_.path());
        EXPECT_TRUE(launcher->waitForOutput("script says hi")) << launcher->standardOutput();
        return launcher;
    }

    testing::TempDir dir_{"tovimar-exe"};
    const std::string runtime_ = dir_ / "runtime";
    std::string launcher_;
};

// ---- The command line ----

struct CommandLineCase {
    std::string name;
    std::vector<std::string> arguments;
    // QT_QPA_PLATFORM, and DISPLAY.
    std::optional<std::string> qtPlatform;
    std::optional<std::string> display;
    int status;
    // The whole standard error (one line), or the start of standard output.
    std::string standardError;
    std::string standardOutputStart;
};

void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTest : public LauncherExecutableTest,
                        public ::testing::WithParamInterface<CommandLineCase> {};

TEST_P(CommandLineTest, AnswersWithoutStartingAnything) {
    const CommandLineCase& c = GetParam();
    const Finished finished = runLauncher(c.arguments, environment(c.qtPlatform, c.display));
    EXPECT_EQ(finished.status, c.status) << finished.standardError;
    EXPECT_EQ(finished.standardError, c.standardError);
    EXPECT_EQ(finished.standardOutput.rfind(c.standardOutputStart, 0), 0u)
        << finished.standardOutput;
    EXPECT_TRUE(scriptPids().empty());
}

const std::string kUsageLine =
    "usage: tovimar [--console-log PATH] [--quit-when-done] | --uninstall [--purge] | --help | "
    "--version\n"
    "Try 'tovimar --help' for more information.\n";

INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"HelpWithoutADisplay",
                        {"--help"},
                        std::nullopt,
                        std::nullopt,
                        0,
                        "",
                        "Usage: tovimar [options]\n"},
        CommandLineCase{"ShortHelpWithADeadDisplay",
                        {"-h"},
                        std::nullopt,
                        ":4711",
                        0,
                        "",
                        "Usage: tovimar [options]\n"},
        CommandLineCase{"VersionWithoutADisplay",
                        {"--version"},
                        std::nullopt,
                        std::nullopt,
                        0,
                        "",
                        "Tovimar Launcher 7.8.9\n"},
        CommandLineCase{"VersionWinsOverOtherOptions",
                        {"--quit-when-done", "--version", "--bogus"},
                        std::nullopt,
                        std::nullopt,
                        0,
                        "",
                        "Tovimar Launcher 7.8.9\n"},
        CommandLineCase{"NoDisplay",
                        {},
                        std::nullopt,
                        std::nullopt,
                        2,
                        "tovimar: no display to open the window on: neither DISPLAY nor "
                        "WAYLAND_DISPLAY is set\n",
                        ""},
        CommandLineCase{"ADisplayThatCannotBeOpened",
                        {"--quit-when-done"},
                        std::nullopt,
                        ":4711",
                        2,
                        "tovimar: cannot open the display :4711\n",
                        ""},
        CommandLineCase{"AnUnknownOptionWithoutADisplay",
                        {"--no-such-option"},
                        std::nullopt,
                        std::nullopt,
                        2,
                        "tovimar: Unknown option 'no-such-option'.\n" + kUsageLine,
                        ""},
        CommandLineCase{"AnUnknownOption",
                        {"--no-such-option"},
                        "offscreen",
                        std::nullopt,
                        2,
                        "tovimar: Unknown option 'no-such-option'.\n" + kUsageLine,
                        ""},
        CommandLineCase{"AConsoleLogWithoutAPath",
                        {"--console-log"},
                        "offscreen",
                        std::nullopt,
                        2,
                        "tovimar: Missing value after '--console-log'.\n" + kUsageLine,
                        ""},
        CommandLineCase{"PurgeWithoutUninstall",
                        {"--purge"},
                        std::nullopt,
                        std::nullopt,
                        2,
                        "tovimar: --purge goes only with --uninstall.\n" + kUsageLine,
                        ""},
        CommandLineCase{"UninstallWithAStart",
                        {"--uninstall", "--quit-when-done"},
                        std::nullopt,
                        std::nullopt,
                        2,
                        "tovimar: --uninstall takes no other option but --purge.\n" + kUsageLine,
                        ""},
        CommandLineCase{"AnArgumentThatIsNoOption",
                        {"file.txt"},
                        "offscreen",
                        std::nullopt,
                        2,
                        "tovimar: Unexpected argument 'file.txt'.\n" + kUsageLine,
                        ""}),
    [](const ::testing::TestParamInfo<CommandLineCase>& caseInfo) { return caseInfo.param.name; });

TEST_F(LauncherExecutableTest, HelpNamesEveryOption) {
    const Finished finished = runLauncher({"--help"}, environment(std::nullopt));
    for (const char* option : {"--help", "--version", "--console-log <PATH>", "--quit-when-done",
                               "--uninstall", "--purge"})
        EXPECT_NE(finished.standardOutput.find(option), std::string::npos) << option;
}

TEST_F(LauncherExecutableTest, HelpAllNamesQtsOptionsToo) {
    const Finished all = runLauncher({"--help-all"}, environment(std::nullopt));
    EXPECT_EQ(all.status, 0) << all.standardError;
    EXPECT_EQ(all.standardOutput.rfind("Usage: tovimar [options]\n", 0), 0u) << all.standardOutput;
    for (const char* option : {"--help-all", "--console-log <PATH>", "--quit-when-done",
                               "--platform <platformName[:options]>", "--qwindowgeometry"})
        EXPECT_NE(all.standardOutput.find(option), std::string::npos) << option;
    const Finished help = runLauncher({"--help"}, environment(std::nullopt));
    EXPECT_EQ(help.standardOutput.find("--qwindowgeometry"), std::string::npos);
}

// ---- No display for the toolkit ----

struct ToolkitDisplayCase {
    std::string name;
    std::vector<std::string> arguments;
    // Set, or (nullopt) removed, in the launcher's environment.
    std::map<std::string, std::optional<std::string>> environment;
    // A part of the one line.
    std::string reason;
};

void PrintTo(const ToolkitDisplayCase& c, std::ostream* os) { *os << c.name; }

class ToolkitDisplayTest : public LauncherExecutableTest,
                           public ::testing::WithParamInterface<ToolkitDisplayCase> {};

// Every way the launcher cannot get a display ends with one line and status
// 2, never with Qt's abort.
TEST_P(ToolkitDisplayTest, EndsWithOneLineAndStatusTwo) {
    const ToolkitDisplayCase& c = GetParam();
    Environment env = environment(std::nullopt);
    for (const auto& [name, value] : c.environment) {
        if (value) {
            env[name] = *value;
        } else {
            env.erase(name);
        }
    }
    const Finished finished = runLauncher(c.arguments, env);
    EXPECT_EQ(finished.status, 2) << finished.standardError;
    EXPECT_EQ(finished.standardError.rfind("tovimar: ", 0), 0u) << finished.standardError;
    EXPECT_EQ(std::count(finished.standardError.begin(), finished.standardError.end(), '\n'), 1)
        << finished.standardError;
    EXPECT_NE(finished.standardError.find(c.reason), std::string::npos) << finished.standardError;
    EXPECT_TRUE(scriptPids().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Displays, ToolkitDisplayTest,
    ::testing::Values(
        ToolkitDisplayCase{"APlatformThatDoesNotExist",
                           {"-platform", "bogus"},
                           {},
                           "no display to open the window on: Could not find the Qt platform "
                           "plugin \"bogus\""},
        ToolkitDisplayCase{"APlatformThatDoesNotExistFromTheEnvironment",
                           {},
                           {{"QT_QPA_PLATFORM", "bogus"}},
                           "\"bogus\""},
        ToolkitDisplayCase{"AWaylandDisplayWithoutACompositor",
                           {},
                           {{"WAYLAND_DISPLAY", "tovimar-no-compositor"}},
                           "no display to open the window on: "},
        ToolkitDisplayCase{
            "WaylandAskedForWithoutACompositor",
            {},
            {{"WAYLAND_DISPLAY", "tovimar-no-compositor"}, {"QT_QPA_PLATFORM", "wayland"}},
            "\"wayland\""},
        ToolkitDisplayCase{"XcbAskedForWithoutDisplay",
                           {},
                           {{"QT_QPA_PLATFORM", "xcb"}},
                           "the Qt platform xcb needs an X display, and DISPLAY is not set"},
        ToolkitDisplayCase{"XcbAskedForWithADeadDisplay",
                           {},
                           {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":4711"}},
                           "cannot open the display :4711"},
        ToolkitDisplayCase{"XcbByOptionWithADeadDisplay",
                           {"-platform", "xcb"},
                           {{"DISPLAY", ":4711"}},
                           "cannot open the display :4711"},
        ToolkitDisplayCase{"AListOfPlatformsNoneOfThemUsable",
                           {},
                           {{"QT_QPA_PLATFORM", "wayland;xcb"},
                            {"WAYLAND_DISPLAY", "tovimar-no-compositor"},
                            {"DISPLAY", ":4711"}},
                           "could not connect to display :4711"}),
    [](const ::testing::TestParamInfo<ToolkitDisplayCase>& caseInfo) {
        return caseInfo.param.name;
    });

// An X server started without -noreset resets when its last client leaves.
// The display check holds its connection until Qt has its own, so the server
// never resets between them: launch after launch (each ends at its usage
// error, right after Qt has opened the display), none aborts.
TEST_F(LauncherExecutableTest, LaunchesOnAServerThatResetsWhenItsLastClientLeaves) {
    testing::Xvfb x(std::chrono::seconds(60), /*resetWhenLastClientLeaves=*/true);
    ASSERT_TRUE(x.ok()) << x.error();
    const Environment onDisplay = environment("xcb", x.display());
    for (int launch = 0; launch < 50; ++launch) {
        const Finished finished = runLauncher({"--no-such-option"}, onDisplay);
        ASSERT_EQ(finished.status, 2) << "launch " << launch << ": " << finished.standardError;
        ASSERT_EQ(finished.standardError,
                  "tovimar: Unknown option 'no-such-option'.\n" + kUsageLine)
            << "launch " << launch;
    }
}

// ---- A scripted run ----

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

    const std::vector<int> pids = scriptPids();
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(testing::processRuns(pids[0]));
}

// ---- One launcher per user and bundle ----

TEST_F(LauncherExecutableTest, ASecondLaunchBringsTheFirstToTheFrontAndEnds) {
    const std::unique_ptr<RunningLauncher> first = startLauncher();

    const Finished second = runLauncher({});
    EXPECT_EQ(second.status, 0) << second.standardError;
    EXPECT_EQ(second.standardOutput, "Tovimar Launcher is already running (process " +
                                         std::to_string(first->pid()) +
                                         "); its window is now in front.\n");
    EXPECT_TRUE(first->waitForOutput("Brought to the front by a later launch\n"))
        << first->standardOutput();
    EXPECT_TRUE(first->isRunning());
    // The second launch started nothing.
    EXPECT_EQ(scriptPids().size(), 1u);
    EXPECT_EQ(second.standardOutput.find("Bundle path"), std::string::npos);
}

TEST_F(LauncherExecutableTest, AScriptedSecondRunIsRefused) {
    const std::unique_ptr<RunningLauncher> first = startLauncher();

    const Finished second = runLauncher({"--quit-when-done"});
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.standardError,
              "tovimar: Tovimar Launcher is already running for this bundle (process " +
                  std::to_string(first->pid()) +
                  "); a scripted run does not start a second one.\n");
    EXPECT_EQ(scriptPids().size(), 1u);
    // The first one was not disturbed.
    EXPECT_EQ(first->standardOutput().find("Brought to the front"), std::string::npos);
    EXPECT_TRUE(first->isRunning());
}

TEST_F(LauncherExecutableTest, AfterTheFirstWasKilledANewLaunchIsTheFirst) {
    {
        const std::unique_ptr<RunningLauncher> crashed = startLauncher();
        ::kill(crashed->pid(), SIGKILL);
        EXPECT_EQ(crashed->finish(), 128 + SIGKILL);
    }
    // Its lock and socket are left behind; neither blocks the next start.
    const std::unique_ptr<RunningLauncher> next = startLauncher();
    EXPECT_TRUE(next->isRunning());
    EXPECT_EQ(scriptPids().size(), 2u);

    // And it is the one a later launch hands over to.
    const Finished later = runLauncher({});
    EXPECT_EQ(later.status, 0) << later.standardError;
    EXPECT_TRUE(next->waitForOutput("Brought to the front by a later launch\n"));
    EXPECT_EQ(scriptPids().size(), 2u);
}

// The hand-over does not depend on the runtime folder's path: with one far
// longer than a socket address holds (108 bytes), a second launch still
// reaches the first, and no socket file lies in the folder.
TEST_F(LauncherExecutableTest, TheHandOverWorksFromALongRuntimeFolder) {
    std::string folder = runtime_;
    while (folder.size() < 200) folder += "/a-rather-long-folder-name";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    Environment longRuntime = environment();
    longRuntime["XDG_RUNTIME_DIR"] = folder;
    const std::unique_ptr<RunningLauncher> first = startLauncher(longRuntime);

    const Finished second = runLauncher({}, longRuntime);
    EXPECT_EQ(second.status, 0) << second.standardError;
    EXPECT_EQ(second.standardOutput, "Tovimar Launcher is already running (process " +
                                         std::to_string(first->pid()) +
                                         "); its window is now in front.\n");
    EXPECT_TRUE(first->waitForOutput("Brought to the front by a later launch\n"))
        << first->standardOutput();
    EXPECT_EQ(first->standardError().find("cannot reach"), std::string::npos)
        << first->standardError();
    EXPECT_EQ(scriptPids().size(), 1u);
    // The lock is there as before; the socket is not a file.
    int locks = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.is_socket()) << entry.path();
        locks += entry.path().extension() == ".lock" ? 1 : 0;
    }
    EXPECT_EQ(locks, 1);
}

// What the launcher listening under the abstract socket name `name` answers
// `request` when it comes from a process of the user `uid` (what it read
// before the launcher closed the connection or 10 s passed; "" when the
// connection could not be made). Another user than this one needs root: the
// asking child takes `uid`.
std::string handOverAnswerTo(uid_t uid, const std::string& name,
                             const std::string& request = "activate\n") {
    int answer[2];
    if (::pipe(answer) != 0) return "";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        if (uid != ::getuid() && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                                  ::setresuid(uid, uid, uid) != 0))
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An abstract name: a NUL first, the name's own bytes after it.
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0)
            ::_exit(3);
        if (::write(fd, request.data(), request.size()) < 0) ::_exit(4);
        char buffer[64];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            if (::write(answer[1], buffer, static_cast<std::size_t>(n)) < 0) ::_exit(5);
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string text;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(answer[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(answer[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return text;
}

// The hand-over socket lies in Linux's abstract namespace, which has no file
// permissions: a request from another user is dropped unanswered, and the
// same request from this user is taken.
TEST_F(LauncherExecutableTest, AnotherUsersHandOverRequestIsDroppedUnanswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "asking as another user needs root";
    const std::unique_ptr<RunningLauncher> first = startLauncher();
    const std::string name = handOverSocketName();
    ASSERT_FALSE(name.empty());

    EXPECT_EQ(handOverAnswerTo(65534, name), "");
    EXPECT_EQ(handOverAnswerTo(::getuid(), name), "activated\n");
    EXPECT_TRUE(first->waitForOutput("Brought to the front by a later launch\n"))
        << first->standardOutput();
    // Once only: the other user's request brought nothing to the front.
    const std::string output = first->standardOutput();
    const std::string brought = "Brought to the front by a later launch\n";
    EXPECT_EQ(output.find(brought), output.rfind(brought)) << output;
}

// A request is "activate", or "activate TOKEN" with the activation token the
// desktop gave the later launch: printable ASCII without spaces, 512 bytes at
// most. Anything else ends the connection unanswered and brings nothing
// forward. (Off Wayland the token is not needed, and the window is in front
// as before.)
TEST_F(LauncherExecutableTest, OnlyWellFormedHandOverRequestsAreTaken) {
    const std::unique_ptr<RunningLauncher> first = startLauncher();
    const std::string name = handOverSocketName();
    ASSERT_FALSE(name.empty());
    struct Case {
        const char* what;
        std::string request;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"no token", "activate\n", true},
        {"a token", "activate 46f500c7-4862-4af5-835b-2da7d29ad404_TIME0\n", true},
        {"the longest token", "activate " + std::string(512, 't') + "\n", true},
        {"a token too long", "activate " + std::string(513, 't') + "\n", false},
        {"an empty token", "activate \n", false},
        {"a space in it", "activate tok en\n", false},
        {"a control character", "activate tok\x01en\n", false},
        {"a byte beyond ASCII", "activate tok\xc3\xa9n\n", false},
        {"another word", "activated\n", false},
        {"no end of line", "activate " + std::string(4000, 't'), false},
    };
    int taken = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(handOverAnswerTo(::getuid(), name, c.request), c.taken ? "activated\n" : "")
            << c.what;
        taken += c.taken ? 1 : 0;
    }
    const std::string brought = "Brought to the front by a later launch\n";
    EXPECT_TRUE(testing::pollUntil([&] {
        const std::string output = first->standardOutput();
        std::size_t count = 0;
        for (std::size_t at = output.find(brought); at != std::string::npos;
             at = output.find(brought, at + 1))
            ++count;
        return count == static_cast<std::size_t>(taken);
    })) << first->standardOutput();
    EXPECT_TRUE(first->isRunning());
}

// On a real X server: the window is titled so that a task bar tells it from
// the program's, and a second launch brings it to the front there too.
TEST_F(LauncherExecutableTest, OnAnXDisplayTheWindowNamesTheLauncher) {
    testing::Xvfb x;
    ASSERT_TRUE(x.ok()) << x.error();
    const Environment onDisplay = environment(std::nullopt, x.display());
    const std::unique_ptr<RunningLauncher> first = startLauncher(onDisplay);
    const std::optional<testing::XWindowInfo> window = x.waitForWindowTitled("Tovimar Launcher");
    ASSERT_TRUE(window) << first->standardOutput();
    EXPECT_EQ(window->pid, first->pid());

    const Finished second = runLauncher({}, onDisplay);
    EXPECT_EQ(second.status, 0) << second.standardError;
    EXPECT_TRUE(first->waitForOutput("Brought to the front by a later launch\n"));
    EXPECT_EQ(scriptPids().size(), 1u);
}

// A runtime folder that others may write to is not used for the lock; the
// launcher says that it runs without one, and runs.
// Folders others may write to, or that another user made first, are never
// used, and the guard does not go off for them: its lock lies in a private
// folder of the state folder then, and a second launch still hands over.
TEST_F(LauncherExecutableTest, FoldersOthersMayWriteToAreNotUsedAndTheGuardHolds) {
    const std::string shared = dir_ / "shared-runtime";
    const std::string temporary = dir_ / "tmp";
    const std::string planted = temporary + "/tovimar-" + std::to_string(::getuid());
    for (const std::string& folder : {shared, planted}) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all, fs::perm_options::replace);
    }
    Environment unsafe = environment();
    unsafe["XDG_RUNTIME_DIR"] = shared;
    unsafe["TMPDIR"] = temporary;
    unsafe["XDG_STATE_HOME"] = dir_ / "state";
    RunningLauncher launcher(launcher_, {}, unsafe, dir_.path());
    EXPECT_TRUE(launcher.waitForOutput("script says hi")) << launcher.standardOutput();

    const Finished second = runLauncher({}, unsafe);
    EXPECT_EQ(second.status, 0) << second.standardError;
    EXPECT_EQ(second.standardOutput, "Tovimar Launcher is already running (process " +
                                         std::to_string(launcher.pid()) +
                                         "); its window is now in front.\n");
    EXPECT_EQ(launcher.standardError().find("cannot make sure"), std::string::npos)
        << launcher.standardError();
    EXPECT_TRUE(fs::is_empty(shared));
    EXPECT_TRUE(fs::is_empty(planted));
    int locks = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "state/tovimar-locks"))
        locks += entry.path().extension() == ".lock" ? 1 : 0;
    EXPECT_EQ(locks, 1);
}

// Another user who made the temporary folder's tovimar-UID first, and who
// listens under the name the hand-over socket once had, takes nothing over:
// the second launch hands over to the first at once.
TEST_F(LauncherExecutableTest, AnotherUsersFolderAndSquatterTakeNothingOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root";
    const std::string temporary = dir_ / "tmp";
    const std::string planted = temporary + "/tovimar-" + std::to_string(::getuid());
    fs::create_directories(planted);
    fs::permissions(temporary, fs::perms::all, fs::perm_options::replace);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    fs::permissions(planted, fs::perms::owner_all, fs::perm_options::replace);
    Environment environmentWithout = environment();
    environmentWithout.erase("XDG_RUNTIME_DIR");
    environmentWithout["TMPDIR"] = temporary;
    environmentWithout["XDG_STATE_HOME"] = dir_ / "state";

    // The squatter: another user listening under the name of the old
    // scheme, the lock's name without its folder.
    const std::unique_ptr<RunningLauncher> first = startLauncher(environmentWithout);
    std::string lockName;
    for (const auto& entry : fs::directory_iterator(dir_ / "state/tovimar-locks"))
        if (entry.path().extension() == ".lock") lockName = entry.path().stem();
    ASSERT_FALSE(lockName.empty());
    int squatter[2];
    ASSERT_EQ(::pipe(squatter), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, lockName.data(), lockName.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + lockName.size());
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
            ::listen(fd, 8) != 0)
            ::_exit(3);
        if (::write(squatter[1], "x", 1) != 1) ::_exit(4);
        ::pause();
        ::_exit(0);
    }
    ::close(squatter[1]);
    char ready = 0;
    const bool squatting = ::read(squatter[0], &ready, 1) == 1;
    ::close(squatter[0]);
    struct Reap {
        pid_t pid;
        ~Reap() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{child};
    ASSERT_TRUE(squatting);

    // Handed over and answered, not left unanswered by the squatter.
    const Finished second = runLauncher({}, environmentWithout);
    EXPECT_EQ(second.status, 0) << second.standardError;
    EXPECT_EQ(second.standardOutput, "Tovimar Launcher is already running (process " +
                                         std::to_string(first->pid()) +
                                         "); its window is now in front.\n");
    EXPECT_TRUE(fs::is_empty(planted));
}

TEST_F(LauncherExecutableTest, LaunchersOfOtherBundlesRunSideBySide) {
    const std::unique_ptr<RunningLauncher> first = startLauncher();
    const std::string other = dir_ / "Other.app";
    fs::copy(dir_ / "Tovimar.app", other, fs::copy_options::recursive);
    RunningLauncher second(other + "/Contents/MacOS/tovimar", {}, environment(), dir_.path());
    EXPECT_TRUE(second.waitForOutput("Bundle path " + other + "\n")) << second.standardOutput();
    EXPECT_TRUE(testing::pollUntil([&] { return scriptPids().size() == 2; }));
    EXPECT_TRUE(first->isRunning());
    EXPECT_TRUE(second.isRunning());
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
        if (pid <= 0 || !testing::processRuns(pid)) continue;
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
    const std::optional<testing::XWindowInfo> window = xvfb.waitForWindowTitled("Tovimar Launcher");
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
