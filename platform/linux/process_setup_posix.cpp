/*
 * Ties descriptor setup to the construction of LauncherProcess and the hand-off of open pipe
 * reading ends to its destruction.
 */
#include "platform/process_setup.h"

#include "platform/linux/descriptors_posix.h"
#include "platform/linux/pipe_posix.h"

namespace tovimar {

LauncherProcess::LauncherProcess() {
    posix::openClosedStandardDescriptors();
    posix::raiseOpenFileLimit();
}

LauncherProcess::~LauncherProcess() { posix::handOffOpenReadingEnds(); }

}  // namespace tovimar
