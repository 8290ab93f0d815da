// TestMicrophone over a scripted authorization source whose answers come from
// another thread. Also built with ThreadSanitizer, which checks the hand-over
// of the answer from the handler's thread to the waiting one.

#include "controller/test_microphone.h"
#include "platform/linux/microphone_authorization_linux.h"
#include "tests/support/scripted_authorization.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

namespace tovimar {
namespace {

using namespace std::chrono_literals;
using testing::AuthorizationScript;
using testing::promptAnswering;
using testing::ScriptedAuthorization;
using testing::scriptWithStatus;

// Runs TestMicrophone against a scripted source and compares the check before a request, the
// number of requests the source saw and the returned grant with the row's expectations. The rows
// take their scripts from scriptWithStatus and promptAnswering, or from the helpers below, which
// change single fields of such a script. The parameterized test makes a new source and a new
// TestMicrophone for each row. A separate test puts the Linux source behind the same class.
struct Case {
    std::string name;
    AuthorizationScript script;
    bool authorizedBefore;  // isMicrophoneAuthorized() before any request
    bool requests;          // whether requestMicrophoneAccess asks the user
    bool granted;           // what requestMicrophoneAccess returns
};

// The status stays at MicrophoneNotDetermined, which leads to a request when both methods exist. A
// row that expects access without a request therefore shows that the missing method decided, not
// the status.
AuthorizationScript withoutMethods(bool status, bool request) {
    AuthorizationScript s = scriptWithStatus(MicrophoneNotDetermined);
    s.respondsToStatus = status;
    s.respondsToRequest = request;
    return s;
}

// Both rows pass a statusMeanwhile that contradicts grants, so a wait that polled the status
// during the delay would return the wrong value: with grants true and MicrophoneDenied, false
// instead of true.
AuthorizationScript statusLeads(bool grants, long statusMeanwhile) {
    AuthorizationScript s = promptAnswering(grants);
    s.statusLeadsHandler = true;
    s.statusAfterAnswer = statusMeanwhile;
    s.answerDelay = 1500ms;
    return s;
}

// The handler runs before the request call returns, so a wait that starts afterwards must find the
// answer already there.
AuthorizationScript onCallingThread(bool grants) {
    AuthorizationScript s = promptAnswering(grants);
    s.answersOnCallingThread = true;
    return s;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TestMicrophoneTest : public ::testing::TestWithParam<Case> {};

TEST_P(TestMicrophoneTest, AnswersAndAsksAsTheStatusSays) {
    const Case& c = GetParam();
    ScriptedAuthorization source(c.script);
    TestMicrophone micTest(&source);

    EXPECT_EQ(micTest.isMicrophoneAuthorized(), c.authorizedBefore);
    EXPECT_EQ(micTest.requestMicrophoneAccess(), c.granted);
    // The count covers both calls above, so a prompt raised by the mere check would show here too.
    EXPECT_EQ(source.requests(), c.requests ? 1 : 0);
    if (c.requests) {
        EXPECT_TRUE(source.answered());
    }
    // A system without the methods is never asked anything.
    if (!c.script.respondsToStatus || !c.script.respondsToRequest) {
        EXPECT_EQ(source.statusReads(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, TestMicrophoneTest,
    ::testing::Values(
        Case{"Authorized", scriptWithStatus(MicrophoneAuthorized), true, false, true},
        Case{"StatusAboveAuthorized", scriptWithStatus(7), true, false, true},
        Case{"Denied", scriptWithStatus(MicrophoneDenied), false, false, false},
        Case{"Restricted", scriptWithStatus(MicrophoneRestricted), false, false, false},
        Case{"NotDeterminedThenGranted", promptAnswering(true), false, true, true},
        Case{"NotDeterminedThenRefused", promptAnswering(false), false, true, false},
        Case{"MethodsMissing", withoutMethods(false, false), true, false, true},
        Case{"RequestMethodMissing", withoutMethods(true, false), true, false, true},
        Case{"StatusMethodMissing", withoutMethods(false, true), true, false, true},
        // The status tells the opposite of the answer until the handler has
        // run: only the handler's answer counts.
        Case{"StatusLeadsGrantingHandler", statusLeads(true, MicrophoneDenied), false, true, true},
        Case{"StatusLeadsRefusingHandler", statusLeads(false, MicrophoneAuthorized), false, true,
             false},
        Case{"HandlerOnCallingThreadGrants", onCallingThread(true), false, true, true},
        Case{"HandlerOnCallingThreadRefuses", onCallingThread(false), false, true, false}),
    [](const ::testing::TestParamInfo<Case>& caseInfo) { return caseInfo.param.name; });

// Both method queries are false, so access is granted by the same path as in the MethodsMissing
// row.
TEST(LinuxMicrophoneAuthorizationTest, CountsAsASystemWithoutPermissions) {
    LinuxMicrophoneAuthorization authorization;
    TestMicrophone micTest(&authorization);
    EXPECT_FALSE(authorization.respondsToAuthorizationStatus());
    EXPECT_FALSE(authorization.respondsToRequestAccess());
    EXPECT_EQ(authorization.authorizationStatus(), MicrophoneAuthorized);
    EXPECT_TRUE(micTest.isMicrophoneAuthorized());
    EXPECT_TRUE(micTest.requestMicrophoneAccess());
}

}  // namespace
}  // namespace tovimar
