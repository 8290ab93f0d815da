#include "supervision/tick.h"

#include <optional>
#include <string>
#include <utility>

namespace tovimar {

namespace {

constexpr const char* kNoProcessMark = "-";
constexpr const char* kWaitingMark = ".";
constexpr const char* kProgramStarted =
    "\nTovimar process has started! Please wait for window to appear.\n";
constexpr const char* kProgramEnded = "\nTovimar process has unexpectedly ended! \n";
constexpr const char* kCancelled = "\n*** Cancel *** \n";
constexpr const char* kProblem = "\n\n*** There seems to be a problem ***\n";
constexpr const char* kRunningCopyWithoutWindow =
    "\nTovimar was already running and showed no window in time. It was left running.\n";

// The line before the report of a program that has ended: with the start
// script's status once the script has ended.
std::string programEndedLine(std::optional<int> scriptStatus) {
    std::string line = "\nTovimar ended before its window came on screen";
    if (scriptStatus) line += " (exit status " + std::to_string(*scriptStatus) + ")";
    return line + ".\n";
}

// `decision` ends the run as a failed one, after the texts it has.
TickDecision endFailed(TickDecision decision, const PIDList& newProcesses) {
    decision.action = TickAction::endFailedRun;
    decision.delay = 0;
    decision.stop.clear();
    if (decision.run.doingCancel) {
        decision.console.emplace_back(kCancelled);
    } else {
        decision.console.emplace_back(kProblem);
        if (!newProcesses.empty()) {
            decision.console.push_back("Stopping any remaining processes (" +
                                       joinPIDs(newProcesses, ", ") + ")...\n");
            decision.stop = newProcesses;
        }
    }
    return decision;
}

TickDecision nextTick(TickDecision decision) {
    decision.action = TickAction::nextTick;
    decision.delay = kTickInterval;
    return decision;
}

// While the start script makes the prefix, the run's ticks have not begun:
// each tick writes its mark and keeps the count at 0. The making's failure
// ends the run at once: the script announces it after the builder's
// reasons, on the same pipe, so those are in the console by then. A script
// that ends while it makes the prefix has failed too; the tick after the one
// that sees it end gives its last words time to arrive. A cancel ends the
// run as always.
PrefixTick checkPrefixPhase(TickRun& run, const ScriptState& script) {
    if (run.doingCancel) return PrefixTick::counted;
    if (run.prefixPhase == PrefixPhase::making && !script.running) {
        if (run.scriptEndedWhileMakingPrefix) run.prefixPhase = PrefixPhase::failed;
        run.scriptEndedWhileMakingPrefix = true;
    } else {
        run.scriptEndedWhileMakingPrefix = false;
    }
    switch (run.prefixPhase) {
        case PrefixPhase::none:
        case PrefixPhase::ready:
            return PrefixTick::counted;
        case PrefixPhase::making:
            run.checkWineCount = 0;
            return PrefixTick::making;
        case PrefixPhase::failed:
            run.scriptEndedWhileMakingPrefix = false;
            return PrefixTick::failed;
    }
    return PrefixTick::counted;
}

// The first half: before the look.
TickDecision beforeTheLook(TickDecision decision, const ScriptState& script) {
    TickRun& run = decision.run;
    const PrefixTick prefixTick = checkPrefixPhase(run, script);
    if (prefixTick == PrefixTick::counted) {
        if (run.checkWineCount == 0) run.tovimarPID = 0;

        // A start script that has already failed, before the program
        // appeared: the run ends now instead of waiting out the limit. (A
        // cancel ends the script itself and is reported as the cancel.)
        // (One that started Wine, which announced its error log first, has
        // started the program: its end is the program's.)
        if (!run.doingCancel && run.tovimarPID == 0 && !run.watchingRunningCopy &&
            !run.errorLogAnnounced && script.ended() && script.status > 0) {
            decision.console.push_back("\nThe start script ended with status " +
                                       std::to_string(script.status) + ".\n");
            return endFailed(std::move(decision), {});
        }
    }
    decision.action = TickAction::lookAtTheSystem;
    decision.prefixTick = prefixTick;
    return decision;
}

// The second half, with what the look found.
TickDecision afterTheLook(TickDecision decision, const TickFindings& findings) {
    TickRun& run = decision.run;
    const SystemLook& look = *findings.look;
    const PIDList& newProcesses = look.newProcesses;
    const PIDList& program = look.program;
    std::vector<std::string>& console = decision.console;
    switch (findings.prefixTick) {
        case PrefixTick::counted:
            break;
        case PrefixTick::making:
            // The launcher is alive and waits: the tick's mark, and the count
            // stays at 0. The program is looked for once the prefix is there.
            console.emplace_back(newProcesses.empty() ? kNoProcessMark : kWaitingMark);
            run.checkWineCount = 0;
            return nextTick(std::move(decision));
        case PrefixTick::failed:
            return endFailed(std::move(decision), newProcesses);
    }
    // A program that hands over to a new process of its own (Wine starting a
    // 32-bit program, a program's own starter) may be missing from one look
    // while the new one begins; while the start script runs, that counts as
    // the program's end only when the next look does not find it either.
    const ScriptState& script = findings.script;
    // A program that ended before any tick saw it (a console program, one
    // that handed over and ended): the script has started Wine, which it
    // announces, and has ended, and nothing of the program runs.
    const bool endedUnseen = run.tovimarPID == 0 && !run.watchingRunningCopy && program.empty() &&
                             script.ended() && run.errorLogAnnounced;
    const bool programMissing = (run.tovimarPID != 0 && program.empty()) || endedUnseen;
    const bool lookAgain = programMissing && !endedUnseen && !run.programMissedOnce &&
                           !newProcesses.empty() && script.running;
    run.programMissedOnce = lookAgain;
    bool programEnded = false;
    if (lookAgain) {
        console.emplace_back(kWaitingMark);
    } else if (programMissing) {
        // A cancel ends the program with the start: no surprise to report.
        if (!run.doingCancel) {
            console.push_back(programEndedLine(script.ended() && !run.watchingRunningCopy
                                                   ? std::optional(script.status)
                                                   : std::nullopt));
            console.emplace_back(kProgramEnded);
        }
        run.checkWineCount = kProgramEndedCount;
        programEnded = true;
    } else if (newProcesses.empty() && program.empty()) {
        console.emplace_back(kNoProcessMark);
    } else if (program.empty()) {
        console.emplace_back(kWaitingMark);
    } else {
        if (run.tovimarPID == 0) {
            console.emplace_back(kProgramStarted);
            run.tovimarPID = pidValue(program.front());
            if (findings.debugOutputOn)
                console.push_back("PID = " + std::to_string(run.tovimarPID) + " \n");
            run.checkWineCount = 0;
        } else if (look.programPID != 0) {
            // The program lives on in another of its processes.
            run.tovimarPID = look.programPID;
        }
        // The window found may be another of its processes'.
        if (look.windowOnScreen && look.programPID != 0) run.tovimarPID = look.programPID;
        if (look.windowOnScreen) {
            decision.action = TickAction::reportWindowOnScreen;
            decision.delay = kSuccessReportDelay;
            return decision;
        }
        console.emplace_back(kWaitingMark);
    }

    ++run.checkWineCount;
    if (run.checkWineCount <= run.startPhaseWaiting - 1) return nextTick(std::move(decision));
    // A copy that ran before the start is the user's: it keeps running, unless
    // it has just ended.
    if (run.watchingRunningCopy && !run.doingCancel && !programEnded)
        console.emplace_back(kRunningCopyWithoutWindow);
    return endFailed(std::move(decision), newProcesses);
}

}  // namespace

TickDecision decideTick(const TickRun& run, const TickFindings& findings) {
    TickDecision decision;
    decision.run = run;
    if (!findings.look) return beforeTheLook(std::move(decision), findings.script);
    return afterTheLook(std::move(decision), findings);
}

TickDecision failedRunEnd(const TickRun& run, const PIDList& newProcesses) {
    TickDecision decision;
    decision.run = run;
    return endFailed(std::move(decision), newProcesses);
}

}  // namespace tovimar
