#pragma once
// The system's process listing as the process finder reads it: one line per
// process, the process id first, and on the line everything a pattern is
// matched against (the executable's full path and the full command line).

namespace tovimar {

// A shell command (no user input in it) that prints the listing.
const char* processListingCommand();

}  // namespace tovimar
