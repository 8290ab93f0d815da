// The microphone check action of the controller: the permission check and,
// with access, the device check that follows (microphone/device_check.h).

#include "controller/app_delegate.h"
#include "controller/test_microphone.h"
#include "microphone/microphone_verdict.h"
#include "platform/alerts.h"
#include "platform/diagnostic_output.h"
#include "platform/workspace.h"

#include <string>

namespace tovimar {

namespace {

constexpr const char* kMicrophoneRequired = "Microphone access is required!";
constexpr const char* kMicrophoneDenied = "Microphone access Denied!";

constexpr const char* kDeniedMessage = "Microphone Access Denied";
constexpr const char* kDeniedInformative =
    "We need access to your microphone in order to record and analyse your voice. Please go to "
    "the Privacy settings in your System Preferences, select the Microphone, and ensure that "
    "Tovimar is selected as having access to your microphone. Then restart this app.";

}  // namespace

void AppDelegate::checkMicrophone(Sender /*sender*/) {
    auto setLabel = [this](const char* text) {
        if (microphoneLabel) microphoneLabel->setStringValue(text);
    };

    // With access, the device check follows (microphone/device_check.h):
    // its label says it is checking until its verdict. Without a sound
    // server to ask, access is the whole check.
    TestMicrophone* test = micTest.get();
    if (!test || test->isMicrophoneAuthorized()) {
        if (!checkMicrophoneDevice()) setLabel(kMicrophoneEnabled);
        return;
    }
    setLabel(kMicrophoneRequired);
    // Blocks the main thread until the user has answered the system prompt.
    // A grant leaves the label to the device check, when one runs.
    if (test->requestMicrophoneAccess()) {
        checkMicrophoneDevice();
        return;
    }

    setLabel(kMicrophoneDenied);
    // The settings open first, so they are on screen while the alert explains
    // what to do there. An opener that cannot be started is only written to
    // standard output: the label and the alert say the same without it.
    Workspace& workspace = *services().workspace;
    const std::string link = workspace.privacySettingsLink();
    if (const Result<void> opened = workspace.openURL(link); !opened)
        services().standardOutput->writeLine("Error: could not open " + link + ": " +
                                             opened.error());
    AlertContent alert;
    alert.messageText = kDeniedMessage;
    alert.informativeText = kDeniedInformative;
    services().alerts->runModal(alert);
}

}  // namespace tovimar
