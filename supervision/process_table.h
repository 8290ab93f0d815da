#pragma once
// Where the controller's process finder and killer get their answers.
//
// The launcher's own implementation runs the shell pipelines (ShellProcessTable,
// supervision/process_finder.h); the supervisor's tests put a scripted table in
// its place.

#include "supervision/pid_list.h"

#include <string>

namespace tovimar {

class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // The ids of the processes whose listing line matches `pattern` (a basic
    // regular expression, never empty here) and does not match `pattern`
    // followed by "/Contents/MacOS".
    virtual PIDList findPIDs(const std::string& pattern) = 0;
    // Sends SIGTERM to every listed process; returns when the kill command has
    // exited.
    virtual void killPIDs(const PIDList& pids) = 0;
};

}  // namespace tovimar
