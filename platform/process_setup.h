#pragma once
// The launcher process's own first and last steps, around everything else.
//
// The entry point makes one LauncherProcess before anything else (before Qt
// or X is touched) and keeps it until it returns:
//
// - At its making: descriptors 0, 1 and 2 that are closed are opened on
//   /dev/null, so the first file the launcher opens (the X connection, a
//   transcript) can never become its standard output or error. The soft limit
//   of open files is raised to the hard limit; children get the soft limit
//   the launcher was started with back (Task).
// - At its end: the reading ends of the pipes that children still write to
//   are handed to a small drain process that reads them until every writer
//   has closed them. Children that outlive the launcher (the start script,
//   the prefix builder, the error log follower, Wine, the program) therefore
//   never write into a pipe without a reader, and never die of it.
//
// Main thread; one object per process.

namespace tovimar {

class LauncherProcess {
public:
    LauncherProcess();
    ~LauncherProcess();
    LauncherProcess(const LauncherProcess&) = delete;
    LauncherProcess& operator=(const LauncherProcess&) = delete;
};

}  // namespace tovimar
