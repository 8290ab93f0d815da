// The controller in its window: fields at creation, the launch, the console
// operations and their transcript, and quitting with children left running.

#include "controller/app_delegate.h"
#include "controller/console_transcript.h"
#include "platform/pipe.h"
#include "platform/qt/controls_qt.h"
#include "platform/task.h"
#include "tests/support/controller_rig.h"
#include "tests/support/launcher_texts.h"
#include "ui_main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace tovimar {
namespace {

using testing::ControllerRig;
using testing::RigOptions;

// A start script that runs the test child with `arguments`.
std::string startScript(const std::string& arguments) {
    // exec replaces the shell with the test child, so the pid of the started script is the child's
    // own and terminating the task reaches the child directly. The quotes keep a path with spaces
    // in one word. `arguments` goes in unquoted for the shell to split: "line-stdout 'script ran'"
    // arrives as two arguments, the second with its space.
    return std::string("#!/bin/sh\nexec '") + testing::testChildPath() + "' " + arguments + "\n";
}

// The launch hook is not called here, so these are the values a controller has before anything is
// started.
TEST(ControllerTest, FieldsAtCreation) {
    ControllerRig rig(RigOptions::eventLoop());
    AppDelegate& c = rig.controller();
    EXPECT_NE(c.window, nullptr);
    EXPECT_NE(c.mainView, nullptr);
    EXPECT_NE(c.microphoneLabel, nullptr);
    EXPECT_NE(c.textBox, nullptr);
    EXPECT_NE(c.startButton, nullptr);
    EXPECT_NE(c.debugOutput, nullptr);
    EXPECT_NE(c.shareMenu, nullptr);
    EXPECT_NE(c.runningIndicator, nullptr);
    EXPECT_NE(c.microphoneLevel, nullptr);
    EXPECT_EQ(c.microphoneCheck, nullptr);
    EXPECT_EQ(c.mainBundle.bundlePath(), rig.bundlePath());
    EXPECT_EQ(c.processInfo, c.services().processInfo.get());
    EXPECT_NE(c.micTest, nullptr);
    EXPECT_EQ(c.wineErrorPath, "");
    // The raw pointers are compared first with ASSERT_NE, which leaves the test before a null task
    // could be dereferenced. A task that was never started reports the process identifier 0.
    for (const auto* task : {c.tailProcess.get(), c.scriptProcess.get()}) {
        ASSERT_NE(task, nullptr);
        EXPECT_FALSE(task->isRunning());
        EXPECT_EQ(task->processIdentifier(), 0);
    }
    // The loop above would also pass with one task held by both fields; this rules that out.
    EXPECT_NE(c.tailProcess, c.scriptProcess);
    EXPECT_EQ(c.buttonAction, ButtonActionType::start);
    EXPECT_TRUE(c.existingWinePIDs.empty());
    EXPECT_EQ(c.checkWineCount, 0);
    EXPECT_EQ(c.STARTPHASE_WAITING, 120);
    EXPECT_EQ(c.tovimarPID, 0);
    EXPECT_FALSE(c.doingCancel);
    // This flag is reached without the controller, so it is shared by all rigs in the process and
    // a test that clears it has to end with it set. ResetConsoleTest does so through resetConsole.
    EXPECT_TRUE(clearConsoleOnReset);
    EXPECT_EQ(c.debugOutput->state(), ControlStateOff);
}

TEST(ControllerTest, WindowLayout) {
    ControllerRig rig(RigOptions::eventLoop());
    Ui::MainWindow& form = rig.window().form();
    EXPECT_EQ(rig.window().windowTitle().toStdString(), "Tovimar Launcher");
    // The titles as the user sees them (the mnemonics' markers aside).
    EXPECT_EQ(visibleTitle(form.debugOutput->text()), "Display debug output");
    EXPECT_TRUE(form.debugOutput->isCheckable());
    EXPECT_EQ(rig.controller().startButton->title(), "Start Tovimar");
    // Collects the menu in its order without the separators, so a moved, added or renamed entry
    // fails the comparison, while regrouping by separators does not.
    std::vector<std::string> items;
    for (QAction* action : form.shareMenu->actions())
        if (!action->isSeparator()) items.push_back(visibleTitle(action->text()));
    EXPECT_EQ(items,
              (std::vector<std::string>{"Start Tovimar", "Start Wine directly", "Check Microphone",
                                        "Kill All Tovimar Processes", "Reset Permissions",
                                        "Reset Configuration", "Quit"}));
    EXPECT_EQ(form.textBox->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(form.textBox->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The level meter sits beside the microphone label and shows only while
    // the microphone is checked.
    EXPECT_EQ(form.microphoneLevel->parentWidget(), form.microphoneLabel->parentWidget());
    // indexOf gives the position in the row, so a label at 0 needs the meter at 1; anything placed
    // between the two fails.
    EXPECT_EQ(form.microphoneRow->indexOf(form.microphoneLevel),
              form.microphoneRow->indexOf(form.microphoneLabel) + 1);
    EXPECT_TRUE(rig.controller().microphoneLevel->isHidden());
    EXPECT_FALSE(form.microphoneLevel->isVisible());
}

// One bundle description and the address expected from it. An empty map means that the key is
// absent, which is a different case from a key with an empty value, though both end in the
// default.
struct AddressCase {
    const char* name;
    std::map<std::string, std::string> info;
    std::string address;
};

// Names the case in test listings.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class SupportAddressTest : public ::testing::TestWithParam<AddressCase> {};

// The strings are filled in before the rig is built from the options, so the controller has them
// from the start.
TEST_P(SupportAddressTest, FromTheBundleOrTheDefault) {
    RigOptions options = RigOptions::eventLoop();
    options.info->strings = GetParam().info;
    ControllerRig rig(options);
    EXPECT_EQ(rig.controller().supportAddress(), GetParam().address);
}

// The generator turns each case's name into a part of the test's name, so names must be unique and
// made of letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, SupportAddressTest,
    ::testing::Values(
        AddressCase{"FromInfoPlist", {{kSupportEmailKey, "help@example.org"}}, "help@example.org"},
        AddressCase{"Missing", {}, "support@tovimar.com"},
        AddressCase{"Empty", {{kSupportEmailKey, ""}}, "support@tovimar.com"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ControllerTest, LaunchPutsTheButtonInItsStartStateThenStarts) {
    RigOptions options = RigOptions::eventLoop();
    options.startScript = startScript("line-stdout 'script ran'");
    ControllerRig rig(options);
    AppDelegate& c = rig.controller();
    // Title and enabled state are first moved away from the Start state, so the checks after the
    // hook can pass only if the hook itself sets them.
    c.startButton->setTitle("from the layout");
    c.startButton->setEnabled(false);

    c.applicationDidFinishLaunching();
    // The start itself is queued: right after the hook the Start state holds.
    EXPECT_EQ(c.startButton->title(), "Start Tovimar");
    EXPECT_TRUE(c.startButton->isEnabled());
    EXPECT_EQ(c.buttonAction, ButtonActionType::start);
    EXPECT_NE(rig.standardOutput().find("Bundle path " + rig.bundlePath() + "\n"),
              std::string::npos);

    // Turning the event loop lets the queued start run. The action changes to cancel as part of
    // it, and the test stops here if that never happens, since the rest needs a started script.
    ASSERT_TRUE(rig.turnUntil([&] { return c.buttonAction == ButtonActionType::cancel; }));
    EXPECT_EQ(c.startButton->title(), "Cancel");
    EXPECT_TRUE(rig.turnUntil([&] { return rig.console() == testing::kStarting + "script ran\n"; }))
        << rig.console();
    // Both streams of the script are followed to their end. The second pattern begins with a line
    // break so that it cannot match inside "ERR:  EOF", where a space stands before " EOF".
    ASSERT_TRUE(rig.waitForOutput("ERR:  EOF\n"));
    ASSERT_TRUE(rig.waitForOutput("\n EOF\n"));
    c.scriptProcess->waitUntilExit();
}

TEST(ControllerTest, ResetStartButtonReturnsToTheStartState) {
    ControllerRig rig(RigOptions::eventLoop());
    AppDelegate& c = rig.controller();
    // Puts title, action and indicator as they are during a run, and gives three more fields
    // recognisable values, so that a reset that clears too much shows up as well as one that
    // clears too little.
    c.startButton->setTitle("Cancel");
    c.buttonAction = ButtonActionType::cancel;
    c.runningIndicator->startAnimation();
    c.checkWineCount = 7;
    c.doingCancel = true;
    c.wineErrorPath = "/tmp/w.log";

    c.resetStartButton();
    EXPECT_EQ(c.startButton->title(), "Start Tovimar");
    EXPECT_TRUE(c.startButton->isEnabled());
    EXPECT_EQ(c.buttonAction, ButtonActionType::start);
    EXPECT_FALSE(c.runningIndicator->isAnimating());
    // Nothing else changes.
    EXPECT_EQ(c.checkWineCount, 7);
    EXPECT_TRUE(c.doingCancel);
    EXPECT_EQ(c.wineErrorPath, "/tmp/w.log");
}

// `clearFlag` is the value of clearConsoleOnReset just before the first reset, and `consoleAfter`
// is the text that reset must leave in both the console and the transcript.
struct ResetCase {
    const char* name;
    bool clearFlag;
    std::string consoleAfter;
};

// Names the case in test listings.
void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class ResetConsoleTest : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetConsoleTest, EmptiesOnlyWhenTheFlagIsSet) {
    const ResetCase& r = GetParam();
    testing::TempDir dir;
    RigOptions options = RigOptions::eventLoop();
    options.launchOptions.consoleLogPath = dir / "console.txt";
    ControllerRig rig(options);
    AppDelegate& c = rig.controller();
    QPlainTextEdit* edit = rig.window().form().textBox;
    // A wrap mode other than the usual one, so that the check for WidgetWidth below proves that
    // the reset restores it.
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);

    // Two pieces with no line break between them must join into one line, "failure report, on one
    // line", in the console and in the file alike.
    c.appendToConsole("failure report, ");
    c.appendToConsole("on one line\n");
    clearConsoleOnReset = r.clearFlag;
    c.resetConsole(c.textBox.get());

    EXPECT_EQ(rig.console(), r.consoleAfter);
    // The file is read while the controller still lives, so the transcript has to be up to date
    // after each operation and not just once it is closed.
    EXPECT_EQ(testing::readFile(dir / "console.txt"), r.consoleAfter);
    // Holds in both cases: a cleared flag spares the console for one reset only, and that reset
    // sets it again.
    EXPECT_TRUE(clearConsoleOnReset);
    EXPECT_TRUE(rig.window().console().usesAdaptiveColorMapping());
    EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);

    // Appending goes on from whatever the reset left. With the flag cleared the result is "failure
    // report, on one line\nnext run\n"; with it set, only "next run\n".
    c.appendToConsole("next run\n");
    EXPECT_EQ(rig.console(), r.consoleAfter + "next run\n");
    EXPECT_EQ(testing::readFile(dir / "console.txt"), rig.console());
    // The flag was set again by the reset: the next one empties.
    c.resetConsole(c.textBox.get());
    EXPECT_EQ(rig.console(), "");
    EXPECT_EQ(testing::readFile(dir / "console.txt"), "");
    // The text widget follows the console with a delay: the console's own text is empty at once,
    // but the widget is compared only after the event loop has brought the pending bytes down to
    // 0.
    ASSERT_TRUE(rig.turnUntil([&] { return rig.window().console().pendingBytes() == 0; }));
    EXPECT_EQ(edit->toPlainText().toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ResetConsoleTest,
                         ::testing::Values(ResetCase{"FlagSet", true, ""},
                                           ResetCase{"FlagCleared", false,
                                                     "failure report, on one line\n"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ControllerTest, TranscriptStartsWithTheConsoleAndFollowsItsResets) {
    testing::TempDir dir;
    const std::string log = dir / "console.txt";
    // Leftover text from an earlier run, which must be gone as soon as the controller exists,
    // before anything is appended.
    testing::writeFile(log, "an old run\n");
    RigOptions options = RigOptions::eventLoop();
    options.launchOptions.consoleLogPath = log;
    ControllerRig rig(options);
    AppDelegate& c = rig.controller();
    EXPECT_EQ(testing::readFile(log), "");

    // A thousand appends without a turn of the event loop between them: the transcript must not
    // depend on the loop to keep up with the console.
    for (int i = 0; i < 1000; ++i) c.appendToConsole("line " + std::to_string(i) + "\n");
    EXPECT_EQ(testing::readFile(log), rig.console());
    c.resetConsole(c.textBox.get());
    c.appendToConsole(testing::kStarting);
    EXPECT_EQ(testing::readFile(log), testing::kStarting);
    EXPECT_EQ(rig.console(), testing::kStarting);
}

TEST(ControllerTest, ATranscriptThatCannotBeWrittenIsReportedAndTheConsoleGoesOn) {
    testing::TempDir dir;
    RigOptions options = RigOptions::eventLoop();
    // The directory "missing" is never created, so the file cannot be opened. The controller must
    // still be built, and the problem is told on standard output, not in the console, whose text
    // is compared exactly.
    options.launchOptions.consoleLogPath = dir / "missing/console.txt";
    ControllerRig rig(options);
    rig.controller().appendToConsole("still shown\n");
    EXPECT_EQ(rig.console(), "still shown\n");
    EXPECT_NE(rig.standardOutput().find("Console log: "), std::string::npos);
}

// The launcher out of descriptors, as when the children of cancelled runs
// live on and hold their pipes: every start fails with a clear error, and
// the launcher goes on (Qt aborts the process when a thread it starts, its
// paint thread pool's for one, finds no descriptor for its event dispatcher).
TEST(ControllerTest, StartsOutOfDescriptorsFailClearlyAndTheLauncherGoesOn) {
    RigOptions options = RigOptions::eventLoop();
    // Should a start succeed against expectation, the child would stay alive for a while and no
    // launch error would appear.
    options.startScript = startScript("sleep 30");
    ControllerRig rig(options);
    AppDelegate& c = rig.controller();
    // The window is brought up while descriptors are still plentiful, so the shortage below meets
    // a launcher that is already running.
    rig.window().show();
    ASSERT_TRUE(testing::turnEventLoopUntil([&] { return rig.window().isVisible(); }));

    rlimit usual{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &usual), 0);
    rlimit low = usual;
    // Only the soft limit is lowered, since a process may raise that again up to its hard limit
    // without privileges. A usual limit of 1024 becomes 512; one of 256 stays as it is.
    low.rlim_cur = std::min<rlim_t>(usual.rlim_cur, 512);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Holding the pipes keeps their descriptors open. Each takes two, so under a limit of 512
    // fewer than 256 fit; the first failure yields a null pointer and ends the loop.
    std::vector<std::shared_ptr<Pipe>> held;
    while (std::shared_ptr<Pipe> pipe = Pipe::make().valueOr(nullptr))
        held.push_back(std::move(pipe));

    const std::string launchError =
        "LAUNCH ERROR: The launcher has too many files open to start \"" + rig.resourcePath() +
        "/startwine.sh\" (Too many open files)\n";
    // The second round shows that a failed start and its cancel leave the launcher able to try
    // again.
    for (int click = 0; click < 2; ++click) {
        SCOPED_TRACE(click);
        rig.start();
        // The console keeps the first report through the second start, so the count grows from 1
        // to 2.
        EXPECT_EQ(testing::occurrences(rig.console(), launchError), click + 1) << rig.console();
        // A failed start does not put the button back by itself; it stays at Cancel until the user
        // cancels.
        EXPECT_EQ(rig.startButtonTitle(), "Cancel");
        // The same method starts and cancels, depending on the button's current action. The return
        // to the Start state comes later, through the event loop, hence the wait.
        c.startWineScript(&c);  // cancel
        ASSERT_TRUE(
            testing::turnEventLoopUntil([&] { return rig.startButtonTitle() == "Start Tovimar"; }));
        EXPECT_NE(rig.console().find(testing::kCancel), std::string::npos) << rig.console();
        // The failure report brought the window up; let it paint.
        testing::turnEventLoopUntil([] { return false; }, std::chrono::milliseconds(300));
    }

    // Frees the descriptors and then restores the limit, which belongs to the whole process and
    // would otherwise hold for the tests that follow.
    held.clear();
    setrlimit(RLIMIT_NOFILE, &usual);
}

// Quitting ends the event loop and no child: the start script keeps running.
enum class QuitBy { closingTheWindow, quitNow, quitMenuItem };

const char* nameOf(QuitBy way) {
    switch (way) {
        case QuitBy::closingTheWindow:
            return "ClosingTheWindow";
        case QuitBy::quitNow:
            return "QuitNow";
        case QuitBy::quitMenuItem:
            return "QuitMenuItem";
    }
    // Reached only by a value outside the enumerators. With no default label in the switch, a
    // compiler can warn when a new way to quit is left out.
    return "";
}

void PrintTo(QuitBy way, std::ostream* os) { *os << nameOf(way); }

class QuitTest : public ::testing::TestWithParam<QuitBy> {};

TEST_P(QuitTest, ChildrenKeepRunningAfterTheLauncherQuits) {
    RigOptions options = RigOptions::eventLoop();
    // The child writes one line and then sleeps, so it can be seen to have started and is still
    // alive when the launcher quits.
    options.startScript = startScript("line-stdout started sleep 120");
    ControllerRig rig(options);
    AppDelegate& c = rig.controller();
    MainWindow& window = rig.window();

    // Hands the controller's answer to Qt; closing the window ends the event loop only if that
    // answer is true.
    QApplication::setQuitOnLastWindowClosed(c.applicationShouldTerminateAfterLastWindowClosed());
    bool willTerminate = false;
    // The hook captures locals of this test by reference, while the application object outlives
    // the test, so it is disconnected again once exec has returned.
    const auto hook = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] {
        willTerminate = true;
        c.applicationWillTerminate();
    });
    window.show();
    // Queued, so that the launch happens inside the event loop that exec starts below.
    QTimer::singleShot(0, &window, [&] { c.applicationDidFinishLaunching(); });

    // Once the script runs and has written, quit the chosen way.
    QTimer poll;
    // Running alone is not enough: a process can be up before its first output is read. Waiting
    // for both makes sure the quit comes with a live child whose output has already arrived.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!c.scriptProcess->isRunning() || rig.console().find("started\n") == std::string::npos)
            return;
        // Stopped before quitting, so that a further tick cannot quit a second time.
        poll.stop();
        switch (GetParam()) {
            case QuitBy::closingTheWindow:
                window.close();
                break;
            case QuitBy::quitNow:
                c.quitNow(nullptr);
                break;
            case QuitBy::quitMenuItem:
                window.form().actionQuit->trigger();
                break;
        }
    });
    poll.start(10);
    // A time limit of 120 seconds. Its exit code 99 makes the check on exec fail, so a hang is
    // told apart from a regular quit with 0.
    QTimer::singleShot(120000, [] { QCoreApplication::exit(99); });

    EXPECT_EQ(QApplication::exec(), 0);
    QObject::disconnect(hook);
    EXPECT_TRUE(willTerminate);
    const std::shared_ptr<Task> script = c.scriptProcess;
    EXPECT_TRUE(script->isRunning());

    // The child outlived the quit, so the test ends it here. Its exit closes the pipes, which lets
    // both end-of-output lines arrive.
    script->terminate();
    script->waitUntilExit();
    EXPECT_TRUE(rig.waitForOutput("ERR:  EOF\n"));
    EXPECT_TRUE(rig.waitForOutput("\n EOF\n"));
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitTest,
                         ::testing::Values(QuitBy::closingTheWindow, QuitBy::quitNow,
                                           QuitBy::quitMenuItem),
                         [](const auto& caseInfo) { return std::string(nameOf(caseInfo.param)); });

// A quit goes ahead at once, also while the Wine prefix is being made; no
// question is asked. During the set-up one line on standard output says that
// it continues in the background, and nothing ends the set-up.
struct SetUpQuitCase {
    // `phase` is the state of the prefix at the moment of quitting, and `saysSetUpContinues` tells
    // whether the line about the background set-up is expected.
    const char* name;
    QuitBy way;
    PrefixPhase phase;
    bool saysSetUpContinues;
};

void PrintTo(const SetUpQuitCase& c, std::ostream* os) { *os << c.name; }

class SetUpQuitTest : public ::testing::TestWithParam<SetUpQuitCase> {};

TEST_P(SetUpQuitTest, QuitsAtOnceWithoutAQuestion) {
    const SetUpQuitCase& c = GetParam();
    RigOptions options = RigOptions::eventLoop();
    // The doubles record alerts and terminate requests, so the test can check that no question was
    // shown and can count the requests without running an event loop.
    auto alerts = std::make_shared<testing::ScriptedAlerts>();
    auto application = std::make_shared<testing::RecordingApplication>();
    options.doubles.alerts = alerts;
    options.doubles.application = application;
    ControllerRig rig(options);
    MainWindow& window = rig.window();
    window.show();
    // The phase is set directly; no real set-up runs, and the quit has only this field to go by.
    rig.controller().prefixPhase = c.phase;

    bool closed = false;
    switch (c.way) {
        case QuitBy::closingTheWindow:
            closed = window.close();
            break;
        case QuitBy::quitNow:
            rig.controller().quitNow(nullptr);
            break;
        case QuitBy::quitMenuItem:
            window.form().actionQuit->trigger();
            break;
    }
    // A closed window answers through close(), which returns true when the close was accepted. The
    // other two ways must ask the application to terminate exactly once.
    const bool quit = c.way == QuitBy::closingTheWindow ? closed : application->terminations() == 1;
    EXPECT_TRUE(quit);
    EXPECT_TRUE(alerts->shown.empty());
    const std::string line =
        "Quitting while Tovimar is being set up; the set-up continues in the background.";
    const std::vector<std::string> lines = rig.standardOutputLines();
    // Counts whole lines, so the message must appear exactly once during the set-up, and a
    // repeated one fails; in the other phases it must not appear at all.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), c.saysSetUpContinues ? 1 : 0)
        << rig.standardOutput();
    // Quitting must leave the phase as it was and not mark the set-up as ended.
    EXPECT_EQ(rig.controller().prefixPhase, c.phase);
}

// All three ways are tried during the set-up. The last two cases cover the phases after it and
// without it, where the quit is just as immediate but silent.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetUpQuitTest,
    ::testing::Values(
        SetUpQuitCase{"CloseDuringSetUp", QuitBy::closingTheWindow, PrefixPhase::making, true},
        SetUpQuitCase{"QuitItemDuringSetUp", QuitBy::quitMenuItem, PrefixPhase::making, true},
        SetUpQuitCase{"QuitNowDuringSetUp", QuitBy::quitNow, PrefixPhase::making, true},
        SetUpQuitCase{"CloseWithThePrefixReady", QuitBy::closingTheWindow, PrefixPhase::ready,
                      false},
        SetUpQuitCase{"QuitNowWithoutSetUp", QuitBy::quitNow, PrefixPhase::none, false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace tovimar
