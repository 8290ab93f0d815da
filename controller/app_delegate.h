#pragma once
// The launcher's controller: the one object that holds all run-time state.
//
// Every action of the window and the menu is a member function. The launcher
// shell's members (console, child process runner, lifecycle) are defined here
// in controller/; the others in the folder of the subsystem they belong to
// (wine/, supervision/, maintenance/, install/, microphone/, sharing/), which
// include this header and nothing of each other. Everything runs on the main
// thread; pipe readers on other threads reach the controller only through the
// main queue.
//
// The window layout (app/main_window.h) creates the single controller, hands it
// its outlets and the platform services (platform/services.h), and the entry
// point calls the application delegate hooks.

#include "controller/output_decoder.h"
#include "controller/pid_list.h"
#include "platform/bundle.h"
#include "platform/controls.h"
#include "platform/main_queue.h"
#include "platform/result.h"
#include "platform/services.h"
#include "platform/task.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovimar {

class ConsoleTranscript;
class LevelIndicator;
class MicrophoneCheck;
class Pipe;
class ProcessInfo;
class ProcessTable;
struct ProcessQuery;
class TestMicrophone;
struct TickDecision;
struct TickRun;

// What the next startWineScript does.
enum class ButtonActionType { start, cancel };

// The sender of an action; ignored unless an action says otherwise.
using Sender = const void*;

// The process-wide console flag: whether the next resetConsole empties the
// console. Set initially and by every resetConsole; cleared only by
// reportStartProblem.
extern bool clearConsoleOnReset;

// The window's controls. Non-owning, except the console, which the controller
// owns through textBox.
struct Outlets {
    Window* window = nullptr;
    View* mainView = nullptr;
    TextField* microphoneLabel = nullptr;
    std::unique_ptr<TextView> textBox;
    Button* startButton = nullptr;
    Button* debugOutput = nullptr;
    Menu* shareMenu = nullptr;
    ProgressIndicator* runningIndicator = nullptr;
    // The level meter beside the microphone label.
    LevelIndicator* microphoneLevel = nullptr;
};

// Command-line options of the launcher.
struct LaunchOptions {
    // --console-log PATH: a transcript file that always holds the console's text.
    std::optional<std::string> consoleLogPath;
    // --quit-when-done: quit after the first run's outcome report, with exit
    // status 0 when the program's window came on screen and 1 otherwise.
    // Such a run asks nothing: it makes no offer to install, and every alert
    // is answered with its default (controller/unattended_alerts.h).
    bool quitWhenDone = false;
};

class AppDelegate {
public:
    AppDelegate(Bundle mainBundle, Outlets outlets, Services services, LaunchOptions options = {});
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // --- Application delegate hooks (controller/app_delegate.cpp) ---
    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    // Whether the user's quit (closing the window, the Quit item) goes ahead:
    // always, at once. While the Wine prefix is being made it writes one line
    // on standard output; the set-up goes on and finishes in the background.
    bool applicationShouldTerminate();

    // --- Actions ---
    void startWineScript(Sender sender);  // supervision/start_sequence.cpp
    void startWine(Sender sender);        // wine/direct_launch.cpp
    // Returns once it has cleared the console; the texts and the kill follow
    // from the main queue, after the look on the background queue.
    void killAll(Sender sender);  // maintenance/maintenance_actions.cpp
    // killAll with the look on this thread, done when it returns (the
    // benchmark's measure of the look on the main thread).
    void killAllNow();
    // Kill All in two steps for the installation, which quits right after
    // it: the look on this thread, and while the program runs Kill All's
    // question (nothing when the user cancels); then, once the copy is in
    // place, the kill of what the look found.
    std::optional<PIDList> killAllLookAndAsk();
    void killAllFound(const PIDList& pids);
    void resetPermissions(Sender sender);    // maintenance/maintenance_actions.cpp
    void resetConfiguration(Sender sender);  // maintenance/maintenance_actions.cpp
    void checkMicrophone(Sender sender);     // microphone/permission_check.cpp
    void onShareButton(Button* sender);      // sharing/share_console.cpp
    void quitNow(Sender sender);             // controller/app_delegate.cpp

    // --- Launcher shell (controller/app_delegate.cpp, controller/console.cpp,
    // controller/child_process_runner.cpp) ---
    void resetStartButton();
    void appendToConsole(std::string_view text);
    void resetConsole(TextView* view);
    // Launches the prepared task with its standard output and error on two new
    // pipes; returns them (output first) also when the launch failed. Both are
    // null when the launcher is out of descriptors (the task is not launched).
    std::pair<std::shared_ptr<Pipe>, std::shared_ptr<Pipe>> launchWithPipes(Task& task);
    // `atEnd`, when given, is put on the main queue after the last of the
    // pipe's text, once every writer has closed it.
    void attachOutputReader(const std::shared_ptr<Pipe>& pipe, std::string prefix,
                            bool echoToConsole, WorkItem atEnd = {});
    // Reads the start script's announcements (the error log, the making of
    // the prefix) from their own pipe: nothing of it is shown; an error log
    // is taken only when it is the one namedErrorLog names. The text of the
    // other pipes is never taken for an announcement.
    void attachAnnouncementReader(const std::shared_ptr<Pipe>& pipe);
    // Shows the Wine error log at `path` in the console, the whole file and
    // then what is added, with ">" in front, in place of any follower before
    // (which ends). Follows only a regular file (links followed); ends by
    // itself once the process `runProcess` has ended (the child whose output
    // announced the log; 0: none known), and otherwise at the next start, a
    // cancel or the launcher's end. Reads no faster than the console takes
    // the text.
    void startErrorLogFollower(const std::string& path, int runProcess = 0);

    // --- Wine environment (wine/bundle_configuration.cpp, wine/locations.cpp,
    // wine/direct_launch.cpp) ---
    void loadBundleConfiguration();
    // The Wine prefix: the bundle's identifier in the user's data folder. A
    // failure when there is no data folder or the identifier cannot name a
    // folder (controller/bundle_identifier.h), with which of them it is.
    Result<std::string> prefixDirectory();
    bool prefixExists(const std::string& prefix);
    // Starts the prefix builder for `prefix` and returns; its output shows in
    // the console as it comes. `whenDone` runs on the main queue once the
    // builder's output has ended, or at once when there is no builder to run.
    // Its exit status is not looked at: the caller checks for the prefix.
    void makePrefix(const std::string& prefix, WorkItem whenDone);
    // The Wine runtime search. With its notes shown it writes its steps to
    // the console ("wine exists: ", the errors); withheld, it writes nothing
    // (the microphone check reports a missing runtime in its own words).
    enum class SearchNotes { shown, withheld };
    bool wineExists(const std::string& directory, SearchNotes notes = SearchNotes::shown);
    std::optional<std::string> findWineUsrPath(SearchNotes notes = SearchNotes::shown);
    std::unique_ptr<Task> makeWineTask(const std::string& wineUsrPath, const std::string& prefix);
    // The direct start from the prefix check on (wine/direct_launch.cpp).
    void startWineInPrefix(const std::string& prefix);
    // wine/helper_task.cpp: runs the Windows program `programPath` (a path of
    // this system) with `arguments`, the Wine environment and the prefix;
    // writes nothing to the console.
    std::unique_ptr<Task> makeWineHelperTask(const std::string& wineUsrPath,
                                             const std::string& prefix,
                                             const std::string& programPath,
                                             std::vector<std::string> arguments);

    // --- Start supervision (supervision/process_finder.cpp,
    // window_detection.cpp, startup_supervisor.cpp, outcome_reports.cpp) ---
    // What Kill All ends (supervision/process_finder.h): the program's
    // processes of this user and this prefix, with their descendants.
    ProcessQuery programProcesses();
    PIDList findProgramPIDs();
    // The processes of the Windows program (wineProgramExeName) that run
    // for the user who runs the launcher in its Wine prefix, whichever
    // bundle started them.
    PIDList findRunningProgramPIDs();
    // findProgramPIDs() on the background queue; `then` gets the list
    // on the main queue (and does not run once the controller has gone).
    void findProgramPIDsInTheBackground(std::function<void(const PIDList&)> then);
    // Ends `pids` and what programProcesses() lists while they end
    // (ProcessTable::endProcesses) on the background queue; `then` gets
    // the ids that would not end, on the main queue.
    void endProgramProcessesInTheBackground(const PIDList& pids,
                                            std::function<void(const PIDList&)> then);
    // Kill all's texts and kill for the processes its look found; with
    // `inTheBackground` the waiting for them to end is off this thread.
    void killFoundProcesses(const PIDList& pids, bool inTheBackground = false);
    // Kill all's line for the processes that would not end (none: nothing).
    void reportUnendedProcesses(const PIDList& pids);
    // Whether Kill All may end `pids`: at once when none of them has a window
    // on screen, else when the user says so (maintenance/maintenance_actions.cpp).
    bool killAllGoesAhead(const PIDList& pids);
    void killPIDs(const PIDList& pids);
    bool isWindowOnScreen(int pid);
    // What the start's look at the system found (supervision/start_sequence.cpp).
    struct StartLook {
        // The processes inside the bundle before the run.
        PIDList insideBundle;
        // The program's processes of the prefix, when it runs already
        // (from this bundle or another).
        PIDList runningProgram;
        // Whether one of them has a window on screen.
        bool windowOnScreen = false;
    };
    // Whether a start's look is still out (the script is launched after it).
    bool startLookPending() const { return startLookPending_; }
    void checkWine();
    // The end of a run that did not succeed (also of a start that could not
    // be made, or whose script failed before its program came): the cancel
    // or the problem text, the remaining `newProcesses` stopped, the reports.
    void endFailedRun(const PIDList& newProcesses);
    void reportWindowOnScreen();
    void appendEndMarker();
    // The failure report. With debug output off it shows the Wine error log
    // (read off the main thread, at most its last 32 MiB, and only when it is
    // a regular file) and ends once the log is in, on the main queue.
    void reportStartProblem();

    // --- Microphone device check (microphone/device_check.cpp) ---
    // After the permission check: the default input and a recording from it
    // through the bundled Wine, shown by the label, the level meter and the
    // console. Returns at once; the check goes on through the main queue.
    // Returns whether a device check runs now (this one or an earlier one
    // still running): false without a sound server to ask.
    bool checkMicrophoneDevice();

    // --- Self-installation (install/installation.cpp) ---
    bool checkAppTranslocation();
    void installInApplications();
    void clearExtendedAttributes(const std::string& destination);
    void relaunchInstalledCopy(const std::string& path);
    // Makes the desktop's application menu start the bundle at `bundlePath`,
    // with its icon, in place of any earlier entry; says on standard output
    // what it wrote or why it could not.
    void registerWithDesktop(const std::string& bundlePath);
    // For a launcher that runs from the Applications folder (a copy the user
    // put there, or the relaunched installation): registerWithDesktop for
    // itself, which writes only what is missing or stale. Others register
    // nothing.
    void registerInstalledCopy();

    // --- Fields, in the design's order. Main thread only. ---
    Window* window = nullptr;
    View* mainView = nullptr;
    TextField* microphoneLabel = nullptr;
    std::unique_ptr<TextView> textBox;
    Button* startButton = nullptr;
    Button* debugOutput = nullptr;
    Menu* shareMenu = nullptr;
    const Bundle mainBundle;
    ProcessInfo* const processInfo;
    const std::unique_ptr<TestMicrophone> micTest;
    std::string wineErrorPath;
    // The error log the launcher named for the current run (inside its logs
    // folder); the only one an announcement may name. Empty: none.
    std::string namedErrorLog;
    std::shared_ptr<Task> tailProcess;
    ProgressIndicator* runningIndicator = nullptr;
    std::shared_ptr<Task> scriptProcess;
    ButtonActionType buttonAction = ButtonActionType::start;
    PIDList existingWinePIDs;
    long checkWineCount = 0;
    const long STARTPHASE_WAITING = 120;
    long tovimarPID = 0;
    bool doingCancel = false;
    // The level meter beside the microphone label, and the device check that
    // runs now (null when none runs).
    LevelIndicator* microphoneLevel = nullptr;
    std::shared_ptr<MicrophoneCheck> microphoneCheck;
    // How the making of the Wine prefix goes in this run, as the start
    // script announces it. While the prefix is being made the supervisor's
    // ticks do not count; when it failed, the run ends.
    PrefixPhase prefixPhase = PrefixPhase::none;
    // The direct start's prefix builder while it runs (null otherwise).
    std::shared_ptr<Task> prefixBuilderProcess;

    // The support e-mail address carried by two messages (Info.plist key
    // TovimarSupportEmail).
    std::string supportAddress() const;
    // Whether the debug output check box is ticked now; never latched. The
    // only way the launcher reads the check box.
    bool debugOutputOn() const;
    // Ticks or clears the check box (the retry with debug output).
    void setDebugOutputOn(bool on);
    const Services& services() const { return services_; }
    const LaunchOptions& options() const { return options_; }

private:
    // A transcript that failed no longer mirrors the console: says so once on
    // standard output and goes on without it.
    void dropTranscriptIfFailed();
    // Ends the launch when --quit-when-done asked for it (after the first
    // outcome report): one outcome line on standard output, and exit status 0
    // only when the window came on screen and the console log asked for (if
    // any) holds the whole console.
    // `likelyCauses` (console lines) are named in the outcome line.
    void finishScriptedRun(bool windowCameOnScreen,
                           const std::vector<std::string>& likelyCauses = {});
    // The PE machine of the program's file in the prefix, when it can be read.
    std::optional<std::uint16_t> programMachine();
    // The rest of reportStartProblem: the likely causes, then the share
    // message without `errorLog`, else the error log section's texts and the
    // try-again message.
    void completeStartProblemReport(std::vector<std::string> likelyCauses,
                                    std::optional<std::vector<std::string>> errorLog);
    // What the current run has written to the console so far: its text from
    // runOutputStart_ on, at most its last kRunOutputScanned bytes.
    std::string runOutput() const;
    ProcessTable& processTable();
    // Runs `look` on the background queue and hands its answer to `then` on
    // the main queue, unless the controller has gone by then
    // (controller/background_look.h). `look` touches nothing of the
    // controller, only what it holds itself.
    template <typename Look, typename Then>
    void lookInTheBackground(Look look, Then then);
    // The second half of a start (supervision/start_sequence.cpp).
    void startAfterTheLook(const StartLook& look, Task& previousScript);
    // The supervisor's tick (supervision/startup_supervisor.cpp), whose
    // decision is decideTick (supervision/tick.h): the run's fields it reads
    // and writes, and the carrying out of a decision (the fields written
    // back, the console's texts, the next step).
    TickRun tickRun() const;
    void carryOutTick(const TickDecision& decision);

    Services services_;
    LaunchOptions options_;
    std::unique_ptr<ConsoleTranscript> transcript_;
    // Work handed off the main thread holds it weakly and does nothing for
    // a controller that has gone meanwhile.
    const std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
    // The console log asked for could not be written (and was dropped).
    bool transcriptFailed_ = false;
    bool scriptedRunFinished_ = false;
    // Where the current run's text begins in the console: set by every
    // resetConsole of the console (the start's among them).
    std::size_t runOutputStart_ = 0;
    static constexpr std::size_t kRunOutputScanned = 32 * 1024 * 1024;
    bool startLookPending_ = false;
    // The supervisor saw the start script end while it made the prefix.
    bool scriptEndedWhileMakingPrefix_ = false;
    // The program's process was missing in the last tick while the start
    // script still ran (startup_supervisor.cpp).
    bool programMissedOnce_ = false;
    // The Wine prefix of the current run, whose processes (this user's) are
    // the only ones the supervisor counts; empty names none.
    std::string runPrefix_;
    // The run watches a copy of the program that ran before its start (the
    // start launched no script): it is never stopped.
    bool watchingRunningCopy_ = false;
};

}  // namespace tovimar
