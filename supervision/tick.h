#pragma once
// One tick of the supervision of a start, as a decision: what the run's
// fields become, what the console gets and what happens next, from the
// fields as they are and what the tick found. Nothing here touches the
// controller, a process, a window or a queue; the supervisor
// (startup_supervisor.cpp) copies the controller's fields in, finds what a
// tick finds, and carries out the decision.
//
// A tick has two halves on the main queue. The first sees the start script
// and the making of the prefix and either ends the run at once or asks for
// the look at the system (the bundle's processes, the program's, its window)
// on the background queue; the second gets the look's answer and decides the
// rest. Both are decideTick: its findings say which half it is.

#include "controller/output_decoder.h"
#include "controller/pid_list.h"

#include <optional>
#include <string>
#include <vector>

namespace tovimar {

// The controller's fields of the run that a tick reads and writes, under
// their names there (AppDelegate).
struct TickRun {
    // Written by the tick.
    long checkWineCount = 0;
    // The program's process the run follows; 0 before one is seen.
    long tovimarPID = 0;
    PrefixPhase prefixPhase = PrefixPhase::none;
    // The last tick saw the start script end while it made the prefix.
    bool scriptEndedWhileMakingPrefix = false;
    // The program's process was missing in the last tick while the start
    // script still ran.
    bool programMissedOnce = false;

    // Read only.
    bool doingCancel = false;
    // The run watches a copy of the program that ran before its start.
    bool watchingRunningCopy = false;
    // The start script has announced the run's error log (wineErrorPath is
    // set): it has started Wine.
    bool errorLogAnnounced = false;
    // The count after which a run whose window has not come ends.
    long startPhaseWaiting = 120;
};

// What a tick is, as far as the making of the prefix goes: one of the run's
// counted ticks, a tick while the prefix is made (its mark is written, it
// does not count), or the tick that ends the run because the making failed.
enum class PrefixTick { counted, making, failed };

// The start script as a half of the tick sees it.
struct ScriptState {
    bool launched = false;
    bool running = false;
    // The exit status once it has ended after a launch (Task::terminationStatus).
    int status = 0;

    bool ended() const { return launched && !running; }
};

// What the look at the system on the background queue found.
struct SystemLook {
    // N: this user's processes inside the bundle, of the launcher's prefix,
    // that did not exist when the run began.
    PIDList newProcesses{};
    // P: the program's processes: those of N whose line matches the
    // program's file name (M), in the order of that match, then the other
    // Windows programs of N under Wine that are not Wine's own (what the
    // program started: a starter's real program lives on in them). When a
    // copy that ran before the start is watched, its processes of the
    // prefix, whether new or not.
    PIDList program{};
    // The program's process whose window was found, else the one seen first
    // while it is among P, else P's first entry.
    long programPID = 0;
    // Whether a process of P has a window on screen; asked, which also
    // brings it forward, only when P is not empty.
    bool windowOnScreen = false;
};

// What a half of the tick found.
struct TickFindings {
    ScriptState script{};
    // Whether the debug output box is ticked now.
    bool debugOutputOn = false;
    // Absent in the first half; in the second, the look's answer.
    std::optional<SystemLook> look{};
    // The second half: what the first made of this tick (TickDecision::prefixTick).
    PrefixTick prefixTick = PrefixTick::counted;
};

enum class TickAction {
    // The first half is done: look at the system on the background queue
    // (for the process the run follows, the decision's tovimarPID) and hand
    // the answer to the second half, with the decision's prefixTick.
    lookAtTheSystem,
    // The next tick comes after `delay` seconds.
    nextTick,
    // The program's window is on screen: its report comes after `delay`
    // seconds, and the run's ticks end.
    reportWindowOnScreen,
    // The run did not succeed: `stop` is ended (killPIDs), then the end
    // marker and the failure report follow (endFailedRun).
    endFailedRun,
};

struct TickDecision {
    // The run's fields after this half.
    TickRun run{};
    // Appended to the console in this order, each as one piece.
    std::vector<std::string> console{};
    TickAction action = TickAction::nextTick;
    double delay = 0;
    // lookAtTheSystem: what the first half made of the tick.
    PrefixTick prefixTick = PrefixTick::counted;
    // endFailedRun: the run's processes to stop.
    PIDList stop{};
};

// The seconds between the end of one tick and the next.
inline constexpr double kTickInterval = 0.5;
// The seconds from the window's discovery to its report.
inline constexpr double kSuccessReportDelay = 1.0;
// The count that ends a run whose program has gone.
inline constexpr long kProgramEndedCount = 121;

TickDecision decideTick(const TickRun& run, const TickFindings& findings);

// The end of a run that did not succeed (also of a start that could not be
// made): the cancel or the problem text, the remaining `newProcesses` to
// stop (none for a cancel: the script ends what it started).
TickDecision failedRunEnd(const TickRun& run, const PIDList& newProcesses);

}  // namespace tovimar
