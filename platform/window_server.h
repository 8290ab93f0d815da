#pragma once
// Running applications and the window list (NSRunningApplication and
// CGWindowListCopyWindowInfo).

#include <functional>
#include <memory>
#include <optional>

namespace tovimar {

class RunningApplication {
public:
    virtual ~RunningApplication() = default;
    virtual bool isFinishedLaunching() const = 0;
    // Makes the application active with its windows in front, even while
    // another application is active.
    virtual void activateIgnoringOtherApps() = 0;
    // Shows the application's windows if it was hidden.
    virtual void unhide() = 0;
};

// One entry of the window list.
struct WindowDescription {
    int ownerPID = 0;
    // Missing when the window server does not say.
    std::optional<bool> isOnscreen;
};

class WindowServer {
public:
    virtual ~WindowServer() = default;
    // The running application of `pid`, or null when the process is not an
    // application (or no longer exists).
    virtual std::unique_ptr<RunningApplication> runningApplication(int pid) = 0;
    // Walks every window of every application, on screen or not, except the
    // desktop elements, calling `visit` for each until it returns false.
    // Returns false when no list could be had.
    virtual bool visitWindowList(const std::function<bool(const WindowDescription&)>& visit) = 0;
};

}  // namespace tovimar
