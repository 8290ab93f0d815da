// End to end: the built bundle with its real Wine runtime and demo program on
// a private X server. The window tests drive the launcher's own window and
// controller in this process; the last ones launch the built launcher itself.
//
// All runs share one Wine prefix under a temporary data directory, so the
// prefix is made once; Wine is stopped between runs and at the end.

#include "app/main_window.h"
#include "supervision/start_script_variables.h"
#include "tests/support/controller_rig.h"
#include "tests/support/launcher_texts.h"
#include "tests/support/program_bundle.h"
#include "tests/support/spawned_process.h"
#include "tests/support/test_paths.h"
#include "tests/support/wine_fixture.h"
#include "tests/support/xvfb_fixture.h"

#include <QCoreApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace tovimar {
namespace {

using testing::SpawnedProcess;
using testing::TempDir;
using testing::Xvfb;

using namespace std::chrono_literals;

using namespace testing::launcher_texts;

const char* kBundleIdentifier = "com.tovimar.launcher";

// A supervised start may take two minutes (one for the process, one for its
// window).
constexpr auto kRunTimeout = 360s;

// A copy of the built bundle of the suite's own. The launcher knows the
// processes of a start only by the bundle's path on their command lines, and
// ends the ones left of a failed start: other tests that start Wine from the
// built bundle at the same time must neither be taken for this start nor be
// ended by it.
std::string copiedBundle;

std::string bundlePath() { return copiedBundle; }

class LauncherEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new Xvfb();
        data_ = new TempDir("tovimar-e2e");
        copiedBundle = *data_ / "Tovimar.app";
        std::error_code error;
        std::filesystem::copy(
            testing::builtBundlePath(), copiedBundle,
            std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
            error);
        setenv("DISPLAY", xvfb_->display().c_str(), 1);
        setenv("XDG_DATA_HOME", data_->path().c_str(), 1);
        setenv("XDG_STATE_HOME", (*data_ / "state").c_str(), 1);
        unsetenv("TOVIMAR_DEMO_MODE");
        unsetenv("WINEDEBUG");
        // The first start of the suite makes the prefix, as a user's first
        // start does; the supervisor counts from the prefix's end.
    }

    static void TearDownTestSuite() {
        stopWine();
        delete data_;
        delete xvfb_;
        data_ = nullptr;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
        ASSERT_TRUE(std::filesystem::exists(bundlePath() + "/Contents/MacOS/tovimar"))
            << "the bundle is not built: " << testing::builtBundlePath();
        stopWine();
    }

    void TearDown() override {
        if (rig_) {
            // A debug run's log follower runs until it is ended.
            rig_->controller().tailProcess->terminate();
            rig_.reset();
        }
        unsetenv("TOVIMAR_DEMO_MODE");
        stopWine();
    }

    // Ends every Wine process of the prefix and waits until none is left.
    static void stopWine() {
        const std::string prefix = data_->path() + "/" + kBundleIdentifier;
        if (!std::filesystem::exists(prefix)) return;
        testing::stopWine(bundlePath(), prefix);
    }

    static std::string prefixPath() { return data_->path() + "/" + kBundleIdentifier; }

    // The launcher's window over the suite's bundle (or `bundle`), with the
    // launcher's own services (Qt's main queue, the X11 window server, the
    // shell pipelines); quitting is the test's business here, so the request
    // is only noted.
    void openWindow(const std::string& bundle = bundlePath()) {
        testing::RigOptions options = testing::RigOptions::eventLoop();
        options.bundlePath = bundle;
        options.doubles.application = std::make_shared<testing::RecordingApplication>();
        rig_ = std::make_unique<testing::ControllerRig>(std::move(options));
        rig_->window().show();
    }

    AppDelegate& controller() { return rig_->controller(); }
    // Clicks the start button; a start's look at the system comes back
    // before the next step, as it does long before a user's next click.
    void clickStart() {
        rig_->window().findChild<QPushButton*>("startButton")->click();
        ASSERT_TRUE(
            turnUntil([&] { return !controller().startLookPending(); }, std::chrono::seconds(60)));
    }
    std::string console() { return controller().textBox->string(); }
    std::string title() { return controller().startButton->title(); }

    bool turnUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        return testing::pollUntil(
            done, timeout, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 20); });
    }

    // Waits for the end of the run: the button back in its start state and
    // the outcome report in the console.
    bool waitForOutcome(const std::string& lastText) {
        return turnUntil(
            [&] {
                const std::string text = console();
                return title() == "Start Tovimar" && text.size() >= lastText.size() &&
                       text.compare(text.size() - lastText.size(), lastText.size(), lastText) == 0;
            },
            kRunTimeout);
    }

    static Xvfb* xvfb_;
    static TempDir* data_;
    std::unique_ptr<testing::ControllerRig> rig_;
};

Xvfb* LauncherEndToEnd::xvfb_ = nullptr;
TempDir* LauncherEndToEnd::data_ = nullptr;

// Gone, or ended and waiting for its parent to reap it.
bool processEnded(const std::string& id) {
    return kill(std::stoi(id), 0) != 0 || !testing::processRuns(std::stol(id));
}

// Marks of the supervisor's progress, as they stand between two texts.
bool onlyMarks(const std::string& text) {
    return text.find_first_not_of("-.") == std::string::npos;
}

TEST_F(LauncherEndToEnd, LaunchStartsTheProgramAndEndsWithItsWindowOnScreen) {
    openWindow();
    controller().applicationDidFinishLaunching();
    // The launch start runs from the event loop, without a click.
    EXPECT_TRUE(turnUntil([&] { return title() == "Cancel"; }, 10s)) << title();
    EXPECT_EQ(console().rfind(kStarting, 0), 0u) << console();

    ASSERT_TRUE(waitForOutcome(kSuccess)) << console();
    const std::string text = console();
    const auto started = text.find(kStarted);
    ASSERT_NE(started, std::string::npos) << text;
    // Between the start and the sighting: the script's output and marks.
    const std::string before = text.substr(kStarting.size(), started - kStarting.size());
    EXPECT_NE(before.find_first_of("-."), std::string::npos) << text;
    EXPECT_FALSE(onlyMarks(before)) << "no output of the start script: " << text;
    EXPECT_EQ(title(), "Start Tovimar");
    EXPECT_EQ(controller().buttonAction, ButtonActionType::start);
    EXPECT_EQ(controller().debugOutput->state(), 0);

    const auto programWindow = xvfb_->waitForWindowTitled("Tovimar", 10s);
    ASSERT_TRUE(programWindow.has_value());
    EXPECT_EQ(programWindow->pid, controller().tovimarPID);
}

TEST_F(LauncherEndToEnd, ProgramThatEndsAtOnceLeadsToARetryWithDebugOutput) {
    openWindow();
    setenv("TOVIMAR_DEMO_MODE", "exit:3", 1);
    clickStart();
    EXPECT_EQ(title(), "Cancel");

    ASSERT_TRUE(waitForOutcome(kTryAgain)) << console();
    const std::string failed = console();
    const auto problem = failed.find(kProblem);
    ASSERT_NE(problem, std::string::npos) << failed;
    // The program lives for a moment only. Seen by a tick, its end is
    // reported; between two ticks it goes unseen and the run times out.
    const auto ended = failed.find(kEnded);
    if (ended != std::string::npos) {
        EXPECT_EQ(problem, ended + kEnded.size()) << failed;
    } else {
        EXPECT_EQ(failed.find(kStarted), std::string::npos) << failed;
        std::printf("note: the program ended between two ticks; the run timed out\n");
    }
    EXPECT_NE(failed.find("##"), std::string::npos);
    EXPECT_EQ(controller().debugOutput->state(), 1);
    // What was left of the run has been stopped.
    const auto stop = failed.find("Stopping any remaining processes (");
    if (stop != std::string::npos) {
        const auto close = failed.find(")...\n", stop);
        ASSERT_NE(close, std::string::npos);
        std::string ids = failed.substr(stop + 34, close - stop - 34);
        for (size_t at = 0; at < ids.size();) {
            const auto comma = ids.find(", ", at);
            const std::string id = ids.substr(at, comma == std::string::npos ? comma : comma - at);
            EXPECT_NE(id, std::to_string(getpid()));
            EXPECT_TRUE(testing::pollUntil([&] { return processEnded(id); }, 30s))
                << "process " << id << " still runs";
            at = comma == std::string::npos ? ids.size() : comma + 2;
        }
    }

    // The next start runs with debug output and keeps the text above it.
    stopWine();
    setenv("TOVIMAR_DEMO_MODE", "nowindow", 1);
    clickStart();
    EXPECT_EQ(controller().scriptProcess->arguments(), kDebugArguments);
    EXPECT_EQ(console().rfind(failed + kStarting, 0), 0u) << console();

    // A cancel from the button during that start.
    ASSERT_TRUE(turnUntil([&] { return console().size() > failed.size() + kStarting.size() + 2; },
                          kRunTimeout));
    clickStart();
    EXPECT_TRUE(controller().doingCancel);
    ASSERT_TRUE(waitForOutcome(kShare)) << console();
    const std::string cancelled = console();
    EXPECT_NE(cancelled.find(kCancel + "##" + kShare, failed.size()), std::string::npos)
        << cancelled;
    EXPECT_EQ(cancelled.find(kProblem, failed.size()), std::string::npos) << cancelled;
}

// The supervisor's marks in a console up to `end`. Marks follow a line of
// output directly, one after the other; no line of the prefix builder or the
// start script begins with one.
std::size_t marksBefore(const std::string& console, std::size_t end) {
    const std::string text = console.substr(0, end);
    std::size_t count = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        for (std::size_t i = at + 1; i < text.size() && (text[i] == '-' || text[i] == '.'); ++i)
            ++count;
    return count;
}

// Fewer marks than the run's 120 ticks: the run did not wait out its limit.
constexpr std::size_t kTickLimit = 120;

int programWindows(Xvfb& x) {
    int count = 0;
    for (const auto& window : x.topLevelWindows())
        count += window.title == "Tovimar" && window.viewable ? 1 : 0;
    return count;
}

// A user's first start: the prefix is made within the run, its steps in the
// console, and the supervisor's ticks begin when it is ready.
TEST_F(LauncherEndToEnd, FirstStartMakesThePrefixBeforeTheSupervisionBegins) {
    testing::removeTree(prefixPath());
    openWindow();
    clickStart();
    ASSERT_TRUE(waitForOutcome(kSuccess)) << console();
    const std::string text = console();
    const auto making = text.find("Making the Wine prefix for " + std::string(kBundleIdentifier));
    const auto ready = text.find("Wine prefix ready: " + prefixPath());
    ASSERT_NE(making, std::string::npos) << text;
    ASSERT_NE(ready, std::string::npos) << text;
    EXPECT_LT(making, ready);
    // The ticks while the prefix is made write their marks and do not count:
    // the program is looked for only once the prefix is ready.
    EXPECT_EQ(text.rfind(kStarted, ready), std::string::npos) << text;
    EXPECT_LT(ready, text.find(kStarted)) << text;
    EXPECT_EQ(text.find("wineprefixphase"), std::string::npos) << "announcements are not shown";
    EXPECT_TRUE(std::filesystem::is_regular_file(prefixPath() + "/version"));
}

// The configuration reset while the program runs: a start while its window
// is on screen brings it to the front and starts no second copy; once it has
// ended, the next start refreshes the prefix and starts it.
TEST_F(LauncherEndToEnd, AStartAfterAConfigurationResetWhileTheProgramRuns) {
    openWindow();
    clickStart();
    ASSERT_TRUE(waitForOutcome(kSuccess)) << console();
    ASSERT_EQ(programWindows(*xvfb_), 1);
    const long first = controller().tovimarPID;

    controller().resetConfiguration(nullptr);
    EXPECT_NE(console().find("Configuration reset. Try Starting Tovimar again..."),
              std::string::npos);
    ASSERT_FALSE(std::filesystem::exists(prefixPath() + "/version"));
    clickStart();
    EXPECT_EQ(console(), kStarting + kAlreadyRunning + kSuccess);
    EXPECT_EQ(title(), "Start Tovimar");
    EXPECT_EQ(controller().tovimarPID, first);
    EXPECT_FALSE(controller().scriptProcess->wasLaunched());
    EXPECT_FALSE(std::filesystem::exists(prefixPath() + "/version"));
    EXPECT_EQ(programWindows(*xvfb_), 1);

    stopWine();
    clickStart();
    ASSERT_TRUE(waitForOutcome(kSuccess)) << console();
    const std::string text = console();
    const auto refreshing = text.find("Refreshing the Wine configuration of");
    ASSERT_NE(refreshing, std::string::npos) << text;
    const auto refreshed = text.find("Wine prefix ready: ", refreshing);
    ASSERT_NE(refreshed, std::string::npos) << text;
    // The refresh takes seconds; the ticks meanwhile write their marks.
    EXPECT_GT(marksBefore(text, refreshed), marksBefore(text, refreshing)) << text;
    EXPECT_TRUE(std::filesystem::is_regular_file(prefixPath() + "/version"));
    EXPECT_EQ(programWindows(*xvfb_), 1);
}

struct PrefixFailureCase {
    const char* name;
    // Spoils a copy of the bundle or the data directory for the run.
    std::function<void(const std::string& bundle, const std::string& data)> spoil;
    std::string message;
};

void PrintTo(const PrefixFailureCase& c, std::ostream* os) { *os << c.name; }

class PrefixFailureTest : public LauncherEndToEnd,
                          public ::testing::WithParamInterface<PrefixFailureCase> {};

// The prefix cannot be made: the run ends at once (no supervision), with the
// builder's reasons in the console before the problem report.
TEST_P(PrefixFailureTest, EndsTheRunAtOnce) {
    const PrefixFailureCase& c = GetParam();
    TempDir work("tovimar-e2e-prefix");
    const std::string bundle = work / "Tovimar.app";
    const std::string data = work / "data";
    std::filesystem::create_directories(data);
    // Hard links: only new files, never the suite's own, are changed.
    std::filesystem::copy(bundlePath(), bundle,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::copy_symlinks |
                              std::filesystem::copy_options::create_hard_links);
    c.spoil(bundle, data);
    testing::ScopedEnv dataHome("XDG_DATA_HOME", data);

    openWindow(bundle);
    clickStart();
    ASSERT_TRUE(waitForOutcome(kTryAgain)) << console();
    const std::string text = console();
    // Standard error comes with "ERR: " in front of each chunk; the reasons
    // may share one.
    const auto reason = text.find("makeprefix: " + c.message);
    const auto problem = text.find(kProblem);
    ASSERT_NE(reason, std::string::npos) << text;
    ASSERT_NE(problem, std::string::npos) << text;
    EXPECT_LT(reason, problem) << text;
    EXPECT_NE(text.find("startwine.sh: the Wine prefix could not be made"), std::string::npos)
        << text;
    EXPECT_LT(marksBefore(text, problem), kTickLimit) << text;
    EXPECT_EQ(text.find(kStarted), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(data + "/" + kBundleIdentifier));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrefixFailureTest,
    ::testing::Values(PrefixFailureCase{"CorruptTemplate",
                                        [](const std::string& bundle, const std::string&) {
                                            std::filesystem::remove(
                                                bundle +
                                                "/Contents/Resources/wineprefix/system.reg");
                                        },
                                        "the prefix template is incomplete, system.reg is missing"},
                      PrefixFailureCase{"DataFolderThatCannotBeMade",
                                        [](const std::string&, const std::string& data) {
                                            // The data folder lies below a file.
                                            std::filesystem::remove_all(data);
                                            testing::writeFile(data, "a file\n");
                                        },
                                        "cannot create the directory "}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The launcher itself with a data folder that nobody may write in: a
// read-only mount of it, in a mount namespace of the launcher's own (so even
// root cannot write there). The run ends at once with the builder's reason.
TEST_F(LauncherEndToEnd, UnwritableDataFolderEndsTheRunAtOnce) {
    const std::string unshare = "/usr/bin/unshare";
    if (!std::filesystem::exists(unshare)) GTEST_SKIP() << "no unshare here";
    TempDir work("tovimar-e2e-readonly");
    const std::string data = work / "data";
    std::filesystem::create_directories(data);
    const std::string log = work / "console.txt";
    SpawnedProcess launcher(
        {unshare, "--mount", "--fork", "/bin/sh", "-c",
         "mount --bind -o ro \"$0\" \"$0\" || exit 99; exec \"$@\"", data,
         bundlePath() + "/Contents/MacOS/tovimar", "--quit-when-done", "--console-log", log},
        {{"QT_QPA_PLATFORM", "xcb"}, {"XDG_DATA_HOME", data}});
    const auto status = launcher.waitForExit(kRunTimeout);
    ASSERT_TRUE(status.has_value()) << testing::readFile(log);
    ASSERT_TRUE(WIFEXITED(*status));
    if (WEXITSTATUS(*status) == 99) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(*status), 1) << testing::readFile(log);
    const std::string text = testing::readFile(log);
    const auto reason = text.find("makeprefix: cannot write in the directory " + data + "\n");
    const auto problem = text.find(kProblem);
    ASSERT_NE(reason, std::string::npos) << text;
    ASSERT_NE(problem, std::string::npos) << text;
    EXPECT_LT(reason, problem);
    EXPECT_LT(marksBefore(text, problem), kTickLimit) << text;
    EXPECT_EQ(text.find(kStarted), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::is_empty(data));
}

// Whether a process whose command line holds `text` runs (a zombie counts as
// ended).
bool aProcessMentions(const std::string& text) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos || processEnded(id)) continue;
        std::string line = testing::readFile(entry.path().string() + "/cmdline");
        for (char& ch : line)
            if (ch == '\0') ch = ' ';
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// The launcher killed while its start makes the prefix: whatever the builder
// got to do, the next start finds a whole prefix or makes one, and the program
// starts.
TEST_F(LauncherEndToEnd, LauncherKilledWhileThePrefixIsMade) {
    TempDir work("tovimar-e2e-killed");
    const std::string data = work / "data";
    const std::string prefix = data + "/" + kBundleIdentifier;
    const std::string log = work / "console.txt";
    testing::WineCleanup cleanup(bundlePath(), prefix);
    {
        SpawnedProcess launcher(
            {bundlePath() + "/Contents/MacOS/tovimar", "--quit-when-done", "--console-log", log},
            {{"QT_QPA_PLATFORM", "xcb"}, {"XDG_DATA_HOME", data}});
        ASSERT_TRUE(testing::pollUntil(
            [&] {
                return testing::readFile(log).find("Copying the prefix template") !=
                       std::string::npos;
            },
            kRunTimeout))
            << testing::readFile(log);
        ::kill(launcher.pid(), SIGKILL);
        launcher.stop();
    }
    // The script and the builder end by themselves (their output has nobody
    // to go to).
    ASSERT_TRUE(testing::pollUntil([&] { return !aProcessMentions(prefix); }, 120s));
    const bool made = std::filesystem::exists(prefix);
    std::printf("note: the builder %s the prefix before it ended\n",
                made ? "finished" : "did not finish");
    if (made) {
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/version")) << "half a prefix";
    }

    SpawnedProcess again(
        {bundlePath() + "/Contents/MacOS/tovimar", "--quit-when-done", "--console-log", log},
        {{"QT_QPA_PLATFORM", "xcb"}, {"XDG_DATA_HOME", data}});
    const auto status = again.waitForExit(kRunTimeout);
    ASSERT_TRUE(status.has_value()) << testing::readFile(log);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << testing::readFile(log);
    EXPECT_EQ(testing::readFile(log).find("Making the Wine prefix") != std::string::npos, !made)
        << testing::readFile(log);
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + "/version"));
}

struct ScriptedLaunchCase {
    const char* name;
    const char* demoMode;
    int exitStatus;
    std::string lastText;
};

void PrintTo(const ScriptedLaunchCase& c, std::ostream* os) { *os << c.name; }

class ScriptedLaunchTest : public LauncherEndToEnd,
                           public ::testing::WithParamInterface<ScriptedLaunchCase> {};

// The built launcher itself, as scripts/run.sh runs it: it quits after the
// first outcome with a status that says it.
TEST_P(ScriptedLaunchTest, ExitStatusSaysTheOutcome) {
    const ScriptedLaunchCase& c = GetParam();
    TempDir work("tovimar-e2e-launch");
    const std::string log = work / "console.txt";
    std::map<std::string, std::string> environment = {{"QT_QPA_PLATFORM", "xcb"}};
    if (*c.demoMode) environment["TOVIMAR_DEMO_MODE"] = c.demoMode;
    SpawnedProcess launcher(
        {bundlePath() + "/Contents/MacOS/tovimar", "--quit-when-done", "--console-log", log},
        environment);
    ASSERT_TRUE(launcher.started());
    const auto status = launcher.waitForExit(kRunTimeout);
    ASSERT_TRUE(status.has_value()) << testing::readFile(log);
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), c.exitStatus) << testing::readFile(log);
    const std::string text = testing::readFile(log);
    EXPECT_EQ(text.rfind(kStarting, 0), 0u) << text;
    ASSERT_GE(text.size(), c.lastText.size());
    EXPECT_EQ(text.substr(text.size() - c.lastText.size()), c.lastText) << text;
    // The launcher's standard output names its bundle first.
    EXPECT_NE(launcher.unreadOutput().find("Bundle path " + bundlePath()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ScriptedLaunchTest,
                         ::testing::Values(ScriptedLaunchCase{"Success", "", 0, kSuccess},
                                           ScriptedLaunchCase{"Failure", "exit:3", 1, kTryAgain}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The program started before the launcher, still without its window: a start
// starts no second copy but watches that one until its window is there.
TEST_F(LauncherEndToEnd, AProgramThatRunsWithoutItsWindowYetIsWatched) {
    openWindow();
    // The program's name, as a start reads it from the bundle, and what a
    // start hands the script.
    controller().loadBundleConfiguration();
    Environment variables{{"TOVIMAR_DEMO_MODE", "delay:6"}};
    setStartScriptVariables(variables,
                            resolveStartScriptValues(controller(), controller().prefixDirectory()));
    SpawnedProcess first({bundlePath() + "/Contents/Resources/startwine.sh"}, variables);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(testing::pollUntil([&] { return !controller().findRunningProgramPIDs().empty(); },
                                   kRunTimeout));
    ASSERT_EQ(programWindows(*xvfb_), 0);

    clickStart();
    EXPECT_EQ(console(), kStarting + kAlreadyRunning);
    EXPECT_EQ(title(), "Cancel");
    ASSERT_TRUE(waitForOutcome(kSuccess)) << console();
    EXPECT_FALSE(controller().scriptProcess->wasLaunched());
    EXPECT_EQ(programWindows(*xvfb_), 1);
    const auto window = xvfb_->waitForWindowTitled("Tovimar", 10s);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->pid, controller().tovimarPID);
}

// A new version of the bundle whose program is 32-bit, with a name that a
// pattern would read ("[1]") and a WineProgramPath in other letter case: the
// start brings the program into the existing prefix and its window comes up.
TEST_F(LauncherEndToEnd, AThirtyTwoBitProgramFromANewVersionOfTheBundle) {
    {
        // The suite's prefix, made by a start of the suite's bundle.
        openWindow();
        clickStart();
        ASSERT_TRUE(waitForOutcome(kSuccess)) << console();
        rig_.reset();
        stopWine();
    }
    TempDir work("tovimar-e2e-update");
    const std::string bundle = work / "Tovimar.app";
    ASSERT_EQ(
        testing::copyBundleWithProgram(
            bundlePath(), bundle,
            bundlePath() + "/Contents/Resources/wineprefix/drive_c/tovimar/tovimar-demo-32.exe",
            "tovimar[1].exe"),
        "");
    testing::WineCleanup cleanup(bundle, prefixPath());
    std::string info = testing::readFile(bundle + "/Contents/Info.plist");
    const std::string path = "C:\\tovimar\\tovimar[1].exe";
    ASSERT_NE(info.find(path), std::string::npos) << info;
    info.replace(info.find(path), path.size(), "C:\\TOVIMAR\\Tovimar[1].EXE");
    std::filesystem::remove(bundle + "/Contents/Info.plist");
    testing::writeFile(bundle + "/Contents/Info.plist", info);

    openWindow(bundle);
    clickStart();
    ASSERT_TRUE(waitForOutcome(kSuccess)) << console();
    EXPECT_NE(console().find("Updating Tovimar in the Wine prefix...\n"), std::string::npos)
        << console();
    EXPECT_TRUE(std::filesystem::is_regular_file(prefixPath() + "/drive_c/tovimar/tovimar[1].exe"));
    const auto window = xvfb_->waitForWindowTitled("Tovimar", 10s);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->pid, controller().tovimarPID);
    std::string commandLine =
        testing::readFile("/proc/" + std::to_string(window->pid) + "/cmdline");
    EXPECT_NE(commandLine.find("tovimar[1].exe"), std::string::npos) << commandLine;
    // Wine ran it as a 32-bit program in its 64-bit prefix.
    EXPECT_TRUE(testing::pollUntil(
        [&] {
            return testing::readFile(controller().wineErrorPath)
                       .find("in experimental wow64 mode") != std::string::npos;
        },
        30s))
        << testing::readFile(controller().wineErrorPath);
    rig_.reset();
}

// The DPI the prefix gives its programs: LogPixels of the user's
// "Control Panel\Desktop" key in user.reg, else Wine's 96.
int prefixDpi(const std::string& prefix) {
    static const std::regex logPixels(
        R"(\[Control Panel\\\\Desktop\][^\[]*\n"LogPixels"=dword:([0-9a-fA-F]{8}))");
    const std::string registry = testing::readFile(prefix + "/user.reg");
    std::smatch match;
    if (!std::regex_search(registry, match, logPixels)) return 96;
    return static_cast<int>(std::stol(match[1], nullptr, 16));
}

// Xft.dpi on the X server for one scope, as a desktop sets it (the root
// window's RESOURCE_MANAGER), removed again at its end.
class ScopedXftDpi {
public:
    ScopedXftDpi(std::string display, int dpi) : display_(std::move(display)) {
        const std::string set = "DISPLAY='" + display_ +
                                "' xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "
                                "\"$(printf 'Xft.dpi:\\t" +
                                std::to_string(dpi) + "\\n')\"";
        ok_ = std::system(set.c_str()) == 0;
    }
    ~ScopedXftDpi() {
        const std::string remove =
            "DISPLAY='" + display_ + "' xprop -root -remove RESOURCE_MANAGER";
        [[maybe_unused]] const int status = std::system(remove.c_str());
    }
    ScopedXftDpi(const ScopedXftDpi&) = delete;
    ScopedXftDpi& operator=(const ScopedXftDpi&) = delete;
    bool ok() const { return ok_; }

private:
    std::string display_;
    bool ok_ = false;
};

struct StandInCase {
    const char* name;
    const char* program;
    // Whether it is the dialog stand-in, which reports its text metrics.
    bool measures;
};

void PrintTo(const StandInCase& c, std::ostream* os) { *os << c.name; }

class StandInStartTest : public LauncherEndToEnd,
                         public ::testing::WithParamInterface<StandInCase> {};

// A bundle whose program is a stand-in for a real one (a dialog with common
// controls, or only a message box; 64-bit and 32-bit): a start brings it into
// the prefix and its window comes up. The dialog's line reaches the console
// with its text metrics, and the DPI it sees is the prefix's, which the
// start wrote from the desktop's Xft.dpi.
TEST_P(StandInStartTest, ItsWindowComesUpThroughAStart) {
    const StandInCase& c = GetParam();
    constexpr int kDesktopDpi = 120;
    ScopedXftDpi desktopDpi(xvfb_->display(), kDesktopDpi);
    ASSERT_TRUE(desktopDpi.ok());
    TempDir work("tovimar-e2e-standin");
    const std::string bundle = work / "Tovimar.app";
    ASSERT_EQ(testing::copyBundleWithProgram(bundlePath(), bundle, c.program, "stand-in.exe"), "");
    testing::WineCleanup cleanup(bundle, prefixPath());

    openWindow(bundle);
    clickStart();
    ASSERT_TRUE(waitForOutcome(kSuccess)) << console();
    const auto window = xvfb_->waitForWindowTitled("Tovimar stand-in", 10s);
    ASSERT_TRUE(window.has_value()) << console();
    EXPECT_EQ(window->pid, controller().tovimarPID);
    EXPECT_NE(
        testing::readFile("/proc/" + std::to_string(window->pid) + "/cmdline").find("stand-in.exe"),
        std::string::npos);

    const std::string expected = c.measures ? "stand-in: text height " : "stand-in: message box\n";
    ASSERT_TRUE(turnUntil([&] { return console().find(expected) != std::string::npos; }, 30s))
        << console();
    if (c.measures) {
        static const std::regex line(
            R"(stand-in: text height (\d+), average width (\d+), dpi (\d+), comctl32 (\d+)\.(\d+) \(([^)\n]*)\)\n)");
        const std::string text = console();
        std::smatch match;
        ASSERT_TRUE(std::regex_search(text, match, line)) << text;
        EXPECT_GT(std::stoi(match[1]), 0) << match[0];
        EXPECT_GT(std::stoi(match[2]), 0) << match[0];
        EXPECT_EQ(prefixDpi(prefixPath()), kDesktopDpi);
        EXPECT_EQ(std::stoi(match[3]), prefixDpi(prefixPath())) << match[0];
        // comctl32 version 6 through the manifest: the common controls
        // assembly from WinSxS. (Wine's comctl32 says 5.81 in DllGetVersion
        // for both of its versions.)
        std::string file = match[6];
        std::transform(file.begin(), file.end(), file.begin(),
                       [](unsigned char letter) { return std::tolower(letter); });
        EXPECT_NE(file.find("\\winsxs\\"), std::string::npos) << match[0];
        EXPECT_NE(file.find("microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
                  std::string::npos)
            << match[0];
        std::printf("note: %s", match[0].str().c_str());
    }
    rig_.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StandInStartTest,
    ::testing::Values(StandInCase{"Dialog64", TOVIMAR_STANDIN_DIALOG_64, true},
                      StandInCase{"Dialog32", TOVIMAR_STANDIN_DIALOG_32, true},
                      StandInCase{"MessageBox64", TOVIMAR_STANDIN_MESSAGE_BOX_64, false},
                      StandInCase{"MessageBox32", TOVIMAR_STANDIN_MESSAGE_BOX_32, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct StarterCase {
    const char* name;
    const char* starter;
    const char* dialog;
    // The dialog's name in the program's folder, where the starter looks.
    const char* dialogName;
};

void PrintTo(const StarterCase& c, std::ostream* os) { *os << c.name; }

class StarterStartTest : public LauncherEndToEnd,
                         public ::testing::WithParamInterface<StarterCase> {};

// A bundle whose program is a starter (64-bit and 32-bit): it starts the real
// program, the dialog stand-in beside it, and ends at once with status 0. The
// dialog's window is the program's: the start succeeds, the window is the
// dialog's process's, and the starter's end is not reported as the
// program's.
TEST_P(StarterStartTest, TheWindowOfTheProgramItStartedComesUp) {
    const StarterCase& c = GetParam();
    TempDir work("tovimar-e2e-starter");
    const std::string bundle = work / "Tovimar.app";
    ASSERT_EQ(testing::copyBundleWithProgram(bundlePath(), bundle, c.starter, "starter.exe",
                                             {{c.dialog, c.dialogName}}),
              "");
    testing::WineCleanup cleanup(bundle, prefixPath());

    openWindow(bundle);
    clickStart();
    ASSERT_TRUE(waitForOutcome(kSuccess)) << console();
    const auto window = xvfb_->waitForWindowTitled("Tovimar stand-in", 10s);
    ASSERT_TRUE(window.has_value()) << console();
    EXPECT_EQ(window->pid, controller().tovimarPID);
    const std::string commandLine =
        testing::readFile("/proc/" + std::to_string(window->pid) + "/cmdline");
    EXPECT_NE(commandLine.find(c.dialogName), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find("starter.exe"), std::string::npos) << commandLine;

    ASSERT_TRUE(turnUntil(
        [&] {
            return console().find(std::string("stand-in starter: started ") + c.dialogName +
                                  "\n") != std::string::npos;
        },
        30s))
        << console();
    EXPECT_EQ(console().find("ended before its window came on screen"), std::string::npos)
        << console();
    EXPECT_EQ(console().find("has unexpectedly ended"), std::string::npos) << console();
    rig_.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StarterStartTest,
    ::testing::Values(StarterCase{"Starter64", TOVIMAR_STANDIN_STARTER_64,
                                  TOVIMAR_STANDIN_DIALOG_64, "standin-dialog-64.exe"},
                      StarterCase{"Starter32", TOVIMAR_STANDIN_STARTER_32,
                                  TOVIMAR_STANDIN_DIALOG_32, "standin-dialog-32.exe"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The entries of a folder of /proc/self (descriptors, threads).
std::size_t entriesOfSelf(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(std::string("/proc/self/") + folder))
        ++count;
    return count;
}

// The processes that run besides this one and `except` (zombies do not
// count), one line each: id, name and command line.
std::vector<std::string> otherRunningProcesses(pid_t except) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid() || pid == except || !testing::processRuns(pid)) continue;
        std::string commandLine = testing::readFile(entry.path() / "cmdline");
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        std::string processName = testing::readFile(entry.path() / "comm");
        if (!processName.empty() && processName.back() == '\n') processName.pop_back();
        found.push_back(name + " (" + processName + ") " + commandLine);
    }
    return found;
}

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Cancel ends what the start started: the program goes with the start
// script, and start after start leaves no process, descriptor or thread of
// the launcher's behind. Run as PID 1 of a PID namespace of its own (the
// tovimar_e2e_cancel entry), it counts every process there: none but its X
// server may be left, no script, pipeline, follower, Wine process or server.
TEST_F(LauncherEndToEnd, CancelEndsTheProgramAndLeavesNothingBehind) {
    openWindow();
    setenv("TOVIMAR_DEMO_MODE", "nowindow", 1);
    const std::size_t descriptors = entriesOfSelf("fd");
    const std::size_t threads = entriesOfSelf("task");
    // A start that Wine has begun, cancelled: its program goes.
    const auto startAndCancel = [&](int cycle) {
        controller().debugOutput->setState(0);
        clickStart();
        // A failed run keeps its text for the next: this run's begins here.
        const std::size_t from = console().rfind(kStarting);
        ASSERT_TRUE(turnUntil([&] { return console().find(kStarted, from) != std::string::npos; },
                              kRunTimeout))
            << console();
        clickStart();
        ASSERT_TRUE(turnUntil([&] { return title() == "Start Tovimar"; }, kRunTimeout))
            << console();
        const std::string text = console();
        EXPECT_NE(text.find(kCancel + "##", from), std::string::npos) << text;
        EXPECT_EQ(text.find(kEnded, from), std::string::npos) << text;
        EXPECT_TRUE(turnUntil([&] { return controller().findRunningProgramPIDs().empty(); }, 60s))
            << "the program of cycle " << cycle << " still runs";
    };
    for (int cycle = 0; cycle < 30; ++cycle) ASSERT_NO_FATAL_FAILURE(startAndCancel(cycle));
    // The process table holds a pidfd of each process it lists for its next
    // few looks (so a kill never reaches a process given a listed id since):
    // looks that find the processes gone let theirs go, as the next start's
    // ticks would.
    EXPECT_TRUE(turnUntil(
        [&] {
            rig_->findPIDs("");
            return entriesOfSelf("fd") <= descriptors;
        },
        60s))
        << entriesOfSelf("fd") << " descriptors, " << descriptors << " before";
    EXPECT_TRUE(turnUntil([&] { return entriesOfSelf("task") <= threads + 2; }, 60s))
        << entriesOfSelf("task") << " threads, " << threads << " before";
    if (getpid() == 1) {
        const pid_t xServer = xvfb_->serverPID();
        EXPECT_TRUE(turnUntil([&] { return otherRunningProcesses(xServer).empty(); }, 60s))
            << joinedLines(otherRunningProcesses(xServer));
    }

    // Another program of the prefix, started beside the launcher with the
    // bundle's Wine: a cancel ends what its own start started, never that.
    const std::string bystander = prefixPath() + "/drive_c/bystander/bystander.exe";
    std::filesystem::create_directories(prefixPath() + "/drive_c/bystander");
    std::filesystem::copy_file(prefixPath() + "/drive_c/tovimar/tovimar-demo.exe", bystander,
                               std::filesystem::copy_options::overwrite_existing);
    SpawnedProcess other(
        {testing::wineRuntimeOf(bundlePath()) + "/bin/wine", "C:\\bystander\\bystander.exe"},
        {{"WINEPREFIX", prefixPath()}, {"WINEDEBUG", "-all"}});
    ASSERT_TRUE(other.started());
    const auto bystanderRuns = [] {
        for (const std::string& line : otherRunningProcesses(0))
            if (line.find("bystander.exe") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(turnUntil(bystanderRuns, kRunTimeout));
    for (int cycle = 30; cycle < 33; ++cycle) ASSERT_NO_FATAL_FAILURE(startAndCancel(cycle));
    EXPECT_TRUE(bystanderRuns()) << "a cancel ended another program of the prefix";
    other.stop();
}

struct LikelyCauseRun {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string cause;
};

void PrintTo(const LikelyCauseRun& c, std::ostream* os) { *os << c.name; }

class LikelyCauseRunTest : public LauncherEndToEnd,
                           public ::testing::WithParamInterface<LikelyCauseRun> {};

// Real failures of the bundled Wine, as the built launcher reports them: the
// likely cause before the error log in the console, and in the outcome line.
TEST_P(LikelyCauseRunTest, TheReportNamesTheCause) {
    const LikelyCauseRun& c = GetParam();
    TempDir work("tovimar-e2e-cause");
    const std::string log = work / "console.txt";
    SpawnedProcess launcher(
        {bundlePath() + "/Contents/MacOS/tovimar", "--quit-when-done", "--console-log", log},
        c.environment);
    ASSERT_TRUE(launcher.started());
    const auto status = launcher.waitForExit(kRunTimeout);
    ASSERT_TRUE(status.has_value()) << testing::readFile(log);
    ASSERT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 1) << testing::readFile(log);
    const std::string text = testing::readFile(log);
    const auto cause = text.find("\nLikely cause: " + c.cause);
    ASSERT_NE(cause, std::string::npos) << text;
    EXPECT_LT(text.find("##"), cause) << text;
    EXPECT_LT(cause, text.find("\n***Error Information***\n")) << text;
    EXPECT_EQ(text.substr(text.size() - kTryAgain.size()), kTryAgain) << text;
    EXPECT_NE(
        launcher.unreadOutput().find("Outcome: Tovimar did not start. Likely cause: " + c.cause),
        std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LikelyCauseRunTest,
    ::testing::Values(
        LikelyCauseRun{"Crash",
                       {{"QT_QPA_PLATFORM", "xcb"}, {"TOVIMAR_DEMO_MODE", "crash"}},
                       "the program crashed: page fault on write access to 0000000000000000 at "
                       "address "},
        // The launcher's window on a display of its own, and none for Wine:
        // a Wayland session without XWayland.
        LikelyCauseRun{"NoDisplayForWine",
                       {{"QT_QPA_PLATFORM", "offscreen"}, {"DISPLAY", ""}},
                       "Wine cannot open the X display"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace tovimar
