#pragma once
// Program window detection on its own, for a caller off the main thread (the
// supervisor's look at the system); AppDelegate::isWindowOnScreen is this on
// the controller's window server.

#include "platform/window_server.h"

namespace tovimar {

// Whether the process `pid` is a fully launched application with a window on
// screen. Every call that finds such an application also brings it to the
// front and unhides it, whatever the answer. Any one thread at a time.
bool isWindowOnScreen(WindowServer& server, int pid);

}  // namespace tovimar
