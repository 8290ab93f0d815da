// End to end: the built bundle with its real Wine runtime and demo program on
// a private X server. The window tests drive the launcher's own window and
// controller in this process; the last ones launch the built launcher itself.
//
// All runs share one Wine prefix under a temporary data directory, so the
// prefix is made once; Wine is stopped between runs and at the end.

#include "app/main_window.h"
#include "tests/supervision/spawned_process.h"
#include "tests/support/controller_rig.h"
#include "tests/support/launcher_texts.h"
#include "tests/support/test_paths.h"
#include "tests/support/wine_fixture.h"
#include "tests/support/xvfb_fixture.h"

#include <QCoreApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
        makePrefix();
    }

    // The prefix is made before the first supervised start: its making takes
    // 15 to 25 s here and longer on a busy machine, which would eat into the
    // supervisor's fixed limit. The start script's own making of a missing
    // prefix is tested with the bundle.
    static void makePrefix() {
        const std::string builder =
            bundlePath() + "/Contents/Frameworks/Winetricks.bundle/Contents/MacOS/makeprefix";
        SpawnedProcess build({builder, bundlePath() + "/Contents/Resources/wineprefix.zip",
                              data_->path() + "/" + kBundleIdentifier, kBundleIdentifier});
        const auto status = build.waitForExit(600s);
        if (!status || *status != 0)
            std::printf("note: the prefix builder did not finish: %s\n",
                        build.unreadOutput().c_str());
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

    // The launcher's window over the built bundle, with the launcher's own
    // services (Qt's main queue, the X11 window server, the shell pipelines);
    // quitting is the test's business here, so the request is only noted.
    void openWindow() {
        testing::RigOptions options = testing::RigOptions::eventLoop();
        options.bundlePath = bundlePath();
        options.doubles.application = std::make_shared<testing::RecordingApplication>();
        rig_ = std::make_unique<testing::ControllerRig>(std::move(options));
        rig_->window().show();
    }

    AppDelegate& controller() { return rig_->controller(); }
    void clickStart() { rig_->window().findChild<QPushButton*>("startButton")->click(); }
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
    if (kill(std::stoi(id), 0) != 0) return true;
    const std::string stat = testing::readFile("/proc/" + id + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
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
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovimar
