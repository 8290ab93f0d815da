#include "controller/app_delegate.h"
#include "controller/pid_list.h"
#include "controller/program_configuration.h"
#include "platform/main_queue.h"
#include "platform/task.h"

#include <charconv>
#include <string>

namespace tovimar {

namespace {

constexpr double kTickInterval = 0.5;
constexpr double kSuccessReportDelay = 1.0;
constexpr double kEndMarkerDelay = 0.5;
constexpr double kProblemReportDelay = 1.0;
// The count that ends a run whose program has gone.
constexpr long kProgramEndedCount = 121;

constexpr const char* kNoProcessMark = "-";
constexpr const char* kWaitingMark = ".";
constexpr const char* kProgramStarted =
    "\nTovimar process has started! Please wait for window to appear.\n";
constexpr const char* kProgramEnded = "\nTovimar process has unexpectedly ended! \n";
constexpr const char* kCancelled = "\n*** Cancel *** \n";
constexpr const char* kProblem = "\n\n*** There seems to be a problem ***\n";

// The id as a decimal number; 0 when it does not start with one.
long decimalValue(const std::string& id) {
    long value = 0;
    const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), value);
    (void)end;
    return error == std::errc() ? value : 0;
}

}  // namespace

// One tick of the supervision of a start. Runs as a main-queue work item;
// schedules at most one successor, so a run is a single chain of ticks that
// ends with the success report or with the end-of-run reports.
void AppDelegate::checkWine() {
    if (checkWineCount == 0) tovimarPID = 0;

    // A start script that has already failed, before the program appeared:
    // the run ends now instead of waiting out the limit. (A cancel ends the
    // script itself and is reported as the cancel.)
    if (!doingCancel && tovimarPID == 0 && scriptProcess->wasLaunched() &&
        !scriptProcess->isRunning() && scriptProcess->terminationStatus() > 0) {
        appendToConsole("\nThe start script ended with status " +
                        std::to_string(scriptProcess->terminationStatus()) + ".\n");
        appendToConsole(kProblem);
        services().mainQueue->asyncAfter(kEndMarkerDelay, [this] { appendEndMarker(); });
        services().mainQueue->asyncAfter(kProblemReportDelay, [this] { reportStartProblem(); });
        return;
    }

    const PIDList newProcesses = pidsNotIn(findPIDs(""), existingWinePIDs);
    if (newProcesses.empty()) {
        if (tovimarPID == 0) {
            appendToConsole(kNoProcessMark);
        } else {
            appendToConsole(kProgramEnded);
            checkWineCount = kProgramEndedCount;
        }
    } else {
        const PIDList program = pidsAlsoIn(findPIDs(wineProgramExeName), newProcesses);
        bool checkWindow = true;
        if (program.empty()) {
            checkWindow = false;
            if (tovimarPID == 0) {
                appendToConsole(kWaitingMark);
            } else {
                appendToConsole(kProgramEnded);
                checkWineCount = kProgramEndedCount;
            }
        } else if (tovimarPID == 0) {
            appendToConsole(kProgramStarted);
            tovimarPID = decimalValue(program.front());
            if (debugOutputOn()) appendToConsole("PID = " + std::to_string(tovimarPID) + " \n");
            checkWineCount = 0;
        }
        if (checkWindow) {
            if (isWindowOnScreen(static_cast<int>(tovimarPID))) {
                services().mainQueue->asyncAfter(kSuccessReportDelay,
                                                 [this] { reportWindowOnScreen(); });
                return;
            }
            appendToConsole(kWaitingMark);
        }
    }

    ++checkWineCount;
    if (checkWineCount <= STARTPHASE_WAITING - 1) {
        services().mainQueue->asyncAfter(kTickInterval, [this] { checkWine(); });
        return;
    }

    if (doingCancel) {
        appendToConsole(kCancelled);
    } else {
        appendToConsole(kProblem);
        if (!newProcesses.empty()) {
            appendToConsole("Stopping any remaining processes (" + joinPIDs(newProcesses, ", ") +
                            ")...\n");
            killPIDs(newProcesses);
        }
    }
    services().mainQueue->asyncAfter(kEndMarkerDelay, [this] { appendEndMarker(); });
    services().mainQueue->asyncAfter(kProblemReportDelay, [this] { reportStartProblem(); });
}

}  // namespace tovimar
