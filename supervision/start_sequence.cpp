#include "controller/app_delegate.h"
#include "controller/bundle_identifier.h"
#include "controller/pid_list.h"
#include "controller/program_configuration.h"
#include "platform/desktop_scale.h"
#include "platform/main_queue.h"
#include "platform/pipe.h"
#include "platform/process_info.h"
#include "platform/task.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovimar {

namespace {

constexpr const char* kStartScript = "/startwine.sh";
constexpr const char* kStarting = "Starting Tovimar... \n";
constexpr const char* kCancelTitle = "Cancel";
// The first supervisor tick comes this long after the script's launch.
constexpr double kFirstTickDelay = 1.0;
// A start that cannot be made ends like a failed run (startup_supervisor.cpp).
constexpr double kEndMarkerDelay = 0.5;
constexpr double kProblemReportDelay = 1.0;
constexpr const char* kProblem = "\n\n*** There seems to be a problem ***\n";
constexpr const char* kAlreadyRunning = "Tovimar is already running.\n";

// The start script's arguments with debug output: its debug switch, the Wine
// debug channels (WINEDEBUG syntax) and its verbose switch.
const std::vector<std::string>& debugArguments() {
    static const std::vector<std::string> arguments = {
        "-d", "+loaddll,+midi,warn+sound,+winedbg,warn-ntdll,+seh", "-v"};
    return arguments;
}

void endIfRunning(Task& task) {
    if (task.isRunning()) task.terminate();
}

// The start script makes the prefix's LogPixels follow the desktop's scale.
constexpr const char* kDesktopDpiVariable = "TOVIMAR_DESKTOP_DPI";

}  // namespace

// The start button's action: starts the Windows program through the start
// script and hands the run to the supervisor, or, during a run, cancels it.
// A cancel only marks the run; the supervisor's next tick ends it.
void AppDelegate::startWineScript(Sender) {
    endIfRunning(*tailProcess);

    if (buttonAction == ButtonActionType::cancel) {
        // The script ends what it started with it, the program too.
        endIfRunning(*scriptProcess);
        checkWineCount = STARTPHASE_WAITING;
        doingCancel = true;
        return;
    }

    resetConsole(textBox.get());
    loadBundleConfiguration();
    appendToConsole(kStarting);

    // The script of a finished run may still run: it goes when a new one is
    // started (not while its program runs on, which this start leaves alone).
    const std::shared_ptr<Task> previousScript = scriptProcess;
    scriptProcess = std::make_shared<Task>();
    scriptProcess->setExecutable(mainBundle.resourcePath() + kStartScript);
    runningIndicator->stopAnimation();
    if (debugOutputOn()) scriptProcess->setArguments(debugArguments());
    // The launcher's environment as it is, with the desktop's scale added.
    if (DesktopScale* scale = services().desktopScale.get()) {
        Environment environment = services().processInfo->environment();
        environment[kDesktopDpiVariable] =
            std::to_string(desktopDpi(scale->desktopDpiSetting(), scale->devicePixelRatio()));
        scriptProcess->setEnvironment(std::move(environment));
    }

    // Wine cannot run from a bundle with a path that long, and there is no
    // prefix to form from an identifier that cannot name a folder.
    std::optional<std::string> tooLong = bundlePathTooLongMessage(mainBundle.bundlePath());
    if (!tooLong) tooLong = bundleIdentifierProblemMessage(mainBundle.bundleIdentifier());

    // Taken before the launch: the supervisor counts only what came after.
    if (!tooLong) existingWinePIDs = findPIDs("");
    // One copy of the program at a time: one that runs already is brought to
    // the front, or, while it has no window yet, watched in place of a new one.
    const PIDList running = tooLong ? PIDList{} : findRunningProgramPIDs(existingWinePIDs);
    if (running.empty()) endIfRunning(*previousScript);
    checkWineCount = 0;
    // The first tick forgets the previous run's program only while the count
    // is still 0; a cancel before that tick must not find the old id and
    // report the new run's program as ended.
    tovimarPID = 0;
    programMissedOnce_ = false;
    wineErrorPath = "";
    prefixPhase = PrefixPhase::none;

    if (!running.empty()) {
        appendToConsole(kAlreadyRunning);
        const long pid = pidValue(running.front());
        if (isWindowOnScreen(static_cast<int>(pid))) {
            tovimarPID = pid;
            reportWindowOnScreen();
            return;
        }
        // Not one of the processes that were there before the run, so the
        // supervisor's ticks find it as the run's program.
        existingWinePIDs = pidsNotIn(existingWinePIDs, running);
        runningIndicator->startAnimation();
        services().mainQueue->asyncAfter(kFirstTickDelay, [this] { checkWine(); });
    } else if (tooLong) {
        // The run ends at once, as a failed one.
        appendToConsole(*tooLong);
        appendToConsole(kProblem);
        services().mainQueue->asyncAfter(kEndMarkerDelay, [this] { appendEndMarker(); });
        services().mainQueue->asyncAfter(kProblemReportDelay, [this] { reportStartProblem(); });
    } else {
        const auto [output, error] = launchWithPipes(*scriptProcess);
        if (scriptProcess->isRunning()) runningIndicator->startAnimation();
        attachOutputReader(output, "", true);
        attachOutputReader(error, "ERR: ", true);
        // The rest of this turn sets what the first tick relies on.
        services().mainQueue->asyncAfter(kFirstTickDelay, [this] { checkWine(); });
    }

    startButton->setTitle(kCancelTitle);
    startButton->setEnabled(true);
    buttonAction = ButtonActionType::cancel;
    doingCancel = false;
}

}  // namespace tovimar
