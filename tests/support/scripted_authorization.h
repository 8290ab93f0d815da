#pragma once
// An authorization source for the microphone tests that plays a scripted
// user: it answers a request on a thread of its own, after a pause, and moves
// the status the way the system does.

#include "platform/microphone_authorization.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tovimar::testing {

struct AuthorizationScript {
    bool respondsToStatus = true;
    bool respondsToRequest = true;
    long status = MicrophoneAuthorized;
    // What the user answers to the prompt.
    bool grants = false;
    // How long the user takes.
    std::chrono::milliseconds answerDelay{300};
    // The status changes when the prompt is answered; with statusLeadsHandler
    // it changes as soon as the request is made, long before the handler
    // stores its answer.
    bool statusLeadsHandler = false;
    // Answers inside requestAccess, on the caller's thread, without a pause.
    bool answersOnCallingThread = false;
    // The status after the answer; by default what the answer says.
    std::optional<long> statusAfterAnswer;
};

// A script whose status is `status` from the start.
inline AuthorizationScript scriptWithStatus(long status) {
    AuthorizationScript s;
    s.status = status;
    return s;
}

// A user not asked yet, who answers the prompt with `grants`.
inline AuthorizationScript promptAnswering(bool grants) {
    AuthorizationScript s = scriptWithStatus(MicrophoneNotDetermined);
    s.grants = grants;
    return s;
}

class ScriptedAuthorization final : public MicrophoneAuthorization {
public:
    explicit ScriptedAuthorization(AuthorizationScript script)
        : script_(script), status_(script.status) {}
    ~ScriptedAuthorization() override {
        if (answerer_.joinable()) answerer_.join();
    }

    bool respondsToAuthorizationStatus() const override { return script_.respondsToStatus; }
    bool respondsToRequestAccess() const override { return script_.respondsToRequest; }
    long authorizationStatus() override {
        ++statusReads_;
        return status_.load();
    }
    void requestAccess(std::function<void(bool granted)> completion) override {
        ++requests_;
        const long after = script_.statusAfterAnswer.value_or(script_.grants ? MicrophoneAuthorized
                                                                             : MicrophoneDenied);
        if (script_.statusLeadsHandler) status_ = after;
        if (script_.answersOnCallingThread) {
            status_ = after;
            answeredAt_ = 1;
            completion(script_.grants);
            return;
        }
        answerer_ = std::thread([this, completion = std::move(completion), after] {
            std::this_thread::sleep_for(script_.answerDelay);
            status_ = after;
            answeredAt_ = std::chrono::steady_clock::now().time_since_epoch().count();
            completion(script_.grants);
        });
    }

    int requests() const { return requests_.load(); }
    int statusReads() const { return statusReads_.load(); }
    bool answered() const { return answeredAt_.load() != 0; }

private:
    const AuthorizationScript script_;
    std::atomic<long> status_;
    std::atomic<int> requests_{0};
    std::atomic<int> statusReads_{0};
    std::atomic<long long> answeredAt_{0};
    std::thread answerer_;
};

}  // namespace tovimar::testing
