// The supervisor's tick as a decision (decideTick): each case a situation of
// the run, what one half of a tick found, and what the fields become, what
// the console gets and what comes next. No window, no controller, no queue;
// the whole runs are in startup_supervisor_test.cpp.

#include "supervision/tick.h"

#include "tests/support/launcher_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace tovimar {
namespace {

using namespace testing::launcher_texts;

// Stands for a start that launched no script, as when a copy that already runs is watched. A
// program that goes missing in this state is reported without a status:
// MissingAfterTheScriptWasNotLaunched expects endedBefore(std::nullopt), where the same run with
// scriptEnded(3) expects endedBefore(3).
const ScriptState kNotLaunched{};
// A running script can excuse one look that misses the program. With process 300 still new,
// MissingOnceWhileTheScriptRuns goes on to another tick, while MissingAfterTheScriptEnded, the
// same run and look with an ended script, ends at once. With no new process left, the running
// script excuses nothing (MissingWithNothingNewLeft).
const ScriptState kScriptRuns{.launched = true, .running = true};
// The status decides the way a first half goes. With no program known, no error log announced, no
// copy watched and no cancel, 0 still leads to a look at the system, while 2 ends the run without
// one. In a second half it can also become part of the text, through endedBefore(status).
ScriptState scriptEnded(int status) {
    return {.launched = true, .running = false, .status = status};
}

// The status is spelled out in the text, so a case that expects this piece has to build its
// findings with scriptEnded(2). Both line breaks belong to the piece, as pieces are compared
// whole.
const std::string kStartScriptFailed = "\nThe start script ended with status 2.\n";

// The first half of a tick: no look yet.
TickFindings firstHalf(ScriptState script) { return {.script = script}; }

// The second half, with the look's answer.
TickFindings secondHalf(SystemLook look, ScriptState script = kScriptRuns,
                        PrefixTick prefixTick = PrefixTick::counted, bool debugOutput = false) {
    // An empty look is still a look: secondHalf({}) expects a "-" and the next tick, while
    // firstHalf, which sets none, leads to the request for one. prefixTick hands back the kind of
    // tick that the first half settled on, so a second half can be tested without running the
    // first.
    return {.script = script, .debugOutputOn = debugOutput, .look = look, .prefixTick = prefixTick};
}

// Turns a run into one line of text, so that two runs can be compared with EXPECT_EQ and a failure
// shows both in readable form. A field that is not written here is not checked by any test that
// compares runs this way, so a field added to TickRun has to be added here too.
std::string describe(const TickRun& run) {
    std::ostringstream text;
    // The phase is printed as its number and the flags as 0 or 1. In a failure message the label
    // before each value is what tells them apart, so "missed once 1" against "missed once 0"
    // points at programMissedOnce.
    text << "count " << run.checkWineCount << ", pid " << run.tovimarPID << ", phase "
         << static_cast<int>(run.prefixPhase) << ", ended while making "
         << run.scriptEndedWhileMakingPrefix << ", missed once " << run.programMissedOnce
         << ", cancel " << run.doingCancel << ", watching " << run.watchingRunningCopy << ", log "
         << run.errorLogAnnounced << ", limit " << run.startPhaseWaiting;
    return text.str();
}

// One row of the tables below, filled by position. The last three fields have defaults and can be
// left off, but only from the end: a row that expects processes to be stopped must also write the
// delay and the prefixTick before them, as TimeOut does with 0, PrefixTick::counted, {"300",
// "301"}.
struct TickCase {
    // Shown when a case fails, through PrintTo. The suites are instantiated without a name
    // generator, so the test's own name ends in the row's index; inserting a row shifts the
    // indices of those after it, while this text stays with its case.
    const char* name;
    // The fields before the decision. Those a row leaves out take TickRun's defaults, among them
    // the limit of counted ticks: TimeOut goes from 119 to 120 and ends, TickBeforeTheLast goes
    // from 118 to 119 and continues, so the default is 120. ShorterLimit sets 6 instead.
    TickRun run;
    // Built by firstHalf or secondHalf, and that choice picks the half under test. The situation
    // of the run comes from the row's run field, so a Cancel between the halves is written as
    // doingCancel there and not as a finding.
    TickFindings findings;
    // What the decision holds.
    TickRun after;
    // The pieces in the order they are written, each as its own element. TimeOut expects three:
    // the tick's ".", then kProblem, then the line on stopping processes. The same text joined
    // into one string would not match, and an empty list means that nothing may be written.
    std::vector<std::string> console;
    // What the caller has to do next. A first half either asks for a look or, when the start
    // script has failed too early, ends the run; a second half goes on to the next tick, reports
    // the window or ends the run.
    TickAction action;
    // The wait before the action: 0.5 before a next tick and 1.0 before the window is reported.
    // The other actions expect 0, and since the delay is compared for all of them, a wait left
    // over in such a decision fails the case.
    double delay = 0;
    // The kind of tick that the second half is to be told about. In rows for a second half it is
    // not compared; where one of them writes PrefixTick::counted, it does so just to reach the
    // stop field behind it.
    PrefixTick prefixTick = PrefixTick::counted;  // for lookAtTheSystem
    // The new processes to stop, in the order of the look, which is also the order in the console
    // line: {"300", "301"} goes with "(300, 301)". Left empty, it claims that nothing is stopped,
    // which matters for a cancel and for a watched copy.
    PIDList stop = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TickCase. Without it, a failing case would be printed as the raw bytes of the struct, from which
// nobody could tell which row it was.
void PrintTo(const TickCase& c, std::ostream* os) { *os << c.name; }

// Holds no state of its own; it ties the single test body below to the four tables that
// instantiate it. A new situation needs a new row, not a new test.
class DecideTickTest : public ::testing::TestWithParam<TickCase> {};

// Makes one decision per row and compares all of its outcome, so a row pins what must stay as well
// as what changes. No row depends on another: a situation that takes two ticks to arise, such as a
// program missed twice, starts with the flag that the first tick would have left.
TEST_P(DecideTickTest, DecidesAsTheRunStands) {
    const TickCase& c = GetParam();
    // Both arguments are const here, so the new state can be read from decision.run alone. The
    // row's run remains the state before the tick.
    const TickDecision decision = decideTick(c.run, c.findings);
    // Compares the fields that should not move too. CancelWhileMakingThePrefix, for one, expects
    // the count of 120, the process 5, the phase and both flags exactly as they were, although the
    // script has ended.
    EXPECT_EQ(describe(decision.run), describe(c.after));
    // Compared even when the expected list is empty, so a first half that asks for a look must do
    // so without writing anything.
    EXPECT_EQ(decision.console, c.console);
    EXPECT_EQ(decision.action, c.action);
    EXPECT_DOUBLE_EQ(decision.delay, c.delay);
    // Only a request for a look has a second half to pass the kind of tick on to. For the other
    // actions the value is left unchecked, so their rows say nothing about it.
    if (c.action == TickAction::lookAtTheSystem) {
        // This tells apart ticks that otherwise ask for the same look. PrefixBeingMade expects
        // making, ScriptSeenEndedTwiceWhileMakingThePrefix expects failed, and a cancel during the
        // making expects counted.
        EXPECT_EQ(decision.prefixTick, c.prefixTick);
    }
    // Checked for each action, not just at the end of a run. Cancelled has the new process 301 in
    // its look and still expects an empty list, so a cancel that stopped processes would fail
    // here.
    EXPECT_EQ(decision.stop, c.stop);
}

// --- The first half: the start script and the making of the prefix. ---
INSTANTIATE_TEST_SUITE_P(
    FirstHalf, DecideTickTest,
    ::testing::Values(
        // The run's first counted tick forgets the program of the run before.
        TickCase{"FirstTickForgetsTheProgramSeenBefore",
                 {.checkWineCount = 0, .tovimarPID = 77, .scriptEndedWhileMakingPrefix = true},
                 firstHalf(kScriptRuns),
                 {.checkWineCount = 0, .tovimarPID = 0},
                 {},
                 TickAction::lookAtTheSystem},
        TickCase{"LaterTickKeepsTheProgram",
                 {.checkWineCount = 3, .tovimarPID = 77},
                 firstHalf(kScriptRuns),
                 {.checkWineCount = 3, .tovimarPID = 77},
                 {},
                 TickAction::lookAtTheSystem},
        TickCase{"PrefixReadyCounts",
                 {.checkWineCount = 3, .prefixPhase = PrefixPhase::ready},
                 firstHalf(kScriptRuns),
                 {.checkWineCount = 3, .prefixPhase = PrefixPhase::ready},
                 {},
                 TickAction::lookAtTheSystem},
        // While the prefix is made the count stays at 0, and a script that
        // has failed does not end the run before the making's verdict.
        TickCase{"PrefixBeingMade",
                 {.checkWineCount = 4, .prefixPhase = PrefixPhase::making},
                 firstHalf(kScriptRuns),
                 {.checkWineCount = 0, .prefixPhase = PrefixPhase::making},
                 {},
                 TickAction::lookAtTheSystem,
                 0,
                 PrefixTick::making},
        TickCase{"ScriptSeenToEndWhileMakingThePrefix",
                 {.checkWineCount = 0, .tovimarPID = 5, .prefixPhase = PrefixPhase::making},
                 firstHalf(scriptEnded(2)),
                 {.checkWineCount = 0,
                  .tovimarPID = 5,
                  .prefixPhase = PrefixPhase::making,
                  .scriptEndedWhileMakingPrefix = true},
                 {},
                 TickAction::lookAtTheSystem,
                 0,
                 PrefixTick::making},
        TickCase{"ScriptSeenEndedTwiceWhileMakingThePrefix",
                 {.checkWineCount = 0,
                  .prefixPhase = PrefixPhase::making,
                  .scriptEndedWhileMakingPrefix = true},
                 firstHalf(scriptEnded(2)),
                 {.checkWineCount = 0, .prefixPhase = PrefixPhase::failed},
                 {},
                 TickAction::lookAtTheSystem,
                 0,
                 PrefixTick::failed},
        TickCase{"MakingThePrefixFailed",
                 {.checkWineCount = 0,
                  .prefixPhase = PrefixPhase::failed,
                  .scriptEndedWhileMakingPrefix = true},
                 firstHalf(kScriptRuns),
                 {.checkWineCount = 0, .prefixPhase = PrefixPhase::failed},
                 {},
                 TickAction::lookAtTheSystem,
                 0,
                 PrefixTick::failed},
        // A cancel is a counted tick whatever the prefix does; its flags stay.
        TickCase{"CancelWhileMakingThePrefix",
                 {.checkWineCount = 120,
                  .tovimarPID = 5,
                  .prefixPhase = PrefixPhase::making,
                  .scriptEndedWhileMakingPrefix = true,
                  .doingCancel = true},
                 firstHalf(scriptEnded(2)),
                 {.checkWineCount = 120,
                  .tovimarPID = 5,
                  .prefixPhase = PrefixPhase::making,
                  .scriptEndedWhileMakingPrefix = true,
                  .doingCancel = true},
                 {},
                 TickAction::lookAtTheSystem},
        // A start script that failed before the program came ends the run
        // here, without a look.
        TickCase{"ScriptFailedBeforeTheProgram",
                 {.checkWineCount = 0, .tovimarPID = 77},
                 firstHalf(scriptEnded(2)),
                 {.checkWineCount = 0, .tovimarPID = 0},
                 {kStartScriptFailed, kProblem},
                 TickAction::endFailedRun},
        TickCase{"ScriptEndedWell",
                 {.checkWineCount = 3},
                 firstHalf(scriptEnded(0)),
                 {.checkWineCount = 3},
                 {},
                 TickAction::lookAtTheSystem},
        TickCase{"ScriptFailedAfterTheProgramCame",
                 {.checkWineCount = 3, .tovimarPID = 77},
                 firstHalf(scriptEnded(2)),
                 {.checkWineCount = 3, .tovimarPID = 77},
                 {},
                 TickAction::lookAtTheSystem},
        TickCase{"ScriptFailedAfterItStartedWine",
                 {.checkWineCount = 3, .errorLogAnnounced = true},
                 firstHalf(scriptEnded(2)),
                 {.checkWineCount = 3, .errorLogAnnounced = true},
                 {},
                 TickAction::lookAtTheSystem},
        TickCase{"ScriptFailedWhileACopyIsWatched",
                 {.checkWineCount = 3, .watchingRunningCopy = true},
                 firstHalf(scriptEnded(2)),
                 {.checkWineCount = 3, .watchingRunningCopy = true},
                 {},
                 TickAction::lookAtTheSystem},
        TickCase{"CancelledScriptFailed",
                 {.checkWineCount = 120, .doingCancel = true},
                 firstHalf(scriptEnded(143)),
                 {.checkWineCount = 120, .doingCancel = true},
                 {},
                 TickAction::lookAtTheSystem},
        TickCase{"NoScriptLaunched",
                 {.checkWineCount = 3},
                 firstHalf(kNotLaunched),
                 {.checkWineCount = 3},
                 {},
                 TickAction::lookAtTheSystem}));

// --- The second half, while the prefix is made or when its making failed. ---
INSTANTIATE_TEST_SUITE_P(
    SecondHalfOfThePrefix, DecideTickTest,
    ::testing::Values(
        TickCase{"MakingWithNoNewProcess",
                 {.checkWineCount = 0, .prefixPhase = PrefixPhase::making},
                 secondHalf({}, kScriptRuns, PrefixTick::making),
                 {.checkWineCount = 0, .prefixPhase = PrefixPhase::making},
                 {"-"},
                 TickAction::nextTick,
                 0.5},
        // The count stays at 0 also when a cancel set it meanwhile.
        TickCase{"MakingWithNewProcesses",
                 {.checkWineCount = 120, .prefixPhase = PrefixPhase::making},
                 secondHalf({.newProcesses = {"300"}}, kScriptRuns, PrefixTick::making),
                 {.checkWineCount = 0, .prefixPhase = PrefixPhase::making},
                 {"."},
                 TickAction::nextTick,
                 0.5},
        TickCase{"MakingFailedStopsTheNewProcesses",
                 {.checkWineCount = 0, .prefixPhase = PrefixPhase::failed},
                 secondHalf({.newProcesses = {"300", "301"}}, scriptEnded(1), PrefixTick::failed),
                 {.checkWineCount = 0, .prefixPhase = PrefixPhase::failed},
                 {kProblem, "Stopping any remaining processes (300, 301)...\n"},
                 TickAction::endFailedRun,
                 0,
                 PrefixTick::counted,
                 {"300", "301"}},
        TickCase{"MakingFailedWithNothingLeft",
                 {.checkWineCount = 0, .prefixPhase = PrefixPhase::failed},
                 secondHalf({}, scriptEnded(1), PrefixTick::failed),
                 {.checkWineCount = 0, .prefixPhase = PrefixPhase::failed},
                 {kProblem},
                 TickAction::endFailedRun},
        // A Cancel between the halves: the second half sees it.
        TickCase{"MakingFailedAndCancelled",
                 {.checkWineCount = 120, .prefixPhase = PrefixPhase::failed, .doingCancel = true},
                 secondHalf({.newProcesses = {"300"}}, scriptEnded(1), PrefixTick::failed),
                 {.checkWineCount = 120, .prefixPhase = PrefixPhase::failed, .doingCancel = true},
                 {kCancel},
                 TickAction::endFailedRun}));

// --- The second half of a counted tick: the program and its window. ---
INSTANTIATE_TEST_SUITE_P(
    SecondHalf, DecideTickTest,
    ::testing::Values(
        TickCase{"NothingNew",
                 {.checkWineCount = 2},
                 secondHalf({}),
                 {.checkWineCount = 3},
                 {"-"},
                 TickAction::nextTick,
                 0.5},
        TickCase{"NewProcessesWithoutTheProgram",
                 {.checkWineCount = 2},
                 secondHalf({.newProcesses = {"300"}}),
                 {.checkWineCount = 3},
                 {"."},
                 TickAction::nextTick,
                 0.5},
        // The first sighting starts the count again.
        TickCase{"ProgramSeenFirst",
                 {.checkWineCount = 7},
                 secondHalf({.newProcesses = {"300", "301"},
                             .program = {"301", "302"},
                             .programPID = 302}),
                 {.checkWineCount = 1, .tovimarPID = 301},
                 {kStarted, "."},
                 TickAction::nextTick,
                 0.5},
        TickCase{"ProgramSeenFirstWithDebugOutput",
                 {.checkWineCount = 7},
                 secondHalf({.newProcesses = {"301"}, .program = {"301"}, .programPID = 301},
                            kScriptRuns, PrefixTick::counted, true),
                 {.checkWineCount = 1, .tovimarPID = 301},
                 {kStarted, "PID = 301 \n", "."},
                 TickAction::nextTick,
                 0.5},
        // The window may be another of its processes'; the count stays.
        TickCase{"WindowInTheTickOfTheFirstSighting",
                 {.checkWineCount = 7},
                 secondHalf({.newProcesses = {"301", "302"},
                             .program = {"301", "302"},
                             .programPID = 302,
                             .windowOnScreen = true}),
                 {.checkWineCount = 0, .tovimarPID = 302},
                 {kStarted},
                 TickAction::reportWindowOnScreen,
                 1.0},
        TickCase{"ProgramStillWithoutWindow",
                 {.checkWineCount = 7, .tovimarPID = 301},
                 secondHalf({.newProcesses = {"301"}, .program = {"301"}, .programPID = 301}),
                 {.checkWineCount = 8, .tovimarPID = 301},
                 {"."},
                 TickAction::nextTick,
                 0.5},
        TickCase{"ProgramLivesOnInAnotherProcess",
                 {.checkWineCount = 7, .tovimarPID = 301},
                 secondHalf({.newProcesses = {"302"}, .program = {"302"}, .programPID = 302}),
                 {.checkWineCount = 8, .tovimarPID = 302},
                 {"."},
                 TickAction::nextTick,
                 0.5},
        TickCase{"KnownProgramWithoutAProcessChosen",
                 {.checkWineCount = 7, .tovimarPID = 301},
                 secondHalf({.newProcesses = {"302"}, .program = {"302"}}),
                 {.checkWineCount = 8, .tovimarPID = 301},
                 {"."},
                 TickAction::nextTick,
                 0.5},
        TickCase{"WindowOnScreen",
                 {.checkWineCount = 7, .tovimarPID = 301, .programMissedOnce = true},
                 secondHalf({.newProcesses = {"301", "302"},
                             .program = {"301", "302"},
                             .programPID = 302,
                             .windowOnScreen = true}),
                 {.checkWineCount = 7, .tovimarPID = 302},
                 {},
                 TickAction::reportWindowOnScreen,
                 1.0},
        // The last counted tick ends the run; the new processes are stopped.
        TickCase{
            "TimeOut",
            {.checkWineCount = 119, .tovimarPID = 301},
            secondHalf({.newProcesses = {"300", "301"}, .program = {"301"}, .programPID = 301}),
            {.checkWineCount = 120, .tovimarPID = 301},
            {".", kProblem, "Stopping any remaining processes (300, 301)...\n"},
            TickAction::endFailedRun,
            0,
            PrefixTick::counted,
            {"300", "301"}},
        TickCase{"TickBeforeTheLast",
                 {.checkWineCount = 118},
                 secondHalf({}),
                 {.checkWineCount = 119},
                 {"-"},
                 TickAction::nextTick,
                 0.5},
        TickCase{"ShorterLimit",
                 {.checkWineCount = 4, .startPhaseWaiting = 6},
                 secondHalf({}),
                 {.checkWineCount = 5, .startPhaseWaiting = 6},
                 {"-"},
                 TickAction::nextTick,
                 0.5},
        TickCase{"ShorterLimitReached",
                 {.checkWineCount = 5, .startPhaseWaiting = 6},
                 secondHalf({}),
                 {.checkWineCount = 6, .startPhaseWaiting = 6},
                 {"-", kProblem},
                 TickAction::endFailedRun},
        // A cancel ends the run at the next tick, without stopping anything.
        TickCase{"Cancelled",
                 {.checkWineCount = 120, .tovimarPID = 301, .doingCancel = true},
                 secondHalf({.newProcesses = {"301"}, .program = {"301"}, .programPID = 301}),
                 {.checkWineCount = 121, .tovimarPID = 301, .doingCancel = true},
                 {".", kCancel},
                 TickAction::endFailedRun},
        // A copy that ran before the start is left running at the time-out.
        TickCase{"WatchedCopyWithoutWindow",
                 {.checkWineCount = 119, .tovimarPID = 100, .watchingRunningCopy = true},
                 secondHalf({.program = {"100"}, .programPID = 100}, kNotLaunched),
                 {.checkWineCount = 120, .tovimarPID = 100, .watchingRunningCopy = true},
                 {".", kRunningCopyWithoutWindow, kProblem},
                 TickAction::endFailedRun},
        TickCase{"WatchedCopyCancelled",
                 {.checkWineCount = 120,
                  .tovimarPID = 100,
                  .doingCancel = true,
                  .watchingRunningCopy = true},
                 secondHalf({.program = {"100"}, .programPID = 100}, kNotLaunched),
                 {.checkWineCount = 121,
                  .tovimarPID = 100,
                  .doingCancel = true,
                  .watchingRunningCopy = true},
                 {".", kCancel},
                 TickAction::endFailedRun}));

// --- The second half when the program is missing. ---
INSTANTIATE_TEST_SUITE_P(
    ProgramMissing, DecideTickTest,
    ::testing::Values(
        // Missing from one look while the script runs: looked for again.
        TickCase{"MissingOnceWhileTheScriptRuns",
                 {.checkWineCount = 7, .tovimarPID = 301},
                 secondHalf({.newProcesses = {"300"}}),
                 {.checkWineCount = 8, .tovimarPID = 301, .programMissedOnce = true},
                 {"."},
                 TickAction::nextTick,
                 0.5},
        TickCase{"MissingTwiceWhileTheScriptRuns",
                 {.checkWineCount = 7, .tovimarPID = 301, .programMissedOnce = true},
                 secondHalf({.newProcesses = {"300"}}),
                 {.checkWineCount = 122, .tovimarPID = 301},
                 {endedBefore(std::nullopt), kEnded, kProblem,
                  "Stopping any remaining processes (300)...\n"},
                 TickAction::endFailedRun,
                 0,
                 PrefixTick::counted,
                 {"300"}},
        TickCase{"MissingWithNothingNewLeft",
                 {.checkWineCount = 7, .tovimarPID = 301},
                 secondHalf({}),
                 {.checkWineCount = 122, .tovimarPID = 301},
                 {endedBefore(std::nullopt), kEnded, kProblem},
                 TickAction::endFailedRun},
        TickCase{"MissingAfterTheScriptEnded",
                 {.checkWineCount = 7, .tovimarPID = 301},
                 secondHalf({.newProcesses = {"300"}}, scriptEnded(3)),
                 {.checkWineCount = 122, .tovimarPID = 301},
                 {endedBefore(3), kEnded, kProblem, "Stopping any remaining processes (300)...\n"},
                 TickAction::endFailedRun,
                 0,
                 PrefixTick::counted,
                 {"300"}},
        TickCase{"MissingAfterTheScriptWasNotLaunched",
                 {.checkWineCount = 7, .tovimarPID = 301},
                 secondHalf({.newProcesses = {"300"}}, kNotLaunched),
                 {.checkWineCount = 122, .tovimarPID = 301},
                 {endedBefore(std::nullopt), kEnded, kProblem,
                  "Stopping any remaining processes (300)...\n"},
                 TickAction::endFailedRun,
                 0,
                 PrefixTick::counted,
                 {"300"}},
        // The program ended before any tick saw it: the script started Wine
        // (it announced its error log) and has ended.
        TickCase{"EndedUnseen",
                 {.checkWineCount = 2, .errorLogAnnounced = true},
                 secondHalf({}, scriptEnded(0)),
                 {.checkWineCount = 122, .errorLogAnnounced = true},
                 {endedBefore(0), kEnded, kProblem},
                 TickAction::endFailedRun},
        TickCase{"NotSeenYetWhileTheScriptRuns",
                 {.checkWineCount = 2, .errorLogAnnounced = true},
                 secondHalf({.newProcesses = {"300"}}),
                 {.checkWineCount = 3, .errorLogAnnounced = true},
                 {"."},
                 TickAction::nextTick,
                 0.5},
        TickCase{"NotSeenYetBeforeWineWasStarted",
                 {.checkWineCount = 2},
                 secondHalf({}, scriptEnded(0)),
                 {.checkWineCount = 3},
                 {"-"},
                 TickAction::nextTick,
                 0.5},
        // A cancel ends the program with the start: no surprise to report.
        TickCase{"MissingWhenCancelled",
                 {.checkWineCount = 120, .tovimarPID = 301, .doingCancel = true},
                 secondHalf({}, scriptEnded(143)),
                 {.checkWineCount = 122, .tovimarPID = 301, .doingCancel = true},
                 {kCancel},
                 TickAction::endFailedRun},
        // A watched copy that goes: no script status, which is not its own,
        // and no word of its being left running.
        TickCase{"WatchedCopyEnded",
                 {.checkWineCount = 7, .tovimarPID = 100, .watchingRunningCopy = true},
                 secondHalf({}, scriptEnded(0)),
                 {.checkWineCount = 122, .tovimarPID = 100, .watchingRunningCopy = true},
                 {endedBefore(std::nullopt), kEnded, kProblem},
                 TickAction::endFailedRun}));

// The end of a failed run outside a tick (a start that cannot be made).
TEST(FailedRunEnd, TellsTheCancelOrTheProblem) {
    // The count of 3 is far below the limit, which shows that failedRunEnd ends the run because it
    // is called and not because the ticks have run out.
    const TickRun run{.checkWineCount = 3, .tovimarPID = 301};
    // The second argument takes the place of a look's new processes: the caller hands over what
    // may remain, and the decision says whether it is to be stopped.
    const TickDecision problem = failedRunEnd(run, {"300", "301"});
    // The run comes back unchanged, with the count still 3. This differs from a tick that finds
    // the program gone, where decideTick moves the count to 122 before the run ends.
    EXPECT_EQ(describe(problem.run), describe(run));
    // The parentheses around the vector are needed: the preprocessor does not treat braces as
    // grouping, so the comma between the two strings would otherwise split the macro's arguments.
    // The problem is told first, then the stopping.
    EXPECT_EQ(problem.console, (std::vector<std::string>{
                                   kProblem, "Stopping any remaining processes (300, 301)...\n"}));
    EXPECT_EQ(problem.action, TickAction::endFailedRun);
    // The list is passed on whole and in order, so the processes named on the console are the ones
    // that get stopped.
    EXPECT_EQ(problem.stop, (PIDList{"300", "301"}));

    // With nothing left to stop, the line about remaining processes is dropped altogether rather
    // than written with empty brackets.
    EXPECT_EQ(failedRunEnd(run, {}).console, std::vector<std::string>{kProblem});
    EXPECT_TRUE(failedRunEnd(run, {}).stop.empty());

    // A copy, because run is const and the cancelled run should differ from it in the one flag.
    // Whatever changes in the outcome is then due to doingCancel.
    TickRun cancelled = run;
    cancelled.doingCancel = true;
    // A remaining process is passed in on purpose: with an empty list, the check below that
    // nothing is stopped would hold even if the cancel were ignored.
    const TickDecision cancel = failedRunEnd(cancelled, {"300"});
    // The cancel's text replaces the problem's instead of being added to it, and there is no line
    // on remaining processes although 300 was handed over.
    EXPECT_EQ(cancel.console, std::vector<std::string>{kCancel});
    // Matches what decideTick does for a cancelled run, so a cancel leaves the stop list empty
    // whether the run ends inside a tick or outside one.
    EXPECT_TRUE(cancel.stop.empty());
}

}  // namespace
}  // namespace tovimar
