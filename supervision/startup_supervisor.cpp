#include "controller/app_delegate.h"
#include "controller/pid_list.h"
#include "controller/program_configuration.h"
#include "platform/main_queue.h"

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
    if (checkPrefixPhase()) return;
    if (checkWineCount == 0) tovimarPID = 0;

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
    endFailedRun(newProcesses);
}

// While the start script makes the prefix, the run's 120 ticks have not begun:
// each tick keeps the count at 0 and only looks whether the making ended. Its
// failure ends the run at once: the script announces it after the builder's
// reasons, on the same pipe, so those are in the console by then. A script
// that ends while it makes the prefix has failed too; the tick after the one
// that sees it end gives its last words time to arrive. A cancel ends the run
// as always.
bool AppDelegate::checkPrefixPhase() {
    if (doingCancel) return false;
    if (prefixPhase == PrefixPhase::making && !scriptProcess->isRunning()) {
        if (scriptEndedWhileMakingPrefix_) prefixPhase = PrefixPhase::failed;
        scriptEndedWhileMakingPrefix_ = true;
    } else {
        scriptEndedWhileMakingPrefix_ = false;
    }
    switch (prefixPhase) {
        case PrefixPhase::none:
        case PrefixPhase::ready:
            return false;
        case PrefixPhase::making:
            checkWineCount = 0;
            services_.mainQueue->asyncAfter(kTickInterval, [this] { checkWine(); });
            return true;
        case PrefixPhase::failed:
            scriptEndedWhileMakingPrefix_ = false;
            endFailedRun(pidsNotIn(findPIDs(""), existingWinePIDs));
            return true;
    }
    return false;
}

void AppDelegate::endFailedRun(const PIDList& newProcesses) {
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
