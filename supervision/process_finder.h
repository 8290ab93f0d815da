#pragma once
// The process finder's questions to the process table (platform/process_table.h).

#include "platform/process_table.h"

#include <string>

namespace tovimar {

// What findPIDs(pattern) asks: `pattern` as a basic regular expression, or,
// for the empty pattern, the processes inside the bundle at `bundlePath`
// (its path taken as it stands).
ProcessQuery finderQuery(const std::string& bundlePath, const std::string& pattern);

}  // namespace tovimar
