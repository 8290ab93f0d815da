#pragma once
// Microphone authorization on Linux.
//
// Linux keeps no per-application microphone permission: every program of the
// user may open the audio devices its groups allow. So this source answers as
// a system without the AVCaptureDevice class methods: access counts as
// authorized and no request is ever needed.

#include "platform/microphone_authorization.h"

namespace tovimar {

class LinuxMicrophoneAuthorization final : public MicrophoneAuthorization {
public:
    bool respondsToAuthorizationStatus() const override { return false; }
    bool respondsToRequestAccess() const override { return false; }
    long authorizationStatus() override { return MicrophoneAuthorized; }
    // Nothing to ask: calls `completion` at once, on the calling thread, with
    // true.
    void requestAccess(std::function<void(bool granted)> completion) override;
};

}  // namespace tovimar
