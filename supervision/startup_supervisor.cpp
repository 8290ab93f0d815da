#include "controller/app_delegate.h"
#include "controller/background_look.h"
#include "controller/pid_list.h"
#include "controller/program_configuration.h"
#include "platform/main_queue.h"
#include "platform/process_table.h"
#include "platform/task.h"
#include "platform/window_server.h"
#include "supervision/process_finder.h"
#include "supervision/window_detection.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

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

// What one tick learns about the system: both process lists from one look at
// the process table, then the window, asked only when the lists call for it.
struct TickFindings {
    // N: the processes inside the bundle that did not exist when the run
    // began.
    PIDList newProcesses;
    // M: of those, the ones whose line matches the program's file name, in
    // the order of that match; asked only when N is not empty.
    PIDList program;
    // The program's process whose window was asked for: the one seen
    // first while it is among M, else M's first entry (a program that
    // handed over to a new process of its own, as Wine does when it starts
    // a 32-bit program, or a program's own starter, lives on in that one).
    long programPID = 0;
    // Whether that process has a window on screen; asked, which also brings
    // it forward, only when M is not empty.
    bool windowOnScreen = false;
};

// Runs on the background queue: touches nothing of the controller, only
// what it was handed.
TickFindings lookAtTheSystem(ProcessTable& table, WindowServer& windows,
                             const std::string& bundlePath, const std::string& programName,
                             const PIDList& existing, long knownPID) {
    TickFindings findings;
    const std::vector<PIDList> found =
        table.findPIDsForEach({finderQuery(bundlePath, ""), programQuery(bundlePath, programName)});
    findings.newProcesses = pidsNotIn(found.at(0), existing);
    if (findings.newProcesses.empty()) return findings;
    findings.program = pidsAlsoIn(found.at(1), findings.newProcesses);
    if (findings.program.empty()) return findings;
    const bool knownIsThere =
        knownPID != 0 && std::find(findings.program.begin(), findings.program.end(),
                                   std::to_string(knownPID)) != findings.program.end();
    findings.programPID = knownIsThere ? knownPID : pidValue(findings.program.front());
    findings.windowOnScreen = isWindowOnScreen(windows, static_cast<int>(findings.programPID));
    return findings;
}

}  // namespace

// One tick of the supervision of a start, in two halves on the main queue:
// this one hands the tick's questions (the two process lists, the window) to
// the background queue, so that the window never waits for them; the answers
// come back as a main-queue item that runs the rest of the tick
// (finishCheckWine). The tick's decisions, texts and delays are the same as
// if it had asked the questions itself: the next tick is scheduled 0.5 s
// after the end of this one, by the second half only, so a run is a single
// chain of ticks that ends with the success report or with the end-of-run
// reports. A Cancel that comes between the halves is seen by the second one.
void AppDelegate::checkWine() {
    const PrefixTick prefixTick = checkPrefixPhase();
    if (prefixTick == PrefixTick::counted) {
        if (checkWineCount == 0) tovimarPID = 0;

        // A start script that has already failed, before the program
        // appeared: the run ends now instead of waiting out the limit. (A
        // cancel ends the script itself and is reported as the cancel.)
        if (!doingCancel && tovimarPID == 0 && scriptProcess->wasLaunched() &&
            !scriptProcess->isRunning() && scriptProcess->terminationStatus() > 0) {
            appendToConsole("\nThe start script ended with status " +
                            std::to_string(scriptProcess->terminationStatus()) + ".\n");
            endFailedRun({});
            return;
        }
    }

    lookInTheBackground(
        [table = services().processTable, windows = services().windowServer,
         bundlePath = mainBundle.bundlePath(), programName = wineProgramExeName,
         existing = existingWinePIDs, knownPID = tovimarPID] {
            return lookAtTheSystem(*table, *windows, bundlePath, programName, existing, knownPID);
        },
        [this, prefixTick](const TickFindings& findings) {
            finishCheckWine(prefixTick, findings.newProcesses, findings.program,
                            findings.programPID, findings.windowOnScreen);
        });
}

// The rest of the tick, with what its first half found.
void AppDelegate::finishCheckWine(PrefixTick prefixTick, const PIDList& newProcesses,
                                  const PIDList& program, long programPID, bool windowOnScreen) {
    switch (prefixTick) {
        case PrefixTick::counted:
            break;
        case PrefixTick::making:
            // The launcher is alive and waits: the tick's mark, and the count
            // stays at 0. The program is looked for once the prefix is there.
            appendToConsole(newProcesses.empty() ? kNoProcessMark : kWaitingMark);
            checkWineCount = 0;
            services().mainQueue->asyncAfter(kTickInterval, [this] { checkWine(); });
            return;
        case PrefixTick::failed:
            endFailedRun(newProcesses);
            return;
    }
    // A program that hands over to a new process of its own (Wine starting a
    // 32-bit program, a program's own starter) may be missing from one look
    // while the new one begins; while the start script runs, that counts as
    // the program's end only when the next look does not find it either.
    const bool programMissing = tovimarPID != 0 && (newProcesses.empty() || program.empty());
    const bool lookAgain = programMissing && !programMissedOnce_ && !newProcesses.empty() &&
                           scriptProcess->isRunning();
    programMissedOnce_ = lookAgain;
    if (lookAgain) {
        appendToConsole(kWaitingMark);
    } else if (programMissing) {
        // A cancel ends the program with the start: no surprise to report.
        if (!doingCancel) appendToConsole(kProgramEnded);
        checkWineCount = kProgramEndedCount;
    } else if (newProcesses.empty()) {
        appendToConsole(kNoProcessMark);
    } else if (program.empty()) {
        appendToConsole(kWaitingMark);
    } else {
        if (tovimarPID == 0) {
            appendToConsole(kProgramStarted);
            tovimarPID = pidValue(program.front());
            if (debugOutputOn()) appendToConsole("PID = " + std::to_string(tovimarPID) + " \n");
            checkWineCount = 0;
        } else if (programPID != 0) {
            // The program lives on in another of its processes.
            tovimarPID = programPID;
        }
        if (windowOnScreen) {
            services().mainQueue->asyncAfter(kSuccessReportDelay,
                                             [this] { reportWindowOnScreen(); });
            return;
        }
        appendToConsole(kWaitingMark);
    }

    ++checkWineCount;
    if (checkWineCount <= STARTPHASE_WAITING - 1) {
        services().mainQueue->asyncAfter(kTickInterval, [this] { checkWine(); });
        return;
    }
    endFailedRun(newProcesses);
}

// While the start script makes the prefix, the run's 120 ticks have not begun:
// each tick writes its mark and keeps the count at 0 (finishCheckWine). The
// making's failure ends the run at once: the script announces it after the
// builder's reasons, on the same pipe, so those are in the console by then. A
// script that ends while it makes the prefix has failed too; the tick after
// the one that sees it end gives its last words time to arrive. A cancel ends
// the run as always.
AppDelegate::PrefixTick AppDelegate::checkPrefixPhase() {
    if (doingCancel) return PrefixTick::counted;
    if (prefixPhase == PrefixPhase::making && !scriptProcess->isRunning()) {
        if (scriptEndedWhileMakingPrefix_) prefixPhase = PrefixPhase::failed;
        scriptEndedWhileMakingPrefix_ = true;
    } else {
        scriptEndedWhileMakingPrefix_ = false;
    }
    switch (prefixPhase) {
        case PrefixPhase::none:
        case PrefixPhase::ready:
            return PrefixTick::counted;
        case PrefixPhase::making:
            checkWineCount = 0;
            return PrefixTick::making;
        case PrefixPhase::failed:
            scriptEndedWhileMakingPrefix_ = false;
            return PrefixTick::failed;
    }
    return PrefixTick::counted;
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
