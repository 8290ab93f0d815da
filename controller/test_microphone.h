#pragma once
// TestMicrophone: whether the launcher may use the microphone, and asking for it.
//
// Holds no state of its own beyond the authorization source it asks. Main
// thread; requestMicrophoneAccess blocks it until the user has answered.

namespace tovimar {

class MicrophoneAuthorization;

class TestMicrophone {
public:
    explicit TestMicrophone(MicrophoneAuthorization* authorization);

    // Whether the launcher may use the microphone now.
    bool isMicrophoneAuthorized();
    // Asks for access when the user has never been asked, waits for the answer
    // and returns whether access is granted; otherwise the same as
    // isMicrophoneAuthorized().
    bool requestMicrophoneAccess();

private:
    MicrophoneAuthorization* authorization_;
};

}  // namespace tovimar
