// The microphone check action: the label it leaves, and on a refusal the
// privacy settings opened before the alert explains them.

#include "controller/app_delegate.h"
#include "platform/linux/microphone_authorization_linux.h"
#include "platform/linux/workspace_xdg.h"
#include "platform/workspace.h"
#include "tests/support/controller_rig.h"
#include "tests/support/doubles.h"
#include "tests/support/scripted_authorization.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tovimar {
namespace {

using testing::AuthorizationScript;
using testing::promptAnswering;
using testing::ScriptedAuthorization;
using testing::scriptWithStatus;

constexpr const char* kEnabled = "Microphone Enabled!!";
constexpr const char* kRequired = "Microphone access is required!";
constexpr const char* kDenied = "Microphone access Denied!";
constexpr const char* kLink = "settings://test-privacy";

// What the user sees, in order: "open <link> (label)" and "alert (label)".
using Events = std::vector<std::string>;

struct Case {
    std::string name;
    AuthorizationScript script;
    std::string label;
    bool refused;  // settings opened, then the alert
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

AuthorizationScript withoutMethods() {
    AuthorizationScript s = scriptWithStatus(MicrophoneDenied);
    s.respondsToStatus = false;
    s.respondsToRequest = false;
    return s;
}

class CheckMicrophoneTest : public ::testing::TestWithParam<Case> {
protected:
    // Runs the action once over `authorization` and returns what was seen.
    Events check(MicrophoneAuthorization& authorization) {
        Events events;
        testing::RigOptions options;
        options.window = false;
        options.soundServer = false;
        std::unique_ptr<testing::ControllerRig> rig;
        auto label = [&rig] { return rig->controller().microphoneLabel->stringValue(); };
        options.doubles.microphone = testing::borrowed(authorization);
        auto workspace = std::make_shared<testing::RecordingWorkspace>(kLink);
        workspace->onOpenURL = [&](const std::string& link) {
            events.push_back("open " + link + " (" + label() + ")");
        };
        workspace->onOpenApplication = [&](const std::string&) { events.push_back("application"); };
        options.doubles.workspace = workspace;
        alerts_ = std::make_shared<testing::ScriptedAlerts>();
        alerts_->onShow = [&](const AlertContent&) { events.push_back("alert (" + label() + ")"); };
        options.doubles.alerts = alerts_;
        rig = std::make_unique<testing::ControllerRig>(std::move(options));
        rig->controller().microphoneLabel->setStringValue("(not checked)");

        rig->controller().checkMicrophone(nullptr);
        events.push_back("label " + label());
        return events;
    }

    std::shared_ptr<testing::ScriptedAlerts> alerts_;
};

TEST_P(CheckMicrophoneTest, ShowsTheOutcome) {
    const Case& c = GetParam();
    ScriptedAuthorization authorization(c.script);
    const Events events = check(authorization);

    Events expected;
    if (c.refused) {
        expected = {std::string("open ") + kLink + " (" + kDenied + ")",
                    std::string("alert (") + kDenied + ")"};
    }
    expected.push_back("label " + c.label);
    EXPECT_EQ(events, expected);
    if (c.refused) {
        ASSERT_EQ(alerts_->shown.size(), 1u);
        const AlertContent& alert = alerts_->shown.front();
        EXPECT_EQ(alert.messageText, "Microphone Access Denied");
        EXPECT_EQ(alert.informativeText,
                  "We need access to your microphone in order to record and analyse your voice. "
                  "Please go to the Privacy settings in your System Preferences, select the "
                  "Microphone, and ensure that Tovimar is selected as having access to your "
                  "microphone. Then restart this app.");
        EXPECT_EQ(alert.style, AlertStyle::warning);
        EXPECT_TRUE(alert.buttons.empty());
    }
    const bool prompted = c.script.respondsToStatus && c.script.respondsToRequest &&
                          c.script.status == MicrophoneNotDetermined;
    EXPECT_EQ(authorization.requests(), prompted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, CheckMicrophoneTest,
    ::testing::Values(Case{"Authorized", scriptWithStatus(MicrophoneAuthorized), kEnabled, false},
                      Case{"StatusAboveAuthorized", scriptWithStatus(4), kEnabled, false},
                      // A grant leaves the label as it was before the prompt.
                      Case{"NotDeterminedThenGranted", promptAnswering(true), kRequired, false},
                      Case{"NotDeterminedThenRefused", promptAnswering(false), kDenied, true},
                      Case{"Denied", scriptWithStatus(MicrophoneDenied), kDenied, true},
                      Case{"Restricted", scriptWithStatus(MicrophoneRestricted), kDenied, true},
                      Case{"MethodsMissing", withoutMethods(), kEnabled, false}),
    [](const ::testing::TestParamInfo<Case>& caseInfo) { return caseInfo.param.name; });

TEST_F(CheckMicrophoneTest, LinuxHasNoPermissionToAskFor) {
    LinuxMicrophoneAuthorization authorization;
    EXPECT_EQ(check(authorization), Events{std::string("label ") + kEnabled});
    EXPECT_TRUE(alerts_->shown.empty());
}

// On a refusal the settings are opened with the desktop's opener; one that
// cannot be started is said on standard output, and the label and the alert
// are as ever.
struct OpenerCase {
    std::string name;
    // Makes the opener at `path`, or leaves it missing.
    void (*make)(const std::string& path);
    // The system's description of why it could not be started.
    std::string reason;
};

void PrintTo(const OpenerCase& c, std::ostream* os) { *os << c.name; }

class UnstartableOpenerTest : public ::testing::TestWithParam<OpenerCase> {};

TEST_P(UnstartableOpenerTest, IsReportedAndTheAlertStillExplains) {
    testing::TempDir dir("tovimar-opener");
    const std::string opener = dir / "xdg-open";
    GetParam().make(opener);
    ScriptedAuthorization authorization(scriptWithStatus(MicrophoneDenied));
    testing::RigOptions options;
    options.window = false;
    options.soundServer = false;
    options.doubles.microphone = testing::borrowed(authorization);
    options.doubles.workspace = std::make_shared<XdgWorkspace>(opener);
    auto alerts = std::make_shared<testing::ScriptedAlerts>();
    options.doubles.alerts = alerts;
    testing::ControllerRig rig(std::move(options));

    rig.controller().checkMicrophone(nullptr);

    EXPECT_EQ(rig.controller().microphoneLabel->stringValue(), kDenied);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown.front().messageText, "Microphone Access Denied");
    EXPECT_EQ(rig.standardOutput(), std::string("Error: could not open ") + kPrivacySettingsLink +
                                        ": The file \"" + opener +
                                        "\" could not be launched: " + GetParam().reason + "\n");
    EXPECT_EQ(rig.console(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Openers, UnstartableOpenerTest,
    ::testing::Values(OpenerCase{"Missing", [](const std::string&) {}, "No such file or directory"},
                      OpenerCase{"NotExecutable",
                                 [](const std::string& path) {
                                     testing::writeFileAt(path, "#!/bin/sh\nexit 0\n");
                                 },
                                 "Permission denied"},
                      OpenerCase{"AFolder",
                                 [](const std::string& path) {
                                     std::filesystem::create_directories(path);
                                 },
                                 "Permission denied"}),
    [](const ::testing::TestParamInfo<OpenerCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace tovimar
