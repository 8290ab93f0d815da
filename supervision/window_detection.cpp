#include "supervision/window_detection.h"

#include "controller/app_delegate.h"

namespace tovimar {

bool isWindowOnScreen(WindowServer& server, int pid) {
    const std::unique_ptr<RunningApplication> application = server.runningApplication(pid);
    if (!application) return false;
    if (!application->isFinishedLaunching()) return false;
    application->activateIgnoringOtherApps();
    application->unhide();

    bool onScreen = false;
    const bool listed = server.visitWindowList([&](const WindowDescription& window) {
        if (window.ownerPID != pid) return true;
        if (!window.isOnscreen.value_or(false)) return true;
        onScreen = true;
        return false;  // the first window on screen settles it
    });
    return listed && onScreen;
}

// The program is pulled forward on every tick of the wait (see above).
bool AppDelegate::isWindowOnScreen(int pid) {
    return tovimar::isWindowOnScreen(*services().windowServer, pid);
}

}  // namespace tovimar
