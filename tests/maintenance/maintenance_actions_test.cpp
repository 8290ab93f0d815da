// The maintenance actions of the menu.

#include "platform/alerts.h"
#include "platform/linux/privacy_permissions_linux.h"
#include "platform/linux/window_server_x11.h"
#include "supervision/process_finder.h"
#include "tests/support/controller_rig.h"
#include "tests/support/doubles.h"
#include "tests/support/spawned_process.h"
#include "tests/support/system_doubles.h"
#include "tests/support/xvfb_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovimar::testing {
namespace {

namespace fs = std::filesystem;

class MaintenanceTest : public ::testing::Test {
protected:
    // Runs before the members of a derived fixture are made, so the rig inside KillAllTest already
    // finds the bundle written and the variable set.
    MaintenanceTest() {
        writeBundle(bundle_, {.identifier = "com.tovimar.maintenance"});
        ::setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
        // This flag is shared by the whole process and one test below turns it off, so it is put
        // back for every test.
        clearConsoleOnReset = true;
    }
    // The environment belongs to the whole process; left in place, the variable would send later
    // tests to this test's folder.
    ~MaintenanceTest() override { ::unsetenv("XDG_DATA_HOME"); }

    TempDir root_{"tovimar-maintenance"};
    std::string bundle_ = root_ / "Launcher.app";
    std::string dataHome_ = root_ / "data";
    // The launcher's Wine prefix: Kill All ends only processes of it.
    std::string prefix_ = dataHome_ + "/com.tovimar.maintenance";
};

// ---- killAll ----

RigOptions withTable(const std::string& bundle, std::shared_ptr<ProcessTable> table) {
    // The table is taken by value and moved on, so a caller that passes its own shared pointer
    // keeps a reference and can read the table after the action.
    RigOptions options = RigOptions::withoutWindow(bundle);
    options.doubles.processTable = std::move(table);
    return options;
}

class KillAllTest : public MaintenanceTest {
protected:
    KillAllTest() : harness_(withTable(bundle_, tableHolder_)) {}
    ~KillAllTest() override {
        for (auto& task : children_) {
            task->terminate();
            task->waitUntilExit();
        }
    }
    // A long sleeper of the program: its executable lies inside a Tovimar
    // bundle, and it runs in the launcher's prefix.
    Task& startMatchingProcess() {
        const std::string program = matching_ / "Tovimar.app/Contents/Frameworks/sleeper";
        if (!fs::exists(program)) {
            fs::create_directories(fs::path(program).parent_path());
            fs::copy_file("/bin/sleep", program);
        }
        auto task = std::make_unique<Task>();
        task->setExecutable(program);
        task->setArguments({"600"});
        task->setEnvironment({{"WINEPREFIX", prefix_}});
        const Result<void> launched = task->launch();
        EXPECT_TRUE(launched) << launched.error();
        table_.own(task->processIdentifier());
        children_.push_back(std::move(task));
        return *children_.back();
    }

    // The table reports on an output of its own; these tests look only at
    // the console.
    std::shared_ptr<OwnProcessesTable> tableHolder_ =
        std::make_shared<OwnProcessesTable>(std::make_shared<testing::CapturedOutput>());
    // The same object the rig holds, so the patterns and kills read here are those of the action.
    OwnProcessesTable& table_ = *tableHolder_;
    ControllerRig harness_;
    TempDir matching_{"tovimar-kill"};
    // Holds pointers because startMatchingProcess returns a reference to the task: the second call
    // may move the vector's elements, but not the tasks they point to.
    std::vector<std::unique_ptr<Task>> children_;
};

TEST_F(KillAllTest, NoMatchingProcess) {
    harness_.setConsole("earlier text\n");
    harness_.controller().killAll(nullptr);
    harness_.drainQueue();
    EXPECT_EQ(harness_.console(), "\n*** No Tovimar processes found...\n");
    EXPECT_EQ(table_.patterns(), std::vector<std::string>{harness_.bundlePath()});
    EXPECT_TRUE(table_.askedOnlyForTheProgram());
    EXPECT_TRUE(table_.killed.empty());
}

TEST_F(KillAllTest, KillsTwoMatchingProcessesInFoundOrder) {
    Task& first = startMatchingProcess();
    Task& second = startMatchingProcess();
    harness_.setConsole("earlier text\n");

    harness_.controller().killAll(nullptr);
    harness_.drainQueue();

    // A set, because the order in which the table finds the two processes is not fixed. The order
    // it did find them in is taken from lastFound below.
    const std::set<std::string> expected = {std::to_string(first.processIdentifier()),
                                            std::to_string(second.processIdentifier())};
    // Stops the test here on a wrong count, since the next checks index the first two entries.
    ASSERT_EQ(table_.lastFound.size(), 2u);
    EXPECT_EQ(std::set<std::string>(table_.lastFound.begin(), table_.lastFound.end()), expected);
    // If the table found 41 and then 42, the console reads "*** Killing Tovimar processes(41,
    // 42)..." after an empty line.
    EXPECT_EQ(harness_.console(), "\n*** Killing Tovimar processes(" + table_.lastFound[0] + ", " +
                                      table_.lastFound[1] + ")...\n");
    // Both pids go out in a single kill call, in the order the console names them.
    ASSERT_EQ(table_.killed.size(), 1u);
    EXPECT_EQ(table_.killed[0], table_.lastFound);
    // A signal is delivered asynchronously, so the end of the processes is awaited, for a minute
    // at most.
    EXPECT_TRUE(pollUntil([&] { return !first.isRunning() && !second.isRunning(); },
                          std::chrono::seconds(60)));
    // A death by signal is reported as 128 plus the signal's number. SIGTERM is 15 on Linux, which
    // makes 143, and a sleeper that ended in another way would give a different value.
    EXPECT_EQ(first.terminationStatus(), 128 + SIGTERM);
    EXPECT_EQ(second.terminationStatus(), 128 + SIGTERM);
}

TEST_F(KillAllTest, KeptConsoleAfterFailureReportIsNotCleared) {
    // With the flag off, the next reset keeps the console's text and the message is appended to
    // it.
    clearConsoleOnReset = false;
    harness_.setConsole("failure report\n");
    harness_.controller().killAll(nullptr);
    harness_.drainQueue();
    EXPECT_EQ(harness_.console(), "failure report\n\n*** No Tovimar processes found...\n");
    // The exception holds for one action only: killAll turns the flag on again, so the following
    // reset clears as usual.
    EXPECT_TRUE(clearConsoleOnReset);
}

// While the program's window is on screen, Kill All asks first.
struct KillAllQuestionCase {
    const char* name;
    bool windowOnScreen;
    // The answer, when the question is asked.
    long answer;
    bool killed;
    // A scripted run (--quit-when-done): the question is shown to nobody and
    // answered Cancel, whatever the alerts would have answered.
    bool scripted = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages;
// otherwise it would dump the bytes of the struct.
void PrintTo(const KillAllQuestionCase& c, std::ostream* os) { *os << c.name; }

class KillAllQuestionTest : public KillAllTest,
                            public ::testing::WithParamInterface<KillAllQuestionCase> {
protected:
    // One X server serves all cases of the suite, so it is started once. Each case checks that it
    // came up before using it.
    static void SetUpTestSuite() { xvfb_ = new Xvfb(); }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    // The test's X client, run from inside a Tovimar bundle: a program of
    // the bundle with a window on the test's display.
    std::unique_ptr<SpawnedProcess> startProgramWithWindow() {
        const std::string program = matching_ / "Tovimar.app/Contents/Frameworks/program";
        fs::create_directories(fs::path(program).parent_path());
        fs::copy_file(TOVIMAR_X_CLIENT, program, fs::copy_options::overwrite_existing);
        auto client = std::make_unique<SpawnedProcess>(
            std::vector<std::string>{program, "map", "--title", "Tovimar"},
            std::map<std::string, std::string>{{"DISPLAY", xvfb_->display()},
                                               {"WINEPREFIX", prefix_}});
        const auto line = client->readLine();
        EXPECT_TRUE(line && line->rfind("ready ", 0) == 0) << (line ? *line : "no line");
        table_.own(client->pid());
        return client;
    }

    static Xvfb* xvfb_;
};

Xvfb* KillAllQuestionTest::xvfb_ = nullptr;

TEST_P(KillAllQuestionTest, AsksOnlyWhileTheProgramIsOnScreen) {
    const KillAllQuestionCase& c = GetParam();
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    auto alerts = std::make_shared<ScriptedAlerts>();
    alerts->answers.push_back(c.answer);
    RigOptions options = withTable(bundle_, tableHolder_);
    options.doubles.alerts = alerts;
    options.launchOptions.quitWhenDone = c.scripted;
    const auto output = std::make_shared<testing::CapturedOutput>();
    options.doubles.standardOutput = output;
    // The window server connects to $DISPLAY when it is first asked.
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    struct UnsetDisplay {
        ~UnsetDisplay() { ::unsetenv("DISPLAY"); }
    } unsetDisplay;
    options.doubles.windowServer = makeX11WindowServer();
    ControllerRig rig(std::move(options));

    Task& sleeper = startMatchingProcess();
    std::unique_ptr<SpawnedProcess> program;
    if (c.windowOnScreen) {
        program = startProgramWithWindow();
        ASSERT_TRUE(xvfb_->waitForWindowTitled("Tovimar").has_value());
    }
    clearConsoleOnReset = true;
    rig.setConsole("earlier text\n");

    rig.controller().killAll(nullptr);
    rig.drainQueue();

    if (c.scripted) {
        EXPECT_TRUE(alerts->shown.empty());
        EXPECT_EQ(output->lines(),
                  std::vector<std::string>{
                      "A scripted run shows no alert: \"Tovimar is running. Unsaved work in it "
                      "will be lost. Kill all Tovimar processes?\" answered Cancel."});
    } else if (c.windowOnScreen) {
        ASSERT_EQ(alerts->shown.size(), 1u);
        EXPECT_EQ(alerts->shown[0].messageText,
                  "Tovimar is running. Unsaved work in it will be lost. Kill all Tovimar "
                  "processes?");
        EXPECT_EQ(alerts->shown[0].buttons, (std::vector<std::string>{"Kill All", "Cancel"}));
    } else {
        EXPECT_TRUE(alerts->shown.empty());
    }
    if (c.killed) {
        ASSERT_EQ(table_.killed.size(), 1u);
        EXPECT_EQ(table_.killed[0].size(), c.windowOnScreen ? 2u : 1u);
        EXPECT_EQ(rig.console().rfind("\n*** Killing Tovimar processes(", 0), 0u) << rig.console();
        EXPECT_TRUE(pollUntil([&] { return !sleeper.isRunning(); }, std::chrono::seconds(60)));
    } else {
        // Cancel: nothing killed, the console as it was, nothing written.
        EXPECT_TRUE(table_.killed.empty());
        EXPECT_EQ(rig.console(), "earlier text\n");
        EXPECT_TRUE(sleeper.isRunning());
        EXPECT_TRUE(program && kill(program->pid(), 0) == 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KillAllQuestionTest,
    ::testing::Values(
        KillAllQuestionCase{"NoWindowNoQuestion", false, kAlertFirstButtonReturn + 1, true},
        KillAllQuestionCase{"OnScreenKillAll", true, kAlertFirstButtonReturn, true},
        KillAllQuestionCase{"OnScreenCancel", true, kAlertFirstButtonReturn + 1, false},
        KillAllQuestionCase{"OnScreenInAScriptedRun", true, kAlertFirstButtonReturn, false, true},
        // Return is Cancel: only a click or Alt+K kills.
        KillAllQuestionCase{"OnScreenReturnKey", true, ScriptedAlerts::kReturnKey, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The look at the process table runs on the background queue: killAll
// returns at once, and the console's reset, the texts and the kill come from
// the main queue once the look is in (a Kill All that asks first changes
// nothing before the answer).
TEST_F(MaintenanceTest, KillAllLooksOnTheBackgroundQueue) {
    auto table = std::make_shared<OwnProcessesTable>(std::make_shared<testing::CapturedOutput>());
    auto background = std::make_shared<testing::HeldBackgroundQueue>();
    RigOptions options = withTable(bundle_, table);
    options.doubles.backgroundQueue = background;
    ControllerRig harness(std::move(options));
    harness.setConsole("earlier text\n");

    harness.controller().killAll(nullptr);
    EXPECT_EQ(harness.console(), "earlier text\n");
    EXPECT_TRUE(table->patterns().empty());
    ASSERT_EQ(background->items.size(), 1u);

    background->runHeld();
    EXPECT_EQ(table->patterns(), std::vector<std::string>{harness.bundlePath()});
    EXPECT_EQ(harness.console(), "earlier text\n");
    harness.drainQueue();
    EXPECT_EQ(harness.console(), "\n*** No Tovimar processes found...\n");
}

// ---- resetPermissions ----

TEST_F(MaintenanceTest, ResetPermissionsTwiceOnThisLinux) {
    // Inside a sandbox the action would have a permission store to reset, and the text expected
    // here would not appear.
    if (fs::exists(kFlatpakInfoPath)) GTEST_SKIP() << "this test runs inside a Flatpak sandbox";
    ControllerRig harness(RigOptions::withoutWindow(bundle_));
    // The second run starts from the same text and must give the same result, so nothing of the
    // first is carried over.
    for (int run = 0; run < 2; ++run) {
        harness.setConsole("earlier text\n");
        harness.controller().resetPermissions(nullptr);
        // The console is reset each time and shows the heading once, then
        // the one line that says why nothing is reset.
        EXPECT_EQ(harness.console(),
                  "\n*** Resetting permissions...\n"
                  "This system keeps no privacy permissions for Tovimar: there is nothing to "
                  "reset.\n");
    }
    // No tool ran: no launch error, no readers.
    EXPECT_EQ(harness.standardOutput(), "");
}

// Inside a Flatpak sandbox: the permission store is reset for the
// application id the sandbox names, by a tool run through the runner.
struct SandboxCase {
    std::string name;
    // The sandbox information file; none: no sandbox.
    std::optional<std::string> info;
    // The reset tool's arguments; none: no tool runs.
    std::optional<std::vector<std::string>> arguments;
};

void PrintTo(const SandboxCase& c, std::ostream* os) { *os << c.name; }

class SandboxTest : public MaintenanceTest, public ::testing::WithParamInterface<SandboxCase> {};

TEST_P(SandboxTest, ResetsThroughThePermissionStoreOrSaysWhyNot) {
    const SandboxCase& c = GetParam();
    const std::string info = root_ / "flatpak-info";
    // Where the case has no content the file is not made, and the path passed on below leads
    // nowhere, which stands for running outside a sandbox.
    if (c.info) writeFileAt(info, *c.info);
    // Stands in for flatpak-spawn: records its arguments, says something on
    // both streams.
    const std::string record = root_ / "arguments";
    const std::string tool = root_ / "flatpak-spawn";
    // Writes one argument per line, so an argument that was split or joined on the way would show.
    // The last parameter makes the script executable.
    writeFileAt(tool,
                "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                    "'\necho reset done\necho warned >&2\n",
                true);
    RigOptions options = RigOptions::withoutWindow(bundle_);
    options.doubles.privacyPermissions = std::make_shared<LinuxPrivacyPermissions>(info, tool);
    ControllerRig harness(options);
    harness.setConsole("earlier text\n");

    harness.controller().resetPermissions(nullptr);

    if (!c.arguments) {
        // The script's redirection creates this file even when there are no arguments, so its
        // absence proves that the script never ran.
        EXPECT_FALSE(fs::exists(record));
        EXPECT_EQ(harness.console(),
                  "\n*** Resetting permissions...\nThis system keeps no privacy permissions for "
                  "Tovimar: there is nothing to reset.\n");
        return;
    }
    // The action waited for the tool.
    std::string expected;
    // For the four reset arguments this gives "--host", "flatpak", "permission-reset" and the
    // application id, each ended by a newline.
    for (const std::string& argument : *c.arguments) expected += argument + "\n";
    EXPECT_EQ(readFile(record), expected);
    // The tool's own output does not go to the console; only the heading is there.
    EXPECT_EQ(harness.console(), "\n*** Resetting permissions...\n");
    // One reader for each of the tool's two streams. The tool may have ended before its output is
    // fully read, so the readers are awaited before the lines are checked.
    harness.noteReaders(2);
    EXPECT_TRUE(harness.waitForReaders());
    const std::vector<std::string> lines = harness.standardOutputLines();
    // The two streams are read independently and their lines can arrive in either order, so each
    // line is searched for. Text from the error stream carries the prefix "ERROR: ".
    EXPECT_NE(std::find(lines.begin(), lines.end(), "reset done"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR: warned"), lines.end());
}

// The last argument is the application id, taken from the name under [Application] in the sandbox
// information.
const std::vector<std::string> kResetArguments = {"--host", "flatpak", "permission-reset",
                                                  "com.example.Tovimar"};

INSTANTIATE_TEST_SUITE_P(
    Sandboxes, SandboxTest,
    ::testing::Values(
        SandboxCase{"NoSandbox", std::nullopt, std::nullopt},
        SandboxCase{"Flatpak",
                    "[Application]\nname=com.example.Tovimar\nruntime=runtime/x/y/z\n\n"
                    "[Instance]\ninstance-id=1\n",
                    kResetArguments},
        SandboxCase{"FlatpakWithSpacesAroundTheName",
                    "[Instance]\nname=not.this.one\n[Application]\nname = com.example.Tovimar \n",
                    kResetArguments},
        SandboxCase{"FlatpakWithoutAName", "[Application]\nruntime=runtime/x/y/z\n", std::nullopt},
        SandboxCase{"FlatpakWithAnOptionForAName", "[Application]\nname=--all\n", std::nullopt},
        SandboxCase{"FlatpakWithANameAShellWouldSplit",
                    "[Application]\nname=com.example; rm -rf x\n", std::nullopt}),
    [](const ::testing::TestParamInfo<SandboxCase>& caseInfo) { return caseInfo.param.name; });

TEST_F(MaintenanceTest, ResetPermissionsWithoutIdentifierRunsNoTool) {
    // Replaces the fixture's bundle and has to come before the rig, which loads the bundle.
    writeBundle(bundle_, {.identifier = std::nullopt});
    ControllerRig harness(RigOptions::withoutWindow(bundle_));
    harness.setConsole("earlier text\n");
    harness.controller().resetPermissions(nullptr);
    // No launch was tried: no "LAUNCH ERROR: " line, even where the tool is missing.
    EXPECT_EQ(harness.console(), "\n*** Resetting permissions...\n");
    EXPECT_EQ(harness.standardOutput(), "Error: the bundle has no identifier\n");
}

// ---- resetConfiguration ----

TEST_F(MaintenanceTest, ResetConfigurationDeletesOnlyTheVersionFile) {
    ControllerRig harness(RigOptions::withoutWindow(bundle_));
    const std::string prefix = dataHome_ + "/com.tovimar.maintenance";
    // The paths below rest on this rule: the prefix is the data folder followed by the bundle's
    // identifier. If it does not hold, the remaining checks would look at the wrong files.
    ASSERT_EQ(harness.controller().prefixDirectory(), prefix);
    writeFileAt(prefix + "/version", "9.0\n");
    writeFileAt(prefix + "/system.reg", "WINE REGISTRY\n");
    writeFileAt(prefix + "/drive_c/tovimar/prog.exe", "MZ");
    // A file of the same name one level up, which would be hit if the identifier were left out of
    // the path.
    writeFileAt(dataHome_ + "/version", "not ours\n");
    harness.setConsole("earlier text\n");

    harness.controller().resetConfiguration(nullptr);

    EXPECT_FALSE(fs::exists(prefix + "/version"));
    EXPECT_EQ(readFile(prefix + "/system.reg"), "WINE REGISTRY\n");
    EXPECT_EQ(readFile(prefix + "/drive_c/tovimar/prog.exe"), "MZ");
    EXPECT_EQ(readFile(dataHome_ + "/version"), "not ours\n");
    // Unlike the other two actions, this one adds to the console and does not clear it.
    EXPECT_EQ(harness.console(),
              "earlier text\n\nConfiguration reset. Try Starting Tovimar again...\n");
    EXPECT_EQ(harness.standardOutput(), "delete file " + prefix + "/version\n");
}

// No version file, in a prefix or without one, is nothing to delete: the
// next start builds the prefix anew all the same.
TEST_F(MaintenanceTest, ResetConfigurationWithoutVersionFileHasNothingToDelete) {
    ControllerRig harness(RigOptions::withoutWindow(bundle_));
    const std::string prefix = dataHome_ + "/com.tovimar.maintenance";
    writeFileAt(prefix + "/system.reg", "WINE REGISTRY\n");
    harness.setConsole("earlier text\n");

    // A later run behaves the same, and so does one without a prefix.
    harness.controller().resetConfiguration(nullptr);
    harness.controller().resetConfiguration(nullptr);
    EXPECT_EQ(readFile(prefix + "/system.reg"), "WINE REGISTRY\n");
    fs::remove_all(prefix);
    harness.controller().resetConfiguration(nullptr);

    const std::string reset = "\nConfiguration reset. Try Starting Tovimar again...\n";
    EXPECT_EQ(harness.console(), "earlier text\n" + reset + reset + reset);
    EXPECT_EQ(harness.standardOutput(), "");
    EXPECT_FALSE(fs::exists(prefix));
}

// Why the version file could not be deleted reaches standard output, after
// the line that says it was not; the console and the prefix stay as they were.
enum class Obstacle {
    // A file where the prefix's folder should be.
    fileInPlaceOfThePrefix,
    // The prefix's folder refuses changes to its entries.
    readOnlyPrefix,
};

struct UndeletableCase {
    const char* name;
    Obstacle obstacle;
};

void PrintTo(const UndeletableCase& c, std::ostream* os) { *os << c.name; }

// Makes a folder refuse changes to its entries while it exists, for root too
// (with the immutable flag, since root passes over mode bits).
class ReadOnlyFolder {
public:
    // Removing an entry needs write permission on the folder, not on the entry, so mode 0555 is
    // enough for an ordinary user. A failed attempt is remembered and shows in locked().
    explicit ReadOnlyFolder(std::string path) : path_(std::move(path)) {
        if (geteuid() != 0) {
            locked_ = chmod(path_.c_str(), 0555) == 0;
        } else {
            locked_ = setImmutable(true);
        }
    }
    // Has to run before the temporary folder is cleaned up, because nothing can be removed from
    // the folder while it is locked. It unlocks even if locking failed.
    ~ReadOnlyFolder() {
        if (geteuid() == 0)
            setImmutable(false);
        else
            chmod(path_.c_str(), 0755);
    }
    // Not copyable: the destructor of a copy would unlock the folder while the other object still
    // counts on it.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Whether the folder refuses changes now; not every file system can.
    bool locked() const { return locked_ && access(path_.c_str(), W_OK) != 0; }
    // What removing an entry of it fails with.
    static int error() { return geteuid() == 0 ? EPERM : EACCES; }

private:
    // Reads the folder's flags, changes the one bit and writes them back, so other flags survive.
    // Returns false if any step fails, for example on a file system without such flags.
    bool setImmutable(bool on) {
        // The open fails when the path is a symbolic link or not a folder, so the flag cannot land
        // on something else. Read access suffices for both ioctl calls.
        const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return done;
    }

    std::string path_;
    bool locked_ = false;
};

class UndeletableVersionTest : public MaintenanceTest,
                               public ::testing::WithParamInterface<UndeletableCase> {};

TEST_P(UndeletableVersionTest, SaysWhyAndChangesNothing) {
    const std::string prefix = dataHome_ + "/com.tovimar.maintenance";
    writeFileAt(dataHome_ + "/elsewhere", "kept\n");
    std::optional<ReadOnlyFolder> readOnly;
    int error = 0;
    switch (GetParam().obstacle) {
        case Obstacle::fileInPlaceOfThePrefix:
            writeFileAt(prefix, "not a folder\n");
            error = ENOTDIR;
            break;
        case Obstacle::readOnlyPrefix:
            writeFileAt(prefix + "/version", "9.0\n");
            readOnly.emplace(prefix);
            if (!readOnly->locked()) GTEST_SKIP() << "cannot make a folder read-only here";
            error = ReadOnlyFolder::error();
            break;
    }
    ControllerRig harness(RigOptions::withoutWindow(bundle_));
    harness.setConsole("earlier text\n");

    harness.controller().resetConfiguration(nullptr);

    EXPECT_EQ(harness.console(), "earlier text\n");
    EXPECT_EQ(harness.standardOutput(),
              "delete file " + prefix + "/version\nerror deleting file\nError: Cannot remove \"" +
                  prefix + "/version\": " + std::strerror(error) + "\n");
    EXPECT_EQ(readFile(dataHome_ + "/elsewhere"), "kept\n");
    if (GetParam().obstacle == Obstacle::readOnlyPrefix) {
        EXPECT_EQ(readFile(prefix + "/version"), "9.0\n");
    }
    if (GetParam().obstacle == Obstacle::fileInPlaceOfThePrefix) {
        EXPECT_EQ(readFile(prefix), "not a folder\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Prefixes, UndeletableVersionTest,
    ::testing::Values(UndeletableCase{"AFileInPlaceOfThePrefix", Obstacle::fileInPlaceOfThePrefix},
                      UndeletableCase{"AReadOnlyPrefix", Obstacle::readOnlyPrefix}),
    [](const ::testing::TestParamInfo<UndeletableCase>& caseInfo) { return caseInfo.param.name; });

TEST_F(MaintenanceTest, ResetConfigurationWithoutIdentifierDeletesNothing) {
    writeBundle(bundle_, {.identifier = std::nullopt});
    // If a missing identifier were treated as an empty one, the path would come out as the data
    // folder's own version file, which is this one.
    writeFileAt(dataHome_ + "/version", "not ours\n");
    ControllerRig harness(RigOptions::withoutWindow(bundle_));
    harness.setConsole("earlier text\n");
    harness.controller().resetConfiguration(nullptr);
    EXPECT_EQ(readFile(dataHome_ + "/version"), "not ours\n");
    EXPECT_EQ(harness.console(), "earlier text\n");
    // The action stops before any "delete file" line, so no removal was attempted.
    EXPECT_EQ(harness.standardOutput(), "error making filename\n");
}

}  // namespace
}  // namespace tovimar::testing
