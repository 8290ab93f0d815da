#pragma once
// Microphone authorization (the AVCaptureDevice class methods for audio).

#include <functional>

namespace tovimar {

// The platform's authorization status values.
enum MicrophoneStatus : long {
    MicrophoneNotDetermined = 0,
    MicrophoneRestricted = 1,
    MicrophoneDenied = 2,
    MicrophoneAuthorized = 3,
};

class MicrophoneAuthorization {
public:
    virtual ~MicrophoneAuthorization() = default;
    // Whether the running system has the status method.
    virtual bool respondsToAuthorizationStatus() const = 0;
    // Whether the running system has the request method.
    virtual bool respondsToRequestAccess() const = 0;
    virtual long authorizationStatus() = 0;
    // Shows the system prompt when the status is not determined and later
    // calls `completion` once, on a thread of the system's choosing, with
    // whether access was granted.
    virtual void requestAccess(std::function<void(bool granted)> completion) = 0;
};

}  // namespace tovimar
