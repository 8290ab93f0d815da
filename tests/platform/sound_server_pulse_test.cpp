// The sound server's answer through libpulse, against a private PulseAudio
// daemon in each state the microphone check tells apart.

#include "platform/linux/sound_server_pulse.h"
#include "tests/support/no_more_threads.h"
#include "tests/support/pulse_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace tovimar {
namespace {

using namespace std::chrono_literals;
using testing::PulseDaemon;
using testing::SoundSetup;

// Asks PulseSoundServer for its input status against a daemon in a chosen state and checks the
// answer. A parameterized test compares the status with one table row per daemon setup; the other
// tests pause the daemon to force the deadline, use the callback form of the request, or refuse
// new threads. Where another thread answers, the variables its callback writes are declared before
// the server, so that they outlive it, and they are read after the server is gone.
constexpr auto kTimeout = 2000ms;

// One daemon setup with the status expected from it. The input and the count are separate on
// purpose: with OutputOnly there is a default input, yet inputCount is 0, because that input is a
// monitor.
struct Case {
    const char* name;
    SoundSetup setup;
    SoundServerAnswer answer;
    // The default input's description; none: no default input.
    std::optional<std::string> input;
    // Compared only when input is set, so the value in rows without an input has no effect.
    bool muted;
    int inputCount;
    // Whether the default input is the monitor of an output.
    bool monitor = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SoundServerStatusTest : public ::testing::TestWithParam<Case> {};

TEST_P(SoundServerStatusTest, TellsTheDefaultInput) {
    const Case& c = GetParam();
    PulseDaemon daemon(c.setup);
    // Checked first, for the NoServer row too: a fixture that failed to start could otherwise pass
    // for a missing server.
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    PulseSoundServer server;

    const SoundInputStatus status = server.inputStatus(kTimeout);
    EXPECT_EQ(status.answer, c.answer) << status.problem;
    EXPECT_EQ(status.inputCount, c.inputCount);
    EXPECT_EQ(status.hasInput(), c.input.has_value());
    // An assertion that stops the test, because the checks on the input below dereference the
    // optional.
    ASSERT_EQ(status.defaultInput.has_value(), c.input.has_value());
    if (status.answer == SoundServerAnswer::answered) {
        EXPECT_TRUE(status.problem.empty()) << status.problem;
        // rfind with position 0 can match only at the start, so this is a prefix test that leaves
        // the version open.
        EXPECT_EQ(status.serverName.rfind("pulseaudio ", 0), 0u) << status.serverName;
    } else {
        EXPECT_FALSE(status.problem.empty());
    }
    if (c.input) {
        EXPECT_EQ(status.defaultInput->description, *c.input);
        EXPECT_FALSE(status.defaultInput->name.empty());
        EXPECT_EQ(status.defaultInput->muted, c.muted);
        EXPECT_EQ(status.defaultInput->monitor, c.monitor);
        // Holds for the muted row as well: muting is reported apart from the volume and does not
        // turn it into 0.
        EXPECT_EQ(status.defaultInput->volumePercent, 100);
    }
}

INSTANTIATE_TEST_SUITE_P(
    DaemonStates, SoundServerStatusTest,
    ::testing::Values(Case{"Microphone", SoundSetup::microphone, SoundServerAnswer::answered,
                           testing::kTestMicrophone, false, 1},
                      Case{"MutedMicrophone", SoundSetup::mutedMicrophone,
                           SoundServerAnswer::answered, testing::kTestMicrophone, true, 1},
                      Case{"SineSource", SoundSetup::sineSource, SoundServerAnswer::answered,
                           testing::kSineSource, false, 1},
                      Case{"SilentInput", SoundSetup::silentInput, SoundServerAnswer::answered,
                           testing::kSilentInput, false, 1},
                      // The monitor of the output is the server's default source: the
                      // default input, a monitor and no microphone (not counted).
                      Case{"OutputOnly", SoundSetup::outputOnly, SoundServerAnswer::answered,
                           testing::kSpeakerMonitor, false, 0, true},
                      Case{"SpeakerMonitor", SoundSetup::speakerMonitor,
                           SoundServerAnswer::answered, testing::kSpeakerMonitor, false, 0, true},
                      Case{"NothingAtAll", SoundSetup::nothing, SoundServerAnswer::answered,
                           std::nullopt, false, 0},
                      Case{"NoServer", SoundSetup::noServer, SoundServerAnswer::noServer,
                           std::nullopt, false, 0}),
    [](const ::testing::TestParamInfo<Case>& caseInfo) { return caseInfo.param.name; });

TEST(SoundServerTest, AServerThatDoesNotAnswerIsReportedAtTheDeadline) {
    PulseDaemon daemon(SoundSetup::microphone);
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    // Paused only after it has started, so the server exists but stays silent: noAnswer is
    // expected here, not noServer.
    daemon.pause();
    PulseSoundServer server;
    const SoundInputStatus status = server.inputStatus(300ms);
    daemon.resume();
    EXPECT_EQ(status.answer, SoundServerAnswer::noAnswer);
    // The text gives the timeout in seconds: the 300ms passed above become 0.3 s.
    EXPECT_EQ(status.problem, "the sound server did not answer within 0.3 s");
    EXPECT_FALSE(status.hasInput());
    // Once it goes on, it answers again.
    EXPECT_EQ(server.inputStatus(kTimeout).answer, SoundServerAnswer::answered);
}

TEST(SoundServerTest, ARequestAnswersOnceOnAThreadOfItsOwn) {
    PulseDaemon daemon(SoundSetup::microphone);
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<SoundInputStatus> answer;
    std::thread::id answeringThread;
    std::atomic<int> calls{0};
    {
        PulseSoundServer server;
        server.requestInputStatus(kTimeout, [&](SoundInputStatus status) {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            answeringThread = std::this_thread::get_id();
            answer = std::move(status);
            answered.notify_all();
        });
        // The callback may already have run by now. The predicate is tested before waiting, so a
        // notification sent earlier is not missed. On leaving the block the lock is released
        // before the server is destroyed, so a late callback can still take the mutex.
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(answered.wait_for(lock, 30s, [&] { return answer.has_value(); }));
    }
    // The server has waited for its thread: nothing is called any more.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_NE(answeringThread, std::this_thread::get_id());
    ASSERT_TRUE(answer->hasInput()) << answer->problem;
    EXPECT_EQ(answer->defaultInput->description, testing::kTestMicrophone);
}

TEST(SoundServerTest, RequestsStillOpenWhenTheServiceEndsAreAnswered) {
    PulseDaemon daemon(SoundSetup::nothing);
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    daemon.pause();
    std::atomic<int> calls{0};
    {
        PulseSoundServer server;
        // The block ends right after the third request, so the server's destructor has to see all
        // three answered before it returns.
        for (int i = 0; i < 3; ++i)
            server.requestInputStatus(200ms, [&](SoundInputStatus status) {
                EXPECT_EQ(status.answer, SoundServerAnswer::noAnswer);
                ++calls;
            });
    }
    // Resumed only once the server is gone, so that no request can get a real answer instead of
    // noAnswer.
    daemon.resume();
    EXPECT_EQ(calls.load(), 3);
}

// With no thread to ask on, the request is answered at once on the caller's
// thread, with no server asked and the reason given.
TEST(SoundServerWithoutThreads, TheAnswerSaysWhyAtOnce) {
    const std::thread::id caller = std::this_thread::get_id();
    PulseSoundServer server;
    std::optional<SoundInputStatus> answer;
    std::thread::id answeredOn;
    {
        testing::NoMoreThreads noThreads;
        if (!noThreads.holds()) GTEST_SKIP() << "threads cannot be refused here";
        server.requestInputStatus(kTimeout, [&](SoundInputStatus status) {
            answeredOn = std::this_thread::get_id();
            answer = std::move(status);
        });
    }
    // Needs no wait or mutex: the callback has to have run before requestInputStatus returned.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answeredOn, caller);
    EXPECT_EQ(answer->answer, SoundServerAnswer::noServer);
    EXPECT_FALSE(answer->hasInput());
    EXPECT_EQ(answer->problem,
              std::string("no thread to ask the sound server on: ") + std::strerror(EAGAIN));
}

}  // namespace
}  // namespace tovimar
