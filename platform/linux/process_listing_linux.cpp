#include "platform/process_listing.h"

namespace tovimar {

// procps prints only the command's name for a plain `ps -A` and cuts columns to
// the terminal, so the columns are named and widened: -ww lifts the line limit,
// and the executable column gets a fixed width above any path the kernel
// reports. The executable's path is what places Wine's processes inside the
// bundle: Wine drops the loader's path from the program's command line.
const char* processListingCommand() { return "ps -A -ww -o pid=,exe:4096=,args="; }

}  // namespace tovimar
