// The outcome reports on the launcher's real window: texts, the check box,
// the console flag, and the Wine error log read from real files, and refused
// when it is a FIFO, a device or a directory.

#include "platform/process_table.h"
#include "tests/support/controller_rig.h"
#include "tests/support/launcher_texts.h"
#include "tests/support/virtual_main_queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace tovimar {
namespace {

using testing::ControllerRig;
using testing::RigOptions;

using namespace testing::launcher_texts;

// Puts the controller in the state of a start under way, calls one of its report methods, and
// compares the whole console text along with the button, the check box and clearConsoleOnReset.
// The success report is checked right after the call. The failure report finishes later, so
// reportAndWait turns the queue until the start button has its title back; the title must
// therefore read differently before each report. Some tests then start again, since the check box
// and the flag a report leaves behind decide how the next start behaves.
const std::string kEarlier = kStarting + "....";

// Holds the state that the reports must undo: earlier console text, a button titled "Cancel" and
// the cancel action behind it.
class OutcomeReportTest : public ::testing::Test {
protected:
    // options() runs before rig_ exists. That works because it touches just table_, which is
    // declared earlier and so is already constructed.
    OutcomeReportTest() : rig_(options()) {
        rig_.controller().textBox->setString(kEarlier);
        // Also what makes waiting possible: reportAndWait stops at the title "Start Tovimar", so
        // with that title already in place it would return before the report was done.
        rig_.controller().startButton->setTitle("Cancel");
        rig_.controller().buttonAction = ButtonActionType::cancel;
    }

    // The table remains a member of this fixture, and the rig merely gets access to it.
    RigOptions options() {
        RigOptions o;
        o.doubles.processTable = testing::borrowed(table_);
        return o;
    }

    // Title, enabled state and action are set separately, so each is checked: a button that reads
    // "Start Tovimar" could still be disabled or still cancel.
    void expectButtonBack() {
        EXPECT_EQ(rig_.startButtonTitle(), "Start Tovimar");
        EXPECT_TRUE(rig_.controller().startButton->isEnabled());
        EXPECT_EQ(rig_.controller().buttonAction, ButtonActionType::start);
    }

    // Lists nothing, so a start in these tests finds nothing.
    testing::FixedProcessTable table_;
    // Must stay below table_: members are destroyed in reverse order, so the rig goes first and
    // its process table outlives it.
    ControllerRig rig_;
};

// The check box and the flag as they stand before a success report, which must leave both as they
// are.
struct SuccessCase {
    const char* name;
    bool debugOutput;
    bool clearFlag;
};

void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes in through WithParamInterface because OutcomeReportTest is already a Test
// and also serves tests without parameters.
class SuccessReportTest : public OutcomeReportTest,
                          public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(SuccessReportTest, LeavesCheckBoxAndConsoleFlagAlone) {
    const SuccessCase& c = GetParam();
    rig_.setDebugOutput(c.debugOutput);
    // The flag is a variable outside the rig, so it is set explicitly here and not left to what
    // the fixture's construction gave it.
    clearConsoleOnReset = c.clearFlag;

    rig_.controller().reportWindowOnScreen();

    // The success text is added after the earlier text; nothing is cleared, whatever the flag
    // says.
    EXPECT_EQ(rig_.console(), kEarlier + kSuccess);
    expectButtonBack();
    EXPECT_EQ(rig_.controller().debugOutput->state(), c.debugOutput ? 1 : 0);
    EXPECT_EQ(clearConsoleOnReset, c.clearFlag);
    // The program stays in front; the launcher's window is not brought up.
    EXPECT_FALSE(rig_.window().isVisible());
}

// All four combinations are needed: a report that forced the box or the flag to one fixed value
// would still pass the cases that begin with that value.
INSTANTIATE_TEST_SUITE_P(States, SuccessReportTest,
                         ::testing::Values(SuccessCase{"DebugOffFlagSet", false, true},
                                           SuccessCase{"DebugOnFlagSet", true, true},
                                           SuccessCase{"DebugOffFlagCleared", false, false},
                                           SuccessCase{"DebugOnFlagCleared", true, false}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// What the Wine error log looks like on disk.
enum class LogKind {
    // The controller's log path stays an empty string, and the report has no error section.
    notAnnounced,
    text,
    // A file of zero bytes still gets the heading and the end line, with nothing between them.
    empty,
    // A path is announced but nothing exists there, unlike notAnnounced.
    missing,
    // A regular file that can be read, but whose bytes are not valid UTF-8.
    notText,
    directory,
    noPermission,
    // Nothing ever writes to it, so an ordinary blocking open for reading would wait forever.
    fifo,
    // Reading /dev/zero never meets an end of file, so it has to be refused by its type before any
    // read to the end.
    device,
    // Together with linkToText this shows that the link's target decides: a link is neither
    // refused for being one nor a way around the check for devices.
    linkToDevice,
    linkToText,
};

// One state of the log on disk and the error section it must produce; the text around that section
// is the same in each case.
struct LogCase {
    const char* name;
    LogKind kind;
    // Written to disk for the kinds that make a regular file; the other kinds ignore it.
    std::string content;
    // The error section expected; "{path}" stands for the log's path.
    std::string section;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class FailureReportTest : public OutcomeReportTest, public ::testing::WithParamInterface<LogCase> {
protected:
    // Creates what the case describes and returns the path to announce. It does not tell the
    // controller, so the test has to store the result in wineErrorPath before it reports.
    std::string prepareLog(const LogCase& c) {
        const std::string path = rig_.directory() / "wine error.log";
        switch (c.kind) {
            case LogKind::notAnnounced:
                return "";
            case LogKind::text:
            case LogKind::empty:
            case LogKind::notText:
                testing::writeFile(path, c.content);
                return path;
            case LogKind::noPermission:
                testing::writeFile(path, c.content);
                // Done after writing, as the content could not be written to a file without
                // permissions.
                chmod(path.c_str(), 0);
                return path;
            case LogKind::missing:
                return path;
            case LogKind::directory:
                std::filesystem::create_directory(path);
                return path;
            case LogKind::fifo:
                mkfifo(path.c_str(), 0600);
                return path;
            case LogKind::device:
                return "/dev/zero";
            case LogKind::linkToDevice:
                std::filesystem::create_symlink("/dev/zero", path);
                return path;
            case LogKind::linkToText:
                testing::writeFile(path + ".real", c.content);
                std::filesystem::create_symlink(path + ".real", path);
                return path;
        }
        // Reached only by a value outside the enumerators, since each case above returns.
        return "";
    }
};

// The report goes on once the log has been read off the main thread.
void reportAndWait(ControllerRig& rig) {
    rig.controller().reportStartProblem();
    // A failed assertion leaves just this helper, and the calling test goes on to its own checks.
    // After a timeout, the first of those may fail merely because the report is still unfinished.
    ASSERT_TRUE(rig.turnUntil([&] { return rig.startButtonTitle() == "Start Tovimar"; }));
}

TEST_P(FailureReportTest, ShowsTheLogThenAsksToRetryWithDebugOutput) {
    const LogCase& c = GetParam();
    // Permission bits do not stop root from reading, so the expected "not readable" section could
    // not appear.
    if (c.kind == LogKind::noPermission && geteuid() == 0) GTEST_SKIP() << "root reads any file";
    // Debug output off selects the report that shows the log and asks for another try; with it on
    // the report asks to share the console instead.
    rig_.setDebugOutput(false);
    const std::string path = prepareLog(c);
    rig_.controller().wineErrorPath = path;

    reportAndWait(rig_);

    std::string section = c.section;
    // Six is the length of "{path}". The path lies in a directory made for this run and cannot
    // stand in the table, so it is filled in here; sections without the placeholder stay as they
    // are.
    if (const auto at = section.find("{path}"); at != std::string::npos)
        section.replace(at, 6, path);
    EXPECT_EQ(rig_.console(), kEarlier + section + kTryAgain);
    expectButtonBack();
    // The report has switched the check box on itself, so that the retry it asks for yields more
    // output.
    EXPECT_EQ(rig_.controller().debugOutput->state(), 1);
    // Lowered by the report so that the next start does not wipe the text just shown.
    EXPECT_FALSE(clearConsoleOnReset);
    EXPECT_TRUE(rig_.window().isVisible());

    // The next start keeps this run's text and runs with debug output.
    rig_.start();
    // rfind with position 0 tests for a prefix, which leaves open what the started script may add
    // after it.
    EXPECT_EQ(rig_.console().rfind(kEarlier + section + kTryAgain + kStarting, 0), 0u);
    // Keeping the text holds for one start: that start raises the flag again, and the one after it
    // clears the console.
    EXPECT_TRUE(clearConsoleOnReset);
    EXPECT_EQ(rig_.controller().scriptProcess->arguments(), kDebugArguments);
}

// The sections take four forms: none without an announced log, the text between a heading and an
// end line, the path followed by "***" for a file that is missing or cannot be read as text, and a
// refusal for anything but a regular file. The end line brings its own leading newline, so a log
// that ends in a newline is followed by a blank line.
INSTANTIATE_TEST_SUITE_P(
    Logs, FailureReportTest,
    ::testing::Values(
        LogCase{"NoLogAnnounced", LogKind::notAnnounced, "", ""},
        LogCase{
            "Log", LogKind::text, "err:module:load failed\nfixme:sound\n",
            "\n***Error Information***\nerr:module:load failed\nfixme:sound\n\n**** end ****\n"},
        LogCase{"EmptyLog", LogKind::empty, "", "\n***Error Information***\n\n**** end ****\n"},
        LogCase{"MissingLog", LogKind::missing, "", "{path}***\n"},
        LogCase{"LogNotText", LogKind::notText, "ab\xff\xfe", "{path}***\n"},
        LogCase{"LogNotReadable", LogKind::noPermission, "secret", "{path}***\n"},
        LogCase{"LogIsADirectory", LogKind::directory, "",
                "The error log {path} is not a regular file and was not read.\n"},
        LogCase{"LogIsAFifo", LogKind::fifo, "",
                "The error log {path} is not a regular file and was not read.\n"},
        LogCase{"LogIsADevice", LogKind::device, "",
                "The error log {path} is not a regular file and was not read.\n"},
        LogCase{"LogIsALinkToADevice", LogKind::linkToDevice, "",
                "The error log {path} is not a regular file and was not read.\n"},
        LogCase{"LogIsALinkToAFile", LogKind::linkToText, "err:the real log\n",
                "\n***Error Information***\nerr:the real log\n\n**** end ****\n"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A log longer than the launcher shows: its last 32 MiB, from the first line
// that begins in them.
TEST_F(OutcomeReportTest, ALongLogShowsItsLastPart) {
    // 33,554,432 bytes. The loop below goes on to at least an eighth more, about 36 MiB, so that a
    // good part must be cut off. The lines are numbered, so a cut at the wrong line changes the
    // text.
    constexpr std::size_t kCap = 32 * 1024 * 1024;
    std::string log;
    for (int i = 0; log.size() < kCap + kCap / 8; ++i)
        log += "err:line " + std::to_string(i) + "\n";
    const std::string path = rig_.directory() / "wine.log";
    testing::writeFile(path, log);
    rig_.setDebugOutput(false);
    rig_.controller().wineErrorPath = path;

    reportAndWait(rig_);

    // Looks for the first newline within the last 32 MiB and starts after it, dropping the line
    // that the limit splits. With a limit of 6 and the log "aaa\nbbb\nccc\n", the search begins at
    // 6, inside "bbb", finds the newline at 7 and keeps "ccc\n".
    const std::size_t cut = log.find('\n', log.size() - kCap) + 1;
    // Compared inside EXPECT_TRUE, so that a failure does not print and diff two strings of some
    // 32 MiB each.
    EXPECT_TRUE(rig_.console() == kEarlier + "\n***Error Information***\n" + log.substr(cut) +
                                      "\n**** end ****\n" + kTryAgain);
}

TEST_F(OutcomeReportTest, FailureWithDebugOutputAsksToShare) {
    rig_.setDebugOutput(true);
    const std::string path = rig_.directory() / "wine.log";
    // The log is readable and announced, so its absence from the console comes from the debug
    // setting and not from a failed read.
    testing::writeFile(path, "not shown\n");
    rig_.controller().wineErrorPath = path;

    reportAndWait(rig_);

    EXPECT_EQ(rig_.console(), kEarlier + kShare);
    expectButtonBack();
    EXPECT_EQ(rig_.controller().debugOutput->state(), 1);
    EXPECT_TRUE(clearConsoleOnReset);
    EXPECT_TRUE(rig_.window().isVisible());

    // The next start clears the console as usual.
    rig_.start();
    EXPECT_EQ(rig_.console(), kStarting);
}

// The likely causes come first, from the error log and the run's console
// text; the text of earlier runs kept above the start is not the run's.
TEST_F(OutcomeReportTest, LikelyCausesComeBeforeTheReport) {
    const std::string crash =
        "wine: Unhandled page fault on write access to 0000000000000000 at address "
        "00000001400019A6 (thread 0024), starting debugger...\n";
    const std::string kCrashCause =
        "Likely cause: the program crashed: page fault on write access to 0000000000000000 at "
        "address 00000001400019A6.\n";
    const std::string kProgramCause =
        "Likely cause: the program file is missing: /p/drive_c/t.exe. Reset Configuration in "
        "the menu has the next start put the program's files back.\n";
    const std::string path = rig_.directory() / "wine.log";
    testing::writeFile(path, crash);
    rig_.controller().wineErrorPath = path;
    rig_.setDebugOutput(false);
    // A kept earlier run that named another cause, then this run's start.
    rig_.controller().textBox->setString("ERR: startwine.sh: the program is missing: /old/t.exe\n");
    // With the flag down, resetConsole keeps the old text, which puts an earlier run's error above
    // the start of this one.
    clearConsoleOnReset = false;
    rig_.controller().resetConsole(rig_.controller().textBox.get());
    // Begins with the console exactly as the reset left it, so that replacing the text below does
    // not move the place where this run starts.
    const std::string before = rig_.console() + kStarting +
                               "ERR: startwine.sh: the program is missing: /p/drive_c/t.exe\n";
    rig_.controller().textBox->setString(before);
    rig_.controller().startButton->setTitle("Cancel");

    reportAndWait(rig_);

    // The program's cause comes from the console and the crash from the log file, yet they form
    // one block, set off by a blank line. The old run's /old/t.exe gets no sentence of its own.
    EXPECT_EQ(rig_.console(), before + "\n" + kProgramCause + kCrashCause +
                                  "\n***Error Information***\n" + crash + "\n**** end ****\n" +
                                  kTryAgain);

    // With debug output on the log is in the console already; the causes
    // come from there, once each, before the share message.
    clearConsoleOnReset = true;
    rig_.controller().resetConsole(rig_.controller().textBox.get());
    // The crash line stands here twice with the console's prefix, and the log file still holds it
    // too; one sentence must come of it.
    rig_.controller().appendToConsole(kStarting + ">" + crash + ">" + crash);
    // The first report has put the start title back, so without this the wait below would end
    // before the second report had finished.
    rig_.controller().startButton->setTitle("Cancel");
    // Debug output was switched on by the first report, which is why this one ends with the share
    // message although the test never sets the box again.
    rig_.controller().reportStartProblem();
    ASSERT_TRUE(rig_.turnUntil([&] { return rig_.startButtonTitle() == "Start Tovimar"; }));
    EXPECT_EQ(rig_.console(), kStarting + ">" + crash + ">" + crash + "\n" + kCrashCause + kShare);
}

// Nothing recognised, nothing said.
TEST_F(OutcomeReportTest, NoLikelyCauseWhenNothingIsRecognised) {
    rig_.setDebugOutput(true);
    rig_.controller().appendToConsole("fixme:hid:handle_IRP_MN_QUERY_ID Unhandled type 00000005\n");
    reportAndWait(rig_);
    // Without causes the blank line that would introduce them is missing too: the share message
    // follows the last console line directly.
    EXPECT_EQ(rig_.console(),
              kEarlier + "fixme:hid:handle_IRP_MN_QUERY_ID Unhandled type 00000005\n" + kShare);
}

// The marker is added during the call itself, without a newline before or after it.
TEST_F(OutcomeReportTest, EndMarkerIsTwoHashes) {
    rig_.controller().appendEndMarker();
    EXPECT_EQ(rig_.console(), kEarlier + "##");
}

// A quit while the error log is read: the controller goes away before the
// log is in. The background queue stands for a slow disk (the log is read
// only when the test runs it, after the controller has gone); the main queue
// is the test's own and still runs. The report's answer reaches nothing: no
// console, no exit request, no freed controller.
TEST(FailureReportAfterAQuit, ALogReadAfterTheControllerHasGoneReachesNothing) {
    testing::FixedProcessTable table;
    auto queue = std::make_shared<VirtualMainQueue>();
    auto background = std::make_shared<testing::HeldBackgroundQueue>();
    auto application = std::make_shared<testing::RecordingApplication>();
    RigOptions options;
    options.doubles.processTable = testing::borrowed(table);
    options.doubles.mainQueue = queue;
    options.doubles.backgroundQueue = background;
    options.doubles.application = application;
    options.launchOptions.quitWhenDone = true;
    const testing::TempDir logs("tovimar-slow-log");
    const std::string path = logs / "wine.log";
    testing::writeFile(path, "err:module:load failed\n");
    auto rig = std::make_unique<ControllerRig>(std::move(options));
    rig->setDebugOutput(false);
    rig->controller().wineErrorPath = path;

    rig->controller().reportStartProblem();
    rig.reset();
    queue->runUntilIdle();
    const std::size_t waiting = queue->pendingCount();
    background->runHeld();

    // Once the log is read, the report's answer waits on the main queue.
    ASSERT_TRUE(testing::pollUntil([&] { return queue->pendingCount() > waiting; }));
    queue->runUntilIdle();
    EXPECT_TRUE(application->requests.empty());
}

}  // namespace
}  // namespace tovimar
