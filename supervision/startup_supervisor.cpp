#include "controller/app_delegate.h"
#include "controller/background_look.h"
#include "controller/pid_list.h"
#include "controller/program_configuration.h"
#include "platform/main_queue.h"
#include "platform/process_table.h"
#include "platform/task.h"
#include "platform/window_server.h"
#include "supervision/process_finder.h"
#include "supervision/tick.h"
#include "supervision/window_detection.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace tovimar {

namespace {

constexpr double kEndMarkerDelay = 0.5;
constexpr double kProblemReportDelay = 1.0;

// The start script as a half of the tick sees it: read once, so that the
// half decides on one state of it.
ScriptState scriptState(const Task& script) {
    ScriptState state;
    state.launched = script.wasLaunched();
    state.running = script.isRunning();
    if (state.ended()) state.status = script.terminationStatus();
    return state;
}

// What one tick learns about the system (SystemLook, supervision/tick.h): the
// process lists from one look at the process table, then the windows, asked
// only when the lists call for it. Runs on the background queue: touches
// nothing of the controller, only what it was handed.
SystemLook lookAtTheSystem(ProcessTable& table, WindowServer& windows,
                           const std::string& bundlePath, const std::string& programName,
                           const std::string& prefix, const PIDList& existing, long knownPID,
                           bool watchingRunningCopy) {
    SystemLook findings;
    const std::vector<PIDList> found =
        table.findPIDsForEach({finderQuery(bundlePath, "").ofPrefix(prefix),
                               programQuery(bundlePath, programName).ofPrefix(prefix),
                               ProcessQuery::windowsProgram(programName).ofPrefix(prefix)});
    findings.newProcesses = pidsNotIn(found.at(0), existing);
    PIDList named = found.at(1), started = found.at(2);
    if (!watchingRunningCopy) {
        if (findings.newProcesses.empty()) return findings;
        named = pidsAlsoIn(named, findings.newProcesses);
        started = pidsAlsoIn(started, findings.newProcesses);
    }
    findings.program = named;
    for (const std::string& id : pidsNotIn(started, named)) findings.program.push_back(id);
    if (findings.program.empty()) return findings;

    const std::string known = std::to_string(knownPID);
    const bool knownIsThere =
        knownPID != 0 && std::find(findings.program.begin(), findings.program.end(), known) !=
                             findings.program.end();
    PIDList asked = findings.program;
    if (knownIsThere) {
        asked = pidsNotIn(asked, {known});
        asked.insert(asked.begin(), known);
    }
    for (const std::string& id : asked) {
        if (isWindowOnScreen(windows, static_cast<int>(pidValue(id)))) {
            findings.programPID = pidValue(id);
            findings.windowOnScreen = true;
            return findings;
        }
    }
    findings.programPID = pidValue(asked.front());
    return findings;
}

}  // namespace

// One tick of the supervision of a start, in two halves on the main queue:
// this one sees the start script and the making of the prefix, and hands the
// tick's questions (the two process lists, the window) to the background
// queue, so that the window never waits for them; the answers come back as a
// main-queue item that runs the rest of the tick. Each half copies the run's
// fields into a TickRun, has decideTick (supervision/tick.h) decide, and
// carries out what it decided (carryOutTick). The tick's decisions, texts and
// delays are the same as if it had asked the questions itself: the next tick
// is scheduled 0.5 s after the end of this one, by the second half only, so a
// run is a single chain of ticks that ends with the success report or with
// the end-of-run reports. A Cancel that comes between the halves is seen by
// the second one.
void AppDelegate::checkWine() {
    TickFindings findings;
    findings.script = scriptState(*scriptProcess);
    findings.debugOutputOn = debugOutputOn();
    carryOutTick(decideTick(tickRun(), findings));
}

TickRun AppDelegate::tickRun() const {
    TickRun run;
    run.checkWineCount = checkWineCount;
    run.tovimarPID = tovimarPID;
    run.prefixPhase = prefixPhase;
    run.scriptEndedWhileMakingPrefix = scriptEndedWhileMakingPrefix_;
    run.programMissedOnce = programMissedOnce_;
    run.doingCancel = doingCancel;
    run.watchingRunningCopy = watchingRunningCopy_;
    run.errorLogAnnounced = !wineErrorPath.empty();
    run.startPhaseWaiting = STARTPHASE_WAITING;
    return run;
}

void AppDelegate::carryOutTick(const TickDecision& decision) {
    checkWineCount = decision.run.checkWineCount;
    tovimarPID = decision.run.tovimarPID;
    prefixPhase = decision.run.prefixPhase;
    scriptEndedWhileMakingPrefix_ = decision.run.scriptEndedWhileMakingPrefix;
    programMissedOnce_ = decision.run.programMissedOnce;
    for (const std::string& text : decision.console) appendToConsole(text);

    switch (decision.action) {
        case TickAction::lookAtTheSystem:
            lookInTheBackground(
                [table = services().processTable, windows = services().windowServer,
                 bundlePath = mainBundle.bundlePath(), programName = wineProgramExeName,
                 prefix = runPrefix_, existing = existingWinePIDs, knownPID = tovimarPID,
                 watching = watchingRunningCopy_] {
                    return lookAtTheSystem(*table, *windows, bundlePath, programName, prefix,
                                           existing, knownPID, watching);
                },
                [this, prefixTick = decision.prefixTick](const SystemLook& look) {
                    TickFindings findings;
                    findings.script = scriptState(*scriptProcess);
                    findings.debugOutputOn = debugOutputOn();
                    findings.look = look;
                    findings.prefixTick = prefixTick;
                    carryOutTick(decideTick(tickRun(), findings));
                });
            return;
        case TickAction::nextTick:
            services().mainQueue->asyncAfter(decision.delay, [this] { checkWine(); });
            return;
        case TickAction::reportWindowOnScreen:
            services().mainQueue->asyncAfter(decision.delay, [this] { reportWindowOnScreen(); });
            return;
        case TickAction::endFailedRun:
            if (!decision.stop.empty()) killPIDs(decision.stop);
            services().mainQueue->asyncAfter(kEndMarkerDelay, [this] { appendEndMarker(); });
            services().mainQueue->asyncAfter(kProblemReportDelay, [this] { reportStartProblem(); });
            return;
    }
}

void AppDelegate::endFailedRun(const PIDList& newProcesses) {
    carryOutTick(failedRunEnd(tickRun(), newProcesses));
}

}  // namespace tovimar
