#include "controller/app_delegate.h"
#include "controller/bundle_identifier.h"
#include "controller/program_configuration.h"
#include "platform/main_queue.h"
#include "platform/pipe.h"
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

}  // namespace

// The start button's action: starts the Windows program through the start
// script and hands the run to the supervisor, or, during a run, cancels it.
// A cancel only marks the run; the supervisor's next tick ends it.
void AppDelegate::startWineScript(Sender) {
    endIfRunning(*tailProcess);
    endIfRunning(*scriptProcess);

    if (buttonAction == ButtonActionType::cancel) {
        checkWineCount = STARTPHASE_WAITING;
        doingCancel = true;
        return;
    }

    resetConsole(textBox.get());
    loadBundleConfiguration();
    appendToConsole(kStarting);

    scriptProcess = std::make_shared<Task>();
    scriptProcess->setExecutable(mainBundle.resourcePath() + kStartScript);
    runningIndicator->stopAnimation();
    if (debugOutputOn()) scriptProcess->setArguments(debugArguments());

    // Wine cannot run from a bundle with a path that long, and there is no
    // prefix to form from an identifier that cannot name a folder.
    std::optional<std::string> tooLong = bundlePathTooLongMessage(mainBundle.bundlePath());
    if (!tooLong) tooLong = bundleIdentifierProblemMessage(mainBundle.bundleIdentifier());

    // Taken before the launch: the supervisor counts only what came after.
    if (!tooLong) existingWinePIDs = findPIDs("");
    checkWineCount = 0;
    // The first tick forgets the previous run's program only while the count
    // is still 0; a cancel before that tick must not find the old id and
    // report the new run's program as ended.
    tovimarPID = 0;
    wineErrorPath = "";
    prefixPhase = PrefixPhase::none;

    if (tooLong) {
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
