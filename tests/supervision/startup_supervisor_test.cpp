// The startup supervisor on the virtual-time main queue: whole runs, from the
// start button to the outcome report, against a scripted process table and
// window list.

#include "controller/program_configuration.h"
#include "platform/process_table.h"
#include "platform/task.h"
#include "platform/window_server.h"
#include "tests/support/controller_rig.h"
#include "tests/support/launcher_texts.h"
#include "tests/support/scripted_system.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tovimar {
namespace {

using testing::ControllerRig;
using testing::RigOptions;
using testing::ScriptedProcess;
using testing::ScriptedSystem;

using namespace testing::launcher_texts;

std::string marks(char mark, int count) { return std::string(static_cast<size_t>(count), mark); }

// The wineProgramExeName a test sets, put back afterwards.
class ProgramNameGuard {
public:
    explicit ProgramNameGuard(std::string name) : saved_(wineProgramExeName) {
        wineProgramExeName = std::move(name);
    }
    ~ProgramNameGuard() { wineProgramExeName = saved_; }

private:
    std::string saved_;
};

class SupervisorTest : public ::testing::Test {
protected:
    SupervisorTest() : SupervisorTest(RigOptions{}.startScript) {}
    explicit SupervisorTest(std::optional<std::string> startScript)
        : scriptEndsAtOnce_(startScript == RigOptions{}.startScript),
          rig_(options(std::move(startScript))),
          system_(rig_.queue(), rig_.bundlePath()) {}

    RigOptions options(std::optional<std::string> startScript) {
        RigOptions o;
        o.doubles.processTable = testing::borrowed<ProcessTable>(system_);
        o.doubles.windowServer = testing::borrowed<WindowServer>(system_);
        o.launchOptions.quitWhenDone = true;
        o.startScript = std::move(startScript);
        return o;
    }

    // Starts a run with the start button and schedules a cancel half-way
    // after tick `cancelAfterTick` (none for 0).
    void start(std::vector<ScriptedProcess> processes, int cancelAfterTick = 0) {
        system_.beginRun(std::move(processes));
        rig_.start();
        // The rig's script ends at once; on virtual time the ticks would
        // otherwise come before it has (a running script gives a program
        // that is missing from one look a second one).
        const std::shared_ptr<Task> script = rig_.controller().scriptProcess;
        if (scriptEndsAtOnce_)
            testing::pollUntil([&] { return !script->isRunning(); }, std::chrono::seconds(60));
        if (cancelAfterTick > 0) {
            rig_.queue().asyncAfter(1.0 + 0.5 * (cancelAfterTick - 1) + 0.25,
                                    [this] { rig_.controller().startWineScript(nullptr); });
        }
    }

    // Runs the queue until nothing is left to run.
    void runToEnd() {
        rig_.queue().runUntil([] { return false; }, 3600.0);
    }

    // The run is over: the button is back, and no tick is left pending.
    void expectRunOver() {
        EXPECT_EQ(rig_.startButtonTitle(), "Start Tovimar");
        EXPECT_EQ(rig_.controller().buttonAction, ButtonActionType::start);
        EXPECT_EQ(rig_.queue().pendingCount(), 0u);
    }

    // Declared before system_: the rig's options refer to system_ only by
    // address, and system_ needs the rig's queue and bundle.
    bool scriptEndsAtOnce_;
    ControllerRig rig_;
    ScriptedSystem system_;
};

struct RunCase {
    const char* name;
    std::vector<ScriptedProcess> processes;
    bool debugOutput;
    int cancelAfterTick;
    std::string console;  // the whole console at the end
    int ticks;            // supervisor ticks of the run
    std::vector<PIDList> kills;
    bool success;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class SupervisorRunTest : public SupervisorTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(SupervisorRunTest, EndsAsTheProcessesDo) {
    const RunCase& c = GetParam();
    rig_.setDebugOutput(c.debugOutput);
    start(c.processes, c.cancelAfterTick);
    runToEnd();

    EXPECT_EQ(rig_.console(), c.console);
    EXPECT_EQ(static_cast<int>(system_.tickTimes.size()), c.ticks);
    // Each tick 0.5 s after the one before, the first 1 s after the start.
    for (size_t i = 0; i < system_.tickTimes.size(); ++i)
        EXPECT_DOUBLE_EQ(system_.tickTimes[i], 1.0 + 0.5 * static_cast<double>(i));
    EXPECT_EQ(system_.kills, c.kills);
    expectRunOver();
    // The outcome report comes 1 s after the last tick.
    ASSERT_EQ(rig_.application().requests.size(), 1u);
    EXPECT_EQ(rig_.application().requests[0].exitStatus, c.success ? 0 : 1);
    ASSERT_FALSE(system_.tickTimes.empty());
    EXPECT_DOUBLE_EQ(rig_.application().requests[0].time, system_.tickTimes.back() + 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SupervisorRunTest,
    ::testing::Values(
        // One copy at a time: the program that runs already, still without
        // a window, is watched in place of a new one, for the run's ticks.
        // The copy is the user's: it is never stopped, and the run says so.
        RunCase{"ProgramRanBeforeTheStart",
                {{.id = "100", .isProgram = true, .from = 0, .application = true, .windowFrom = 0}},
                false,
                0,
                kStarting + kAlreadyRunning + kStarted + marks('.', 120) +
                    kRunningCopyWithoutWindow + kProblem + "##" + kTryAgain,
                120,
                {},
                false},
        RunCase{"ProgramRanBeforeTheStartAndShowsItsWindowLater",
                {{.id = "100", .isProgram = true, .from = 0, .application = true, .windowFrom = 4}},
                false,
                0,
                kStarting + kAlreadyRunning + kStarted + "..." + kSuccess,
                4,
                {},
                true},
        // A starter that starts the real program and ends: the real one, a
        // Windows program the run started under another name, is the
        // program's, and its window counts.
        RunCase{"StarterStartsTheRealProgramAndEnds",
                {{.id = "200"},
                 {.id = "201", .isProgram = true, .from = 1, .until = 3},
                 {.id = "202",
                  .windowsProgram = true,
                  .from = 2,
                  .application = true,
                  .windowFrom = 6}},
                false,
                0,
                kStarting + kStarted + "....." + kSuccess,
                6,
                {},
                true},
        // The process seen first hands over to another of the program's
        // (Wine does so for a 32-bit program): its window counts.
        RunCase{"ProgramHandsOverToANewProcess",
                {{.id = "200", .isProgram = true, .from = 1, .until = 3},
                 {.id = "201", .isProgram = true, .from = 2, .application = true, .windowFrom = 4}},
                false,
                0,
                kStarting + kStarted + "..." + kSuccess,
                4,
                {},
                true},
        RunCase{"WindowInTheTickOfTheFirstSighting",
                {{.id = "200"},
                 {.id = "201", .isProgram = true, .from = 3, .application = true, .windowFrom = 3}},
                false,
                0,
                kStarting + ".." + kStarted + kSuccess,
                3,
                {},
                true},
        RunCase{"WindowInTheTickOfTheFirstSightingWithDebugOutput",
                {{.id = "200"},
                 {.id = "201", .isProgram = true, .from = 3, .application = true, .windowFrom = 3}},
                true,
                0,
                kStarting + ".." + kStarted + "PID = 201 \n" + kSuccess,
                3,
                {},
                true},
        RunCase{"WindowSomeTicksAfterTheFirstSighting",
                {{.id = "250", .isProgram = true, .application = true, .windowFrom = 4}},
                false,
                0,
                kStarting + kStarted + "..." + kSuccess,
                4,
                {},
                true},
        RunCase{"ProgramEndsWhileOthersRemain",
                {{.id = "300"},
                 {.id = "301", .isProgram = true, .from = 2, .until = 4, .application = true},
                 {.id = "302", .from = 2}},
                false,
                0,
                kStarting + "." + kStarted + "." + "." + endedBefore(0) + kEnded + kProblem +
                    "Stopping any remaining processes (300, 302)...\n" + "##" + kTryAgain,
                4,
                {{"300", "302"}},
                false},
        RunCase{"ProgramEndsAndNothingRemains",
                {{.id = "401", .isProgram = true, .until = 3, .application = true}},
                false,
                0,
                kStarting + kStarted + "." + "." + endedBefore(0) + kEnded + kProblem + "##" +
                    kTryAgain,
                3,
                {},
                false},
        RunCase{"CancelDuringTheWait",
                {{.id = "500"}},
                false,
                3,
                kStarting + "..." + "." + kCancel + "##" + kTryAgain,
                4,
                {},
                false},
        RunCase{"CancelInTheTickOfTheFirstSighting",
                {{.id = "600"}, {.id = "601", .isProgram = true, .from = 4, .application = true}},
                true,
                3,
                kStarting + "..." + kStarted + "PID = 601 \n" + marks('.', 120) + kCancel + "##" +
                    kShare,
                123,
                {},
                false},
        RunCase{"TimeOutWaitingForTheProgram",
                {{.id = "800"}, {.id = "801", .inBundle = false, .isProgram = true}},
                false,
                0,
                kStarting + marks('.', 120) + kProblem +
                    "Stopping any remaining processes (800)...\n" + "##" + kTryAgain,
                120,
                {{"800"}},
                false},
        RunCase{"TimeOutWaitingForTheWindow",
                {{.id = "850", .from = 1}, {.id = "851", .isProgram = true, .from = 2}},
                false,
                0,
                kStarting + "." + kStarted + marks('.', 120) + kProblem +
                    "Stopping any remaining processes (850, 851)...\n" + "##" + kTryAgain,
                121,
                {{"850", "851"}},
                false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

const std::string kScriptEnded3 = "\nThe start script ended with status 3.\n";

std::string notRegular(const std::string& path) {
    return "The error log " + path + " is not a regular file and was not read.\n";
}

// A start script that ends by itself before the program has appeared.
struct ScriptEndCase {
    const char* name;
    std::string script;
    bool cancelBeforeTheFirstTick;
    std::string console;
    double outcomeTime;
};

void PrintTo(const ScriptEndCase& c, std::ostream* os) { *os << c.name; }

class ScriptEndTest : public ::testing::TestWithParam<ScriptEndCase> {
protected:
    ScriptEndTest() : rig_(options()), system_(rig_.queue(), rig_.bundlePath()) {}

    RigOptions options() {
        RigOptions o;
        // An identifier names the logs folder, where the launcher names the
        // run's error log.
        o.info = testing::BundleContents{};
        o.startScript = GetParam().script;
        o.doubles.processTable = testing::borrowed<ProcessTable>(system_);
        o.doubles.windowServer = testing::borrowed<WindowServer>(system_);
        o.launchOptions.quitWhenDone = true;
        return o;
    }

    ControllerRig rig_;
    ScriptedSystem system_;
};

TEST_P(ScriptEndTest, AFailedScriptEndsTheRunAtTheNextTick) {
    const ScriptEndCase& c = GetParam();
    system_.beginRun({});
    rig_.start();
    if (c.cancelBeforeTheFirstTick) rig_.controller().startWineScript(nullptr);
    // The script has ended and all it wrote is in before the first tick.
    rig_.controller().scriptProcess->waitUntilExit();
    ASSERT_TRUE(rig_.waitForReaders());
    rig_.queue().runUntil([] { return false; }, 3600.0);

    // The failure report reads the log off the main thread.
    ASSERT_TRUE(rig_.turnUntil([&] { return rig_.startButtonTitle() == "Start Tovimar"; }));
    std::string console = c.console;
    if (const auto at = console.find("{log}"); at != std::string::npos)
        console.replace(at, 5, rig_.controller().namedErrorLog);
    EXPECT_EQ(rig_.console(), console);
    EXPECT_TRUE(system_.kills.empty());
    ASSERT_EQ(rig_.application().requests.size(), 1u);
    EXPECT_EQ(rig_.application().requests[0].exitStatus, 1);
    EXPECT_DOUBLE_EQ(rig_.application().requests[0].time, c.outcomeTime);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptEndTest,
    ::testing::Values(
        ScriptEndCase{"StatusThree",
                      "#!/bin/sh\necho 'startwine.sh: no Info.plist in the bundle' >&2\nexit 3\n",
                      false,
                      kStarting + "ERR: startwine.sh: no Info.plist in the bundle\n" +
                          "\nThe start script ended with status 3.\n" + kProblem + "##" + kTryAgain,
                      2.0},
        ScriptEndCase{"StatusZeroIsSupervisedToTheLimit", "#!/bin/sh\nexit 0\n", false,
                      kStarting + marks('-', 120) + kProblem + "##" + kTryAgain,
                      1.0 + 0.5 * 119 + 1.0},
        // A log is announced on the script's own channel (descriptor 3) and
        // read only when it is the one the launcher named ({log}).
        ScriptEndCase{
            "AnnouncedLogIsAFifo",
            "#!/bin/sh\nmkfifo \"$TOVIMAR_WINE_ERROR_LOG\"\n"
            "echo \"wineerrorpath $TOVIMAR_WINE_ERROR_LOG\" >&3\nexit 3\n",
            false,
            kStarting + endedBefore(3) + kEnded + kProblem + "##" + notRegular("{log}") + kTryAgain,
            2.0},
        ScriptEndCase{"AnnouncedLogIsNotTheNamedOne",
                      "#!/bin/sh\necho 'wineerrorpath /dev/zero' >&3\nexit 3\n", false,
                      kStarting + kScriptEnded3 + kProblem + "##" + kTryAgain, 2.0},
        ScriptEndCase{
            "AnnouncedLogIsADirectory",
            "#!/bin/sh\nmkdir \"$TOVIMAR_WINE_ERROR_LOG\"\n"
            "echo \"wineerrorpath $TOVIMAR_WINE_ERROR_LOG\" >&3\nexit 3\n",
            false,
            kStarting + endedBefore(3) + kEnded + kProblem + "##" + notRegular("{log}") + kTryAgain,
            2.0},
        ScriptEndCase{
            "AnnouncedLogIsALinkToADevice",
            "#!/bin/sh\nln -s /dev/zero \"$TOVIMAR_WINE_ERROR_LOG\"\n"
            "echo \"wineerrorpath $TOVIMAR_WINE_ERROR_LOG\" >&3\nexit 3\n",
            false,
            kStarting + endedBefore(3) + kEnded + kProblem + "##" + notRegular("{log}") + kTryAgain,
            2.0},
        // What the program prints reaches the script's output, never its
        // channel: shown as it is, it steers nothing, and names no log.
        ScriptEndCase{"ForgedAnnouncementsAreText",
                      "#!/bin/sh\necho 'wineprefixphase making'\necho 'wineerrorpath /etc/passwd'\n"
                      "echo 'wineprefixphase failed'\nexit 3\n",
                      false,
                      kStarting + "wineprefixphase making\nwineerrorpath /etc/passwd\n" +
                          "wineprefixphase failed\n" + kScriptEnded3 + kProblem + "##" + kTryAgain,
                      2.0},
        // A program that ends at once (a console program), whatever its
        // status: reported at the first tick, with the script's status.
        ScriptEndCase{"ProgramEndsAtOnceWithStatusZero",
                      "#!/bin/sh\n: > \"$TOVIMAR_WINE_ERROR_LOG\"\n"
                      "echo \"wineerrorpath $TOVIMAR_WINE_ERROR_LOG\" >&3\nexit 0\n",
                      false,
                      kStarting + endedBefore(0) + kEnded + kProblem + "##" +
                          "\n***Error Information***\n\n**** end ****\n" + kTryAgain,
                      2.0},
        ScriptEndCase{"ProgramEndsAtOnceWithStatusThree",
                      "#!/bin/sh\necho 'oops' > \"$TOVIMAR_WINE_ERROR_LOG\"\n"
                      "echo \"wineerrorpath $TOVIMAR_WINE_ERROR_LOG\" >&3\nexit 3\n",
                      false,
                      kStarting + endedBefore(3) + kEnded + kProblem + "##" +
                          "\n***Error Information***\noops\n\n**** end ****\n" + kTryAgain,
                      2.0},
        ScriptEndCase{"CancelledScriptIsACancel", "#!/bin/sh\nexec sleep 30\n", true,
                      kStarting + "-" + kCancel + "##" + kTryAgain, 2.0}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A scripted launch whose program comes on screen, with a console log that
// can or cannot be written.
struct ConsoleLogCase {
    const char* name;
    std::string path;  // "@" a file in a fresh directory
    int exitStatus;
    std::string outcome;  // the last line on standard output; "@" the path
};

void PrintTo(const ConsoleLogCase& c, std::ostream* os) { *os << c.name; }

class ConsoleLogTest : public ::testing::TestWithParam<ConsoleLogCase> {
protected:
    ConsoleLogTest() : rig_(options()), system_(rig_.queue(), rig_.bundlePath()) {}

    std::string path() const {
        return GetParam().path == "@" ? directory_ / "console.txt" : GetParam().path;
    }

    RigOptions options() {
        RigOptions o;
        o.doubles.processTable = testing::borrowed<ProcessTable>(system_);
        o.doubles.windowServer = testing::borrowed<WindowServer>(system_);
        o.launchOptions.quitWhenDone = true;
        o.launchOptions.consoleLogPath = path();
        return o;
    }

    testing::TempDir directory_{"tovimar-console-log"};
    ControllerRig rig_;
    ScriptedSystem system_;
};

TEST_P(ConsoleLogTest, ALogThatCannotBeWrittenMakesTheExitStatusOne) {
    const ConsoleLogCase& c = GetParam();
    system_.beginRun({{.id = "201", .isProgram = true, .application = true, .windowFrom = 1}});
    rig_.start();
    rig_.queue().runUntil([] { return false; }, 3600.0);

    ASSERT_EQ(rig_.application().requests.size(), 1u);
    EXPECT_EQ(rig_.application().requests[0].exitStatus, c.exitStatus);
    std::string outcome = c.outcome;
    if (const auto at = outcome.find('@'); at != std::string::npos) outcome.replace(at, 1, path());
    // The script's readers write their end marks from their own threads, so
    // they may come before or after the outcome line.
    ASSERT_TRUE(rig_.waitForReaders());
    std::vector<std::string> lines = rig_.standardOutputLines();
    std::erase_if(lines, [](const std::string& l) {
        return l == " EOF" || l == "ERR:  EOF" || l == "announcement:  EOF";
    });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), outcome);
    if (c.exitStatus == 0) {
        EXPECT_EQ(testing::readFile(path()), rig_.console());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Logs, ConsoleLogTest,
    ::testing::Values(
        ConsoleLogCase{"Written", "@", 0, "Outcome: the Tovimar window came on screen."},
        ConsoleLogCase{"InAMissingDirectory", "/nonexistent-tovimar-dir/console.txt", 1,
                       "Outcome: the Tovimar window came on screen. The console log @ could not "
                       "be written; exit status 1."},
        ConsoleLogCase{"OnAFullDevice", "/dev/full", 1,
                       "Outcome: the Tovimar window came on screen. The console log @ could not "
                       "be written; exit status 1."},
        // Control characters reach the terminal that reads the line as
        // escapes, never as its own codes.
        ConsoleLogCase{"EscapeCodesInThePath", "/nonexistent-\x1b]0;x\x07\n/console.txt", 1,
                       "Outcome: the Tovimar window came on screen. The console log "
                       "/nonexistent-\\x1b]0;x\\x07\\n/console.txt could not be written; "
                       "exit status 1."}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// One copy at a time: a program of the bundle whose window is on screen
// when a start begins is brought to the front, and the run ends at once as a
// success: no script, no tick.
// While a copy of the program runs, its files are not updated under it: a
// bundle that ships another version says the update waits for the next start
// after the program has ended, and starts no script (which would update).
class RunningCopyUpdateTest : public ::testing::TestWithParam<bool> {
protected:
    RunningCopyUpdateTest()
        : dataHome_("XDG_DATA_HOME", data_.path()),
          rig_(options()),
          system_(rig_.queue(), rig_.bundlePath()) {}

    RigOptions options() {
        RigOptions o;
        o.info = testing::BundleContents{};
        o.doubles.processTable = testing::borrowed<ProcessTable>(system_);
        o.doubles.windowServer = testing::borrowed<WindowServer>(system_);
        o.launchOptions.quitWhenDone = true;
        return o;
    }

    testing::TempDir data_{"tovimar-update-waits"};
    testing::ScopedEnv dataHome_;
    ControllerRig rig_;
    ScriptedSystem system_;
};

TEST_P(RunningCopyUpdateTest, TheUpdateWaitsForTheProgramsEnd) {
    const bool newVersion = GetParam();
    testing::writeFileAt(rig_.resourcePath() + "/wineprefix/program.manifest",
                         std::string("format 1\ndigest ") + (newVersion ? "new" : "old") + "\n");
    const Result<std::string> prefix = rig_.controller().prefixDirectory();
    ASSERT_TRUE(prefix) << prefix.error();
    testing::writeFileAt(*prefix + "/program.manifest", "format 1\ndigest old\n");
    system_.beginRun({{.id = "100",
                       .isProgram = true,
                       .from = 0,
                       .application = true,
                       .windowBeforeTheStart = true}});
    rig_.start();
    EXPECT_EQ(rig_.console(),
              kStarting + kAlreadyRunning +
                  (newVersion ? "Tovimar is running; the new version is put in place at the next "
                                "start after it ends.\n"
                              : "") +
                  kSuccess);
    EXPECT_FALSE(rig_.controller().scriptProcess->wasLaunched());
    EXPECT_TRUE(system_.kills.empty());
}

INSTANTIATE_TEST_SUITE_P(Versions, RunningCopyUpdateTest, ::testing::Bool(),
                         [](const auto& caseInfo) {
                             return std::string(caseInfo.param ? "NewVersion" : "SameVersion");
                         });

TEST_F(SupervisorTest, ProgramOnScreenBeforeTheStartEndsTheRunAtOnce) {
    start({{.id = "100",
            .isProgram = true,
            .from = 0,
            .application = true,
            .windowBeforeTheStart = true},
           {.id = "101", .from = 0}});
    EXPECT_EQ(rig_.console(), kStarting + kAlreadyRunning + kSuccess);
    expectRunOver();
    EXPECT_EQ(rig_.controller().tovimarPID, 100);
    EXPECT_GE(system_.activations, 1);
    EXPECT_FALSE(rig_.controller().scriptProcess->wasLaunched());
    runToEnd();
    EXPECT_TRUE(system_.tickTimes.empty());
    EXPECT_TRUE(system_.kills.empty());
    ASSERT_EQ(rig_.application().requests.size(), 1u);
    EXPECT_EQ(rig_.application().requests[0].exitStatus, 0);
}

// With a start script that still runs (as startwine.sh does while Wine's
// processes hold its pipes).
class RunningScriptSupervisorTest : public SupervisorTest {
protected:
    RunningScriptSupervisorTest() : SupervisorTest(std::string("#!/bin/sh\nexec sleep 120\n")) {}
    void TearDown() override { rig_.controller().scriptProcess->terminate(); }
};

// A program that hands over to a new process may be missing from one look:
// while the script runs, the next look decides.
TEST_F(RunningScriptSupervisorTest, AProgramMissingFromOneLookIsLookedForAgain) {
    start({{.id = "200", .isProgram = true, .from = 1, .until = 3},
           {.id = "201", .isProgram = true, .from = 4, .application = true, .windowFrom = 4},
           {.id = "202", .from = 1}});
    runToEnd();
    EXPECT_EQ(rig_.console(), kStarting + kStarted + "..." + kSuccess);
    EXPECT_EQ(rig_.controller().tovimarPID, 201);
    EXPECT_TRUE(system_.kills.empty());
}

// Missing from two looks in a row, it has ended.
TEST_F(RunningScriptSupervisorTest, AProgramMissingFromTwoLooksHasEnded) {
    start({{.id = "200", .isProgram = true, .from = 1, .until = 3}, {.id = "202", .from = 1}});
    runToEnd();
    EXPECT_EQ(rig_.console(), kStarting + kStarted + "..." + endedBefore(std::nullopt) + kEnded +
                                  kProblem + "Stopping any remaining processes (202)...\n" + "##" +
                                  kTryAgain);
    EXPECT_EQ(system_.kills, (std::vector<PIDList>{{"202"}}));
}

// Without a name every new process is the program's: the first is the one
// seen, and a window of any of them counts.
TEST_F(SupervisorTest, EmptyProgramNameTakesEveryNewProcess) {
    ProgramNameGuard name("");
    rig_.setDebugOutput(true);
    start({{.id = "700"}, {.id = "701", .isProgram = true, .application = true, .windowFrom = 1}});
    runToEnd();

    EXPECT_EQ(rig_.controller().tovimarPID, 701);
    EXPECT_EQ(rig_.console(), kStarting + kStarted + "PID = 700 \n" + kSuccess);
    expectRunOver();
}

TEST_F(SupervisorTest, SecondRunForgetsTheProgramOfTheFirst) {
    start({{.id = "200"},
           {.id = "201", .isProgram = true, .from = 2, .application = true, .windowFrom = 2}});
    runToEnd();
    ASSERT_EQ(rig_.controller().tovimarPID, 201);

    // The old program is gone; the new run sees only its script at first.
    start({{.id = "210"},
           {.id = "211", .isProgram = true, .from = 2, .application = true, .windowFrom = 3}});
    runToEnd();
    EXPECT_EQ(rig_.console(), kStarting + "." + kStarted + "." + kSuccess);
    EXPECT_EQ(rig_.controller().tovimarPID, 211);
    expectRunOver();
    // Only the first outcome ends a scripted launch.
    EXPECT_EQ(rig_.application().requests.size(), 1u);
}

TEST_F(SupervisorTest, CancelBeforeTheFirstTickOfALaterRun) {
    start({{.id = "200"},
           {.id = "201", .isProgram = true, .from = 2, .application = true, .windowFrom = 2}});
    runToEnd();
    ASSERT_EQ(rig_.controller().tovimarPID, 201);

    system_.beginRun({{.id = "220"}, {.id = "221", .isProgram = true, .from = 3}});
    rig_.start();
    rig_.controller().startWineScript(nullptr);
    runToEnd();
    // One more mark, not a report of the old program's end.
    EXPECT_EQ(rig_.console(), kStarting + "." + kCancel + "##" + kTryAgain);
    EXPECT_TRUE(system_.kills.empty());
    expectRunOver();
}

TEST_F(SupervisorTest, ProgramIsBroughtForwardOnEveryTickOfTheWait) {
    start({{.id = "900", .isProgram = true, .application = true, .windowFrom = 5}});
    runToEnd();
    EXPECT_EQ(system_.activations, 5);
}

TEST_F(SupervisorTest, EndOfRunStepsFollowTheLastTick) {
    start({{.id = "300"}, {.id = "301", .isProgram = true, .until = 3}});
    // Tick 3 (at 2.0 s) finds the program gone and ends the run at once.
    rig_.queue().runUntil(2.0);
    const std::string endOfTick = kStarting + kStarted + "." + "." + endedBefore(0) + kEnded +
                                  kProblem + "Stopping any remaining processes (300)...\n";
    EXPECT_EQ(rig_.console(), endOfTick);
    EXPECT_EQ(system_.kills, (std::vector<PIDList>{{"300"}}));
    EXPECT_EQ(rig_.startButtonTitle(), "Cancel");

    rig_.queue().runUntil(2.49);
    EXPECT_EQ(rig_.console(), endOfTick);
    rig_.queue().runUntil(2.5);
    EXPECT_EQ(rig_.console(), endOfTick + "##");
    rig_.queue().runUntil(2.99);
    EXPECT_EQ(rig_.startButtonTitle(), "Cancel");
    rig_.queue().runUntil(3.0);
    EXPECT_EQ(rig_.console(), endOfTick + "##" + kTryAgain);
    expectRunOver();
}

// The start script announces the making of the Wine prefix; the announcement
// reaches the controller as a main-queue item (as a pipe reader puts it).
class PrefixPhaseSupervisorTest : public SupervisorTest {
protected:
    // The script runs as long as the test needs it (the supervisor asks
    // whether it still runs).
    PrefixPhaseSupervisorTest() : SupervisorTest(std::string("#!/bin/sh\nexec sleep 600\n")) {}
    ~PrefixPhaseSupervisorTest() override {
        Task& script = *rig_.controller().scriptProcess;
        if (script.isRunning()) script.terminate();
        if (script.processIdentifier() != 0) script.waitUntilExit();
    }

    void announceAt(double time, PrefixPhase phase) {
        rig_.queue().asyncAfter(time, [this, phase] {
            AppDelegate& controller = rig_.controller();
            controller.prefixPhase = nextPrefixPhase(controller.prefixPhase, phase);
        });
    }
};

TEST_F(PrefixPhaseSupervisorTest, TicksCountOnlyOnceThePrefixIsReady) {
    // Three minutes of making the prefix, longer than the run's 120 ticks.
    start({{.id = "10"},
           {.id = "11", .isProgram = true, .from = 420, .application = true, .windowFrom = 425}});
    announceAt(0.5, PrefixPhase::making);
    announceAt(199.8, PrefixPhase::ready);
    runToEnd();

    // Every tick writes its mark, also the 398 ticks (1.0 s to 199.5 s) while
    // the prefix is made, more than the run's 120; none of them counts, so the
    // program, seen 210.5 s after the start, still has its whole run.
    EXPECT_EQ(rig_.console(),
              kStarting + marks('.', 398 + 21) + kStarted + marks('.', 5) + kSuccess);
    ASSERT_FALSE(system_.tickTimes.empty());
    EXPECT_DOUBLE_EQ(system_.tickTimes.front(), 1.0);
    // The ticks keep their pace through the change of phase.
    for (std::size_t i = 1; i < system_.tickTimes.size(); ++i)
        EXPECT_DOUBLE_EQ(system_.tickTimes[i] - system_.tickTimes[i - 1], 0.5) << i;
    expectRunOver();
    ASSERT_EQ(rig_.application().requests.size(), 1u);
    EXPECT_EQ(rig_.application().requests[0].exitStatus, 0);
}

TEST_F(PrefixPhaseSupervisorTest, AFailedPrefixEndsTheRunAtOnce) {
    start({{.id = "10"}, {.id = "12", .from = 3}});
    announceAt(0.5, PrefixPhase::making);
    announceAt(5.2, PrefixPhase::failed);
    runToEnd();

    // The ticks while the prefix is made write their marks ("." once the
    // script is a new process); the one after the failure ends the run.
    EXPECT_EQ(rig_.console(), kStarting + marks('.', 9) + kProblem +
                                  "Stopping any remaining processes (10, 12)...\n" + "##" +
                                  kTryAgain);
    EXPECT_EQ(system_.kills, (std::vector<PIDList>{{"10", "12"}}));
    expectRunOver();
    // The tick after the announcement ends the run; the report follows 1 s later.
    ASSERT_EQ(rig_.application().requests.size(), 1u);
    EXPECT_EQ(rig_.application().requests[0].exitStatus, 1);
    EXPECT_DOUBLE_EQ(rig_.application().requests[0].time, 6.5);
}

TEST_F(PrefixPhaseSupervisorTest, ACancelWhileThePrefixIsMadeEndsTheRun) {
    start({{.id = "10"}}, 6);
    announceAt(0.5, PrefixPhase::making);
    runToEnd();

    // Six marks while the prefix is made, the cancelled tick's mark, the cancel.
    EXPECT_EQ(rig_.console(), kStarting + marks('.', 6) + "." + kCancel + "##" + kTryAgain);
    EXPECT_TRUE(system_.kills.empty());
    expectRunOver();
}

// The default rig's script exits at once: it ended while it made the prefix.
TEST_F(SupervisorTest, AScriptThatEndsWhileItMakesThePrefixHasFailed) {
    start({});
    rig_.queue().asyncAfter(0.5, [this] { rig_.controller().prefixPhase = PrefixPhase::making; });
    rig_.controller().scriptProcess->waitUntilExit();
    runToEnd();

    // One tick sees it end (and writes its mark: no process is there), the
    // next (which its last words had time to reach) ends the run.
    EXPECT_EQ(rig_.console(), kStarting + "-" + kProblem + "##" + kTryAgain);
    expectRunOver();
    ASSERT_EQ(rig_.application().requests.size(), 1u);
    EXPECT_DOUBLE_EQ(rig_.application().requests[0].time, 2.5);
}

}  // namespace
}  // namespace tovimar
