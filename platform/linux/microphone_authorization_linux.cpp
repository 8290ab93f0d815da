/*
 * Grants each request synchronously; an empty completion is skipped, since calling it would throw.
 */
#include "platform/linux/microphone_authorization_linux.h"

namespace tovimar {

void LinuxMicrophoneAuthorization::requestAccess(std::function<void(bool granted)> completion) {
    if (completion) completion(true);
}

}  // namespace tovimar
