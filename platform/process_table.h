#pragma once
// Where the controller's process finder and killer get their answers.
//
// The launcher's own implementation runs the shell pipelines (ShellProcessTable,
// supervision/process_finder.h); the supervisor's tests put a scripted table in
// its place.

#include <string>
#include <vector>

namespace tovimar {

// Ordered process ids held as text, exactly as the listing printed them. Two
// ids are equal when their texts are equal. (The operations on such lists are
// in controller/pid_list.h.)
using PIDList = std::vector<std::string>;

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
