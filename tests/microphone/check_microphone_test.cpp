// The microphone check action: the label it leaves, and on a refusal the
// privacy settings opened before the alert explains them.

#include "app/app_delegate.h"
#include "platform/alerts_qt.h"
#include "platform/controls_qt.h"
#include "platform/diagnostic_output.h"
#include "platform/microphone_authorization_linux.h"
#include "platform/workspace.h"
#include "tests/microphone/scripted_authorization.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QLabel>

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

// Each test builds an authorization, passes it to check(), and compares the ordered list of text
// events that comes back with the list it expects. The workspace and alert doubles append to one
// shared list and stamp each entry with the label's text at that moment, so the list proves both
// the order of the steps and when the label changed. The label's final text is always the last
// entry.
constexpr const char* kEnabled = "Microphone Enabled!!";
constexpr const char* kRequired = "Microphone access is required!";
constexpr const char* kDenied = "Microphone access Denied!";
constexpr const char* kLink = "settings://test-privacy";

// What the user sees, in order: "open <link> (label)" and "alert (label)".
using Events = std::vector<std::string>;

// Holds references, so the event list and the label must outlive it. Nothing is really opened.
class RecordingWorkspace final : public Workspace {
public:
    RecordingWorkspace(Events& events, const QLabel& label) : events_(events), label_(label) {}
    std::string privacySettingsLink() const override { return kLink; }
    bool openURL(const std::string& link) override {
        events_.push_back("open " + link + " (" + label_.text().toStdString() + ")");
        return true;
    }
    // No expected list contains this entry, so starting an application fails the comparison.
    bool openApplication(const std::string&) override {
        events_.push_back("application");
        return true;
    }

private:
    Events& events_;
    const QLabel& label_;
};

// The Qt alerts with a queued answer, noting when each alert comes up.
class NotingAlerts final : public Alerts {
public:
    NotingAlerts(Events& events, const QLabel& label) : events_(events), label_(label) {}
    long runModal(const AlertContent& alert) override {
        // Noted before the alert runs, so the entry shows the label as it was when the alert came
        // up.
        events_.push_back("alert (" + label_.text().toStdString() + ")");
        // The answer has to be queued before runModal, which is then passed on to the Qt alerts so
        // that shownAlerts() can be inspected afterwards.
        QtAlerts::setNextAnswer(kAlertFirstButtonReturn);
        return alerts_.runModal(alert);
    }

private:
    Events& events_;
    const QLabel& label_;
    QtAlerts alerts_;
};

class NoOutput final : public DiagnosticOutput {
public:
    void writeLine(std::string_view) override {}
};

struct Case {
    std::string name;
    AuthorizationScript script;
    std::string label;
    // True expects "open" and "alert" entries ahead of the final label; false expects the label
    // entry alone.
    bool refused;  // settings opened, then the alert
};

// GoogleTest finds this by its name and prints the case's name in failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

AuthorizationScript withoutMethods() {
    // The denied status is a trap: a controller that read it although respondsToStatus is false
    // would not show the enabled label that MethodsMissing expects.
    AuthorizationScript s = scriptWithStatus(MicrophoneDenied);
    s.respondsToStatus = false;
    s.respondsToRequest = false;
    return s;
}

// Also serves the TEST_F below, which has no parameter, so nothing in the fixture may call
// GetParam().
class CheckMicrophoneTest : public ::testing::TestWithParam<Case> {
protected:
    // The seam's state is static and shared by all tests; a leftover alert would upset the count
    // of shown alerts.
    void SetUp() override { QtAlerts::resetSeam(); }
    void TearDown() override { QtAlerts::resetSeam(); }

    // Runs the action once over `authorization` and returns what was seen.
    Events check(MicrophoneAuthorization& authorization) {
        Events events;
        // A text that no case expects, so an action that leaves the label alone is noticed.
        QLabel label("(not checked)");
        RecordingWorkspace workspace(events, label);
        NotingAlerts alerts(events, label);
        NoOutput output;
        QtTextField labelAdapter(&label);

        Outlets outlets;
        outlets.microphoneLabel = &labelAdapter;
        Services services;
        services.microphone = &authorization;
        services.workspace = &workspace;
        services.alerts = &alerts;
        services.standardOutput = &output;
        // Declared last and so destroyed first, while the label, doubles and adapter it was given
        // pointers to still exist.
        AppDelegate controller(*Bundle::atPath(bundleDir_.path()), std::move(outlets), services);

        controller.checkMicrophone(nullptr);
        events.push_back("label " + label.text().toStdString());
        return events;
    }

    testing::TempDir bundleDir_{"tovimar-microphone-bundle"};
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
        // Must be an ASSERT: it ends the test before front() is called on an empty list.
        ASSERT_EQ(QtAlerts::shownAlerts().size(), 1u);
        const AlertContent& alert = QtAlerts::shownAlerts().front();
        EXPECT_EQ(alert.messageText, "Microphone Access Denied");
        EXPECT_EQ(alert.informativeText,
                  "We need access to your microphone in order to record and analyse your voice. "
                  "Please go to the Privacy settings in your System Preferences, select the "
                  "Microphone, and ensure that Tovimar is selected as having access to your "
                  "microphone. Then restart this app.");
        EXPECT_EQ(alert.style, AlertStyle::warning);
        EXPECT_TRUE(alert.buttons.empty());
    }
    // A request is due only when both methods exist and the status is undetermined. Denied gives
    // 0, and so does MethodsMissing, where both flags are false.
    const bool prompted = c.script.respondsToStatus && c.script.respondsToRequest &&
                          c.script.status == MicrophoneNotDetermined;
    EXPECT_EQ(authorization.requests(), prompted ? 1 : 0);
}

// The lambda turns each case's name into the test's suffix, so names must be unique and hold only
// letters, digits or underscores.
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
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST_F(CheckMicrophoneTest, LinuxHasNoPermissionToAskFor) {
    LinuxMicrophoneAuthorization authorization;
    // A list of exactly one entry: neither the settings nor an alert may appear before the label.
    EXPECT_EQ(check(authorization), Events{std::string("label ") + kEnabled});
    EXPECT_TRUE(QtAlerts::shownAlerts().empty());
}

}  // namespace
}  // namespace tovimar
