#pragma once
// A file without a name, for text a process keeps on disk only while it runs
// (the console's storage): nothing is left behind when the process ends in
// any way.
//
// Declared here, defined in the platform's folder. Any thread.

#include <string>

namespace tovimar {

// Opens a new, empty file in `directory` (which must exist) for reading and
// writing, readable only by this user, close-on-exec, that no path names.
// Returns its descriptor, which the caller owns and closes; -1 with errno
// set when no such file can be made there.
int openUnnamedFile(const std::string& directory);

}  // namespace tovimar
