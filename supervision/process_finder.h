#pragma once
// The process finder's questions to the process table (platform/process_table.h).

#include "controller/pid_list.h"
#include "platform/process_table.h"

#include <string>

namespace tovimar {

// The finder's question for `pattern`: `pattern` as a basic regular
// expression, or, for the empty pattern, the processes inside the bundle at
// `bundlePath` (its path taken as it stands).
ProcessQuery finderQuery(const std::string& bundlePath, const std::string& pattern);

// How the supervisor looks for the program's process by its file name
// `exeName`: the name as literal text, letters compared without regard to
// case, as Windows compares file names ("tovimar[1].exe" is no pattern, and
// "TOVIMAR.EXE" is the same file as "tovimar.exe"). An empty name, like the
// empty pattern, stands for the processes inside the bundle at `bundlePath`.
ProcessQuery programQuery(const std::string& bundlePath, const std::string& exeName);

// What Kill All ends: the program's processes (ProcessQuery::programProcess)
// of the bundle at `bundlePath`, this user's of `prefix`, with their
// descendants.
ProcessQuery programProcessesQuery(const std::string& bundlePath, const std::string& prefix);

// The processes of the program `exeName` that run for the user who runs the
// launcher in the Wine prefix `prefix`, whichever bundle started them, in the
// order of the table's answer. Any thread.
PIDList findRunningProgram(ProcessTable& table, const std::string& bundlePath,
                           const std::string& exeName, const std::string& prefix);

}  // namespace tovimar
