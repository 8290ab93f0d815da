#include "controller/test_microphone.h"

#include "platform/microphone_authorization.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace tovimar {

namespace {

// The answer of one request, handed from the completion handler's thread to
// the waiting main thread. Shared by both, so a handler that runs late (or
// twice) still writes into a live cell; only its first answer counts.
class AccessAnswer {
public:
    void store(bool granted) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (granted_) return;
            granted_ = granted;
        }
        stored_.notify_all();
    }

    // Waits up to `timeout` for the answer; empty when it has not come yet.
    std::optional<bool> waitFor(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        stored_.wait_for(lock, timeout, [this] { return granted_.has_value(); });
        return granted_;
    }

private:
    std::mutex mutex_;
    std::condition_variable stored_;
    std::optional<bool> granted_;
};

// Whether the running system has both class methods. Without them there is no
// per-application permission: nothing to read and nothing to ask.
bool hasAuthorizationMethods(MicrophoneAuthorization* authorization) {
    return authorization && authorization->respondsToAuthorizationStatus() &&
           authorization->respondsToRequestAccess();
}

}  // namespace

TestMicrophone::TestMicrophone(MicrophoneAuthorization* authorization)
    : authorization_(authorization) {}

bool TestMicrophone::isMicrophoneAuthorized() {
    if (!hasAuthorizationMethods(authorization_)) return true;
    return authorization_->authorizationStatus() >= MicrophoneAuthorized;
}

bool TestMicrophone::requestMicrophoneAccess() {
    if (!hasAuthorizationMethods(authorization_) ||
        authorization_->authorizationStatus() != MicrophoneNotDetermined) {
        return isMicrophoneAuthorized();
    }

    auto answer = std::make_shared<AccessAnswer>();
    authorization_->requestAccess([answer](bool granted) { answer->store(granted); });

    // The user may take as long as they like over the prompt, so there is no
    // time limit. The status is no sign of the answer: it can change before
    // the handler has run, and only the handler's answer counts. Each round
    // lasts at most one second and ends early when the answer arrives.
    while (true) {
        if (const std::optional<bool> granted = answer->waitFor(std::chrono::seconds(1))) {
            return *granted;
        }
    }
}

}  // namespace tovimar
