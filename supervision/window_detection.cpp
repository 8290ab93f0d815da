#include "controller/app_delegate.h"
#include "platform/window_server.h"

namespace tovimar {

// Whether the process `pid` is a fully launched application with a window on
// screen. Every call that finds such an application also brings it to the
// front and unhides it, whatever the answer, so the program is pulled forward
// on every tick of the wait.
bool AppDelegate::isWindowOnScreen(int pid) {
    WindowServer* server = services().windowServer.get();

    const std::unique_ptr<RunningApplication> application = server->runningApplication(pid);
    if (!application) return false;
    if (!application->isFinishedLaunching()) return false;
    application->activateIgnoringOtherApps();
    application->unhide();

    bool onScreen = false;
    const bool listed = server->visitWindowList([&](const WindowDescription& window) {
        if (window.ownerPID != pid) return true;
        if (!window.isOnscreen.value_or(false)) return true;
        onScreen = true;
        return false;  // the first window on screen settles it
    });
    return listed && onScreen;
}

}  // namespace tovimar
