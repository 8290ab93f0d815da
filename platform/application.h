#pragma once
// The running application (NSApplication sharedApplication).

namespace tovimar {

class Application {
public:
    virtual ~Application() = default;
    virtual bool isActive() const = 0;
    // Brings the launcher to the front, ignoring other applications.
    virtual void activateIgnoringOtherApps() = 0;
    // Asks the application to quit through its normal path; the main loop
    // ends with `exitStatus` once the current work item has returned.
    virtual void terminate(int exitStatus = 0) = 0;
};

}  // namespace tovimar
