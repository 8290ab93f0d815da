#pragma once
// The process table of a Linux system, read from the proc file system in the
// launcher's own process; the killer is kill(2). No shell, no `ps`.
//
// Each answer is one pass over /proc that reads, for every process directory,
// the executable's path (the link "exe"), the command line ("cmdline": the
// arguments, each ended by a NUL byte) and, only for a query that asks for
// the program's processes of this user, the real user ("status"). Processes
// are visited in the order of their ids.
//
// Left out, as platform/process_table.h says: the reading process itself; a
// process whose parent is the reading process and whose executable is still
// the reader's own (a child between fork and exec, which would otherwise show
// the reader's command line); a process without an executable (a kernel
// thread, a zombie, one that has ended); a process whose command line cannot
// be read. A process of another user whose executable cannot be read is
// listed by its command line.
//
// Failures of the killer go to the standard output the table was made with,
// one line each: "ERROR: kill: (ID) - " and the system's reason, or "ERROR:
// kill: TEXT: arguments must be process or job IDs" for a text that is no
// process id (never handed to kill(2): "-1" or "0" would reach other
// processes).
//
// Immutable once made: any thread, and several at once.

#include "platform/process_table.h"

#include <memory>
#include <string>

namespace tovimar {

class DiagnosticOutput;

// The process that reads the table, as the proc file system shows it.
struct ProcReader {
    int pid = 0;
    std::string executable;
    unsigned uid = 0;

    // The calling process.
    static ProcReader self();
};

class ProcProcessTable final : public ProcessTable {
public:
    // This system's table, read by this process.
    explicit ProcProcessTable(std::shared_ptr<DiagnosticOutput> standardOutput);
    // A tree laid out like /proc at `procRoot`, read as `reader` would (for
    // tests; the killer still signals real processes).
    ProcProcessTable(std::shared_ptr<DiagnosticOutput> standardOutput, std::string procRoot,
                     ProcReader reader);

    PIDList findPIDs(const std::string& pattern) override;
    std::vector<PIDList> findPIDsForEach(const std::vector<ProcessQuery>& queries) override;
    void killPIDs(const PIDList& pids) override;

private:
    std::shared_ptr<DiagnosticOutput> standardOutput_;
    std::string procRoot_;
    ProcReader reader_;
};

}  // namespace tovimar
