// The microphone check from end to end: the controller's action with a
// private PulseAudio daemon per test, the bundle's recorder under the bundled
// Wine on a private X server, in one prefix that the test program makes once.
//
// The main queue runs on virtual time: the readers' items run as they come,
// and the recorder's time limit comes only when a test moves time on.

#include "microphone/device_check.h"
#include "platform/linux/sound_server_pulse.h"
#include "platform/qt/controls_qt.h"
#include "tests/support/child_run.h"
#include "tests/support/controller_rig.h"
#include "tests/support/pulse_fixture.h"
#include "tests/support/qt_doubles.h"
#include "tests/support/wine_fixture.h"
#include "tests/support/wine_prefix.h"
#include "tests/support/xvfb_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <regex>

extern char** environ;

namespace tovimar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The prefix every recording runs in, made once for the whole test program.
struct SharedPrefix {
    TempDir* data = nullptr;
    std::string prefix;
    PrefixBuild build;
};
SharedPrefix shared;

std::string bundleIdentifierOf(const std::string& bundlePath) {
    const std::optional<Bundle> bundle = Bundle::atPath(bundlePath);
    return bundle ? bundle->bundleIdentifier() : "";
}

class SharedPrefixEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        shared.data = new TempDir("tovimar-mic-data");
        shared.prefix = *shared.data / bundleIdentifierOf(builtBundlePath());
        shared.build = buildWinePrefix(builtBundlePath(), shared.prefix, *shared.data / "home");
        std::cout << "[ timing ] prefix built in " << shared.build.seconds << " s\n";
    }
    void TearDown() override {
        stopWine(builtBundlePath(), shared.prefix);
        delete shared.data;
        shared.data = nullptr;
    }
};
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new SharedPrefixEnvironment);

// Everything one check needs, made in this order and ended in the reverse:
// the X server, the sound server, the controller, and last Wine's processes.
class CheckRig {
public:
    explicit CheckRig(SoundSetup setup, Environment wine = {},
                      std::string bundlePath = builtBundlePath(),
                      std::string dataHome = shared.data->path())
        : display_("DISPLAY", xvfb_.display()),
          daemon_(setup),
          dataHome_("XDG_DATA_HOME", dataHome),
          processInfo_(wineEnvironment(std::move(wine))),
          harness_(options(std::move(bundlePath))),
          cleanup_(builtBundlePath(), shared.prefix) {}

    std::string problem() const {
        if (!xvfb_.ok()) return "Xvfb: " + xvfb_.error();
        if (!daemon_.ok()) return "pulseaudio: " + daemon_.error();
        return {};
    }

    AppDelegate& controller() { return harness_.controller(); }
    ControllerRig& harness() { return harness_; }
    void check() { controller().checkMicrophone(nullptr); }
    bool waitUntilEnded(std::chrono::milliseconds timeout = 120s) {
        return harness_.turnUntil([&] { return !controller().microphoneCheck; }, timeout);
    }
    std::string label() { return controller().microphoneLabel->stringValue(); }
    std::string console() { return harness_.console(); }
    std::string standardOutput() const { return harness_.standardOutput(); }
    const NotingLevelIndicator& meter() const { return meter_; }
    PulseDaemon& daemon() { return daemon_; }

private:
    // The test's own environment (the daemon's PULSE_* variables included),
    // with a home of its own, and whatever the case adds.
    Environment wineEnvironment(Environment extra) const {
        Environment environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const std::size_t equals = text.find('=');
            if (equals != std::string::npos)
                environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
        environment["HOME"] = home_.path();
        environment["WINEDEBUG"] = "-all";
        for (auto& [name, value] : extra) environment[name] = value;
        return environment;
    }

    RigOptions options(std::string bundlePath) {
        RigOptions options = RigOptions::withoutWindow(std::move(bundlePath));
        options.doubles.processInfo = borrowed(processInfo_);
        options.doubles.soundServer = borrowed(soundServer_);
        options.microphoneLevel = &meter_;
        return options;
    }

    Xvfb xvfb_;
    ScopedEnv display_;
    PulseDaemon daemon_;
    ScopedEnv dataHome_;
    TempDir home_{"tovimar-mic-home"};
    ScriptedProcessInfo processInfo_;
    NotingLevelIndicator meter_;
    PulseSoundServer soundServer_;
    ControllerRig harness_;
    WineCleanup cleanup_;
};

// The peak and RMS levels of the check's console line.
std::optional<std::pair<double, double>> levelsIn(const std::string& console) {
    static const std::regex levels("peak (-?[0-9.]+) dBFS, RMS (-?[0-9.]+) dBFS");
    std::smatch match;
    if (!std::regex_search(console, match, levels)) return std::nullopt;
    return std::make_pair(std::stod(match[1]), std::stod(match[2]));
}

bool recorderRuns(const std::string& prefix) {
    for (pid_t pid : wineProcessesOf(builtBundlePath(), prefix)) {
        if (readFile("/proc/" + std::to_string(pid) + "/cmdline").find("tovimar-recorder.exe") !=
            std::string::npos)
            return true;
    }
    return false;
}

class MicrophoneCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shared.build.ok) << "no prefix to record in:\n" << shared.build.output;
    }
};

struct Case {
    const char* name;
    SoundSetup setup;
    Environment wine;
    std::string label;
    // How the check's console line begins, and what the advice says.
    std::string summary;
    std::string advice;
    // Whether Wine recorded (there was an input to record from).
    bool records;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MicrophoneCheckCaseTest : public MicrophoneCheckTest,
                                public ::testing::WithParamInterface<Case> {};

TEST_P(MicrophoneCheckCaseTest, TellsWhatTheProgramHears) {
    const Case& c = GetParam();
    CheckRig rig(c.setup, c.wine);
    ASSERT_EQ(rig.problem(), "");

    rig.check();
    // The check goes on in the background; the action has returned.
    EXPECT_NE(rig.controller().microphoneCheck, nullptr);
    EXPECT_TRUE(rig.meter().shown);
    ASSERT_TRUE(rig.waitUntilEnded()) << rig.console() << rig.standardOutput();

    const std::string console = rig.console();
    EXPECT_EQ(rig.label(), c.label) << console;
    EXPECT_EQ(occurrences(console, c.summary), 1) << console;
    // The console holds the check's own lines only: its one line, and on a
    // problem what to do; nothing of the Wine search.
    EXPECT_TRUE(console.starts_with(c.summary)) << "not the check's own line:\n" << console;
    EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), c.advice.empty() ? 1 : 2)
        << console;
    EXPECT_EQ(console.find("wine exists"), std::string::npos) << console;
    if (c.advice.empty()) {
        EXPECT_TRUE(console.ends_with("\n")) << console;
        EXPECT_EQ(console.find("  "), std::string::npos) << "advice for a good check:\n" << console;
    } else {
        EXPECT_NE(console.find(c.advice), std::string::npos) << console;
    }
    EXPECT_TRUE(rig.meter().isHidden());
    EXPECT_EQ(rig.standardOutput().find("REC: ") != std::string::npos, c.records)
        << rig.standardOutput();
    if (!c.records) {
        EXPECT_TRUE(wineProcessesOf(builtBundlePath(), shared.prefix).empty());
    }
}

const std::string kWineDrivers = "winepulse.drv,winealsa.drv=d";

INSTANTIATE_TEST_SUITE_P(
    SoundServerStates, MicrophoneCheckCaseTest,
    ::testing::Values(Case{"Microphone",
                           SoundSetup::microphone,
                           {},
                           kMicrophoneEnabled,
                           "Microphone check: Test Microphone (Wine: PulseAudio Input), peak ",
                           "",
                           true},
                      Case{"SilentInput",
                           SoundSetup::silentInput,
                           {},
                           kMicrophoneSilent,
                           "Microphone is silent: Silent Input, peak -inf dBFS, RMS -inf dBFS\n",
                           "heard nothing above -60.0 dBFS",
                           true},
                      Case{"MutedMicrophone",
                           SoundSetup::mutedMicrophone,
                           {},
                           kMicrophoneMuted,
                           "Microphone is muted: Test Microphone, peak -inf dBFS, RMS -inf dBFS\n",
                           "  Unmute Test Microphone in the sound settings, then check again.\n",
                           true},
                      Case{"NoInput",
                           SoundSetup::nothing,
                           {},
                           kNoMicrophone,
                           "No microphone found: the sound server (pulseaudio ",
                           "  Connect a microphone or a headset",
                           false},
                      // The default input is the monitor of an output: what it
                      // plays is recorded and shown, but it is no microphone.
                      Case{"SpeakerMonitor",
                           SoundSetup::speakerMonitor,
                           {},
                           kNoMicrophone,
                           "No microphone found: Monitor of Test Speaker (monitor of an output), "
                           "peak ",
                           "The default input, Monitor of Test Speaker, is what an output plays, "
                           "not a microphone: speaking cannot reach it. Choose your microphone "
                           "as the default input",
                           true},
                      // Only an output, which plays nothing: its monitor is the
                      // default input, and silent.
                      Case{"OutputOnly",
                           SoundSetup::outputOnly,
                           {},
                           kNoMicrophone,
                           "No microphone found: Monitor of Test Speaker (monitor of an output), "
                           "peak -inf dBFS, RMS -inf dBFS\n",
                           "The default input, Monitor of Test Speaker, is what an output plays, "
                           "not a microphone: speaking cannot reach it.",
                           true},
                      Case{"NoServer",
                           SoundSetup::noServer,
                           {},
                           kNoMicrophone,
                           "No microphone found: no sound server (",
                           "Tovimar asks the sound server (PulseAudio or PipeWire)",
                           false},
                      // Wine without its sound drivers cannot open any input.
                      Case{"WineWithoutSoundDrivers",
                           SoundSetup::microphone,
                           {{"WINEDLLOVERRIDES", kWineDrivers}},
                           kWineCannotRecord,
                           "Wine cannot open the microphone: Test Microphone, waveInOpen failed (",
                           "  Wine could not record from the default input (error 2). ",
                           true}),
    [](const ::testing::TestParamInfo<Case>& caseInfo) { return caseInfo.param.name; });

TEST_F(MicrophoneCheckTest, TheLevelsAreTheMicrophonesAndTheMeterShowsThem) {
    CheckRig rig(SoundSetup::microphone);
    ASSERT_EQ(rig.problem(), "");
    rig.check();
    ASSERT_TRUE(rig.waitUntilEnded()) << rig.console() << rig.standardOutput();

    const auto levels = levelsIn(rig.console());
    ASSERT_TRUE(levels) << rig.console();
    EXPECT_NEAR(levels->first, kTestMicrophonePeakDb, 1.0) << rig.console();
    EXPECT_NEAR(levels->second, kTestMicrophoneRmsDb, 1.0) << rig.console();
    // The meter moved with the recording, one value per tenth of a second.
    const std::vector<double>& values = rig.meter().values;
    ASSERT_GE(values.size(), 10u);
    EXPECT_EQ(values.front(), MicrophoneCheck::kMeterMinimumDb);
    EXPECT_NEAR(values.back(), kTestMicrophonePeakDb, 1.0);
    EXPECT_TRUE(rig.meter().isHidden());
}

TEST_F(MicrophoneCheckTest, ASoundServerThatDoesNotAnswerIsReported) {
    CheckRig rig(SoundSetup::microphone);
    ASSERT_EQ(rig.problem(), "");
    rig.daemon().pause();
    rig.check();
    const bool ended = rig.waitUntilEnded();
    rig.daemon().resume();
    ASSERT_TRUE(ended) << rig.console();

    EXPECT_EQ(rig.label(), kNoMicrophone);
    EXPECT_EQ(rig.console(),
              "No microphone found: the sound server did not answer within 0.5 s\n"
              "  Restart the sound server, or log out and in again, then check again.\n");
    EXPECT_TRUE(rig.meter().isHidden());
}

TEST_F(MicrophoneCheckTest, APrefixNotMadeYetIsReportedAndNotMade) {
    TempDir dataHome("tovimar-mic-empty");
    const std::string prefix = dataHome / bundleIdentifierOf(builtBundlePath());
    CheckRig rig(SoundSetup::microphone, {}, builtBundlePath(), dataHome.path());
    ASSERT_EQ(rig.problem(), "");
    rig.check();
    ASSERT_TRUE(rig.waitUntilEnded()) << rig.console();

    EXPECT_EQ(rig.label(), kMicrophoneNotTested);
    EXPECT_NE(rig.console().find(
                  "Microphone not tested: Test Microphone, the Wine prefix is not made yet\n"),
              std::string::npos)
        << rig.console();
    EXPECT_NE(rig.console().find("(" + prefix + "), which the first start of Tovimar makes"),
              std::string::npos)
        << rig.console();
    EXPECT_FALSE(fs::exists(prefix));
    EXPECT_EQ(rig.standardOutput().find("REC: "), std::string::npos);
}

// A bundle in `dir` whose recorder never ends: the demo program that shows no
// window (with TOVIMAR_DEMO_MODE=nowindow), with the built bundle's Wine.
std::string bundleWithAHangingRecorder(const TempDir& dir) {
    const std::string bundle = dir / "Hanging.app";
    fs::create_directories(bundle + "/Contents/Resources");
    fs::copy_file(std::string(builtBundlePath()) + "/Contents/Info.plist",
                  bundle + "/Contents/Info.plist");
    fs::create_directory_symlink(
        fs::canonical(std::string(builtBundlePath()) + "/Contents/Frameworks"),
        bundle + "/Contents/Frameworks");
    fs::copy_file(shared.prefix + "/drive_c/tovimar/tovimar-demo.exe",
                  bundle + "/Contents/Resources/tovimar-recorder.exe");
    return bundle;
}

const Environment kHangingRecorder = {{"TOVIMAR_DEMO_MODE", "nowindow"}};

// The label never claims more than is known: from the click, and while the
// recorder records (here: never ends), it says the check is under way; the
// verdict replaces it.
struct CheckingCase {
    const char* name;
    SoundSetup setup;
    // Whether the recorder is started (there is an input).
    bool records;
    std::string verdict;
};

void PrintTo(const CheckingCase& c, std::ostream* os) { *os << c.name; }

class CheckingLabelTest : public MicrophoneCheckTest,
                          public ::testing::WithParamInterface<CheckingCase> {};

TEST_P(CheckingLabelTest, SaysCheckingUntilTheVerdict) {
    const CheckingCase& c = GetParam();
    TempDir dir("tovimar-mic-checking");
    CheckRig rig(c.setup, kHangingRecorder, bundleWithAHangingRecorder(dir));
    ASSERT_EQ(rig.problem(), "");
    rig.controller().microphoneLabel->setStringValue("(not checked)");
    rig.check();
    EXPECT_EQ(rig.label(), kCheckingMicrophone);
    if (c.records) {
        ASSERT_TRUE(rig.harness().turnUntil([&] {
            return rig.standardOutput().find("REC: tovimar-demo: started") != std::string::npos &&
                   recorderRuns(shared.prefix);
        })) << rig.standardOutput();
        EXPECT_EQ(rig.label(), kCheckingMicrophone);
        rig.harness().queue().advanceBy(MicrophoneCheck::kRecorderTimeLimitSeconds);
    }
    ASSERT_TRUE(rig.waitUntilEnded()) << rig.console();
    EXPECT_EQ(rig.label(), c.verdict) << rig.console();
    EXPECT_TRUE(pollUntil([] { return !recorderRuns(shared.prefix); }))
        << "the recorder still runs";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CheckingLabelTest,
    ::testing::Values(
        CheckingCase{"Microphone", SoundSetup::microphone, true, kWineCannotRecord},
        CheckingCase{"MutedMicrophone", SoundSetup::mutedMicrophone, true, kWineCannotRecord},
        // Something plays into the output whose monitor is the default input.
        CheckingCase{"MonitorWhilePlaying", SoundSetup::speakerMonitor, true, kNoMicrophone},
        CheckingCase{"NoInput", SoundSetup::nothing, false, kNoMicrophone}),
    [](const ::testing::TestParamInfo<CheckingCase>& caseInfo) { return caseInfo.param.name; });

TEST_F(MicrophoneCheckTest, ARecorderThatHangsIsStoppedAtTheTimeLimitAndReported) {
    TempDir dir("tovimar-mic-hang");
    const std::string bundle = bundleWithAHangingRecorder(dir);
    CheckRig rig(SoundSetup::microphone, kHangingRecorder, bundle);
    ASSERT_EQ(rig.problem(), "");
    rig.check();
    ASSERT_TRUE(rig.harness().turnUntil([&] {
        return rig.standardOutput().find("REC: tovimar-demo: started") != std::string::npos &&
               recorderRuns(shared.prefix);
    })) << rig.standardOutput();

    // A second check while one runs starts nothing.
    rig.check();
    EXPECT_NE(rig.console().find("The microphone check is still running.\n"), std::string::npos);
    EXPECT_EQ(rig.label(), kCheckingMicrophone);

    rig.harness().queue().advanceBy(MicrophoneCheck::kRecorderTimeLimitSeconds);
    EXPECT_EQ(rig.controller().microphoneCheck, nullptr);
    EXPECT_EQ(rig.label(), kWineCannotRecord);
    EXPECT_EQ(occurrences(rig.console(),
                          "Wine cannot open the microphone: Test Microphone, the "
                          "recording did not end within 30 s\n"),
              1)
        << rig.console();
    EXPECT_NE(rig.console().find("  The recorder was stopped."), std::string::npos);
    EXPECT_TRUE(rig.meter().isHidden());
    EXPECT_TRUE(pollUntil([] { return !recorderRuns(shared.prefix); }))
        << "the recorder still runs";
}

// A bundle without its Wine runtime: the check says so in its own two lines,
// without the search's notes.
TEST_F(MicrophoneCheckTest, AMissingWineIsReportedInTheChecksOwnLines) {
    TempDir dir("tovimar-mic-nowine");
    const std::string bundle = dir / "NoWine.app";
    fs::create_directories(bundle + "/Contents/Resources");
    fs::copy_file(std::string(builtBundlePath()) + "/Contents/Info.plist",
                  bundle + "/Contents/Info.plist");
    fs::copy_file(std::string(builtBundlePath()) + "/Contents/Resources/tovimar-recorder.exe",
                  bundle + "/Contents/Resources/tovimar-recorder.exe");

    CheckRig rig(SoundSetup::microphone, {}, bundle);
    ASSERT_EQ(rig.problem(), "");
    rig.check();
    ASSERT_TRUE(rig.waitUntilEnded()) << rig.console();

    EXPECT_EQ(rig.label(), kMicrophoneNotTested);
    EXPECT_EQ(rig.console(),
              "Microphone not tested: Test Microphone, Wine is missing from the application\n"
              "  Install Tovimar again, then check again.\n");
    EXPECT_EQ(rig.standardOutput().find("REC: "), std::string::npos);
}

// The bundled runtime's 32-bit side: without it Wine cannot start a 32-bit
// program, the recorder of one included.
std::string runtime32BitNtdll() {
    return std::string(builtBundlePath()) +
           "/Contents/Frameworks/Wine.bundle/Contents/Resources/lib/x86_64-linux-gnu/wine/"
           "i386-windows/ntdll.dll";
}

TEST_F(MicrophoneCheckTest, A32BitProgramIsCheckedWithThe32BitRecorder) {
    if (!fs::exists(runtime32BitNtdll()))
        GTEST_SKIP() << "the bundled Wine runtime has no 32-bit side (" << runtime32BitNtdll()
                     << " is missing), so no 32-bit recorder can run under it";

    // A bundle whose program is a 32-bit one, named in other letter case than
    // on disk: the built bundle's Wine and recorders, and as the program the
    // 32-bit recorder itself, in the shared prefix while the case runs.
    TempDir dir("tovimar-mic-32");
    const std::string bundle = dir / "Tovimar.app";
    const std::string resources = bundle + "/Contents/Resources";
    fs::create_directories(resources);
    std::string info = readFile(std::string(builtBundlePath()) + "/Contents/Info.plist");
    const std::string builtProgram = "<string>C:\\tovimar\\tovimar-demo.exe</string>";
    ASSERT_NE(info.find(builtProgram), std::string::npos) << info;
    info.replace(info.find(builtProgram), builtProgram.size(),
                 "<string>C:\\Tovimar32\\Program32.exe</string>");
    writeFile(bundle + "/Contents/Info.plist", info);
    fs::create_directory_symlink(
        fs::canonical(std::string(builtBundlePath()) + "/Contents/Frameworks"),
        bundle + "/Contents/Frameworks");
    for (const char* recorder : {"tovimar-recorder.exe", "tovimar-recorder-32.exe"})
        fs::copy_file(std::string(builtBundlePath()) + "/Contents/Resources/" + recorder,
                      resources + "/" + recorder);
    const std::string programDirectory = shared.prefix + "/drive_c/tovimar32";
    const std::string program = programDirectory + "/program32.exe";
    fs::create_directories(programDirectory);
    fs::copy_file(resources + "/tovimar-recorder-32.exe", program);
    struct RemoveProgram {
        std::string directory;
        ~RemoveProgram() { removeTree(directory); }
    } removeProgram{programDirectory};

    CheckRig rig(SoundSetup::microphone, {}, bundle);
    ASSERT_EQ(rig.problem(), "");
    rig.check();
    ASSERT_TRUE(rig.waitUntilEnded()) << rig.console() << rig.standardOutput();

    EXPECT_NE(rig.standardOutput().find("microphone recorder = " + resources +
                                        "/tovimar-recorder-32.exe (the program " + program +
                                        " is 32-bit)\n"),
              std::string::npos)
        << rig.standardOutput();
    EXPECT_EQ(rig.label(), kMicrophoneEnabled) << rig.console() << rig.standardOutput();
    EXPECT_NE(
        rig.console().find("Microphone check: Test Microphone (Wine: PulseAudio Input), peak "),
        std::string::npos)
        << rig.console();
    const auto levels = levelsIn(rig.console());
    ASSERT_TRUE(levels) << rig.console();
    EXPECT_NEAR(levels->first, kTestMicrophonePeakDb, 1.0) << rig.console();
}

struct RecordingStandIn {
    const char* name;
    const char* program;
};

void PrintTo(const RecordingStandIn& c, std::ostream* os) { *os << c.name; }

class RecordingStandInTest : public MicrophoneCheckTest,
                             public ::testing::WithParamInterface<RecordingStandIn> {};

// A program that records as real ones do, 64-bit and 32-bit, under the
// bundled Wine: through WASAPI (the default capture endpoint in shared mode)
// and through waveIn it hears the test microphone's tone.
TEST_P(RecordingStandInTest, HearsTheTestToneThroughWasapiAndWaveIn) {
    PulseDaemon daemon(SoundSetup::microphone);
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    TempDir home("tovimar-mic-standin");
    WineCleanup cleanup(builtBundlePath(), shared.prefix);
    const ChildResult run =
        runChild({wineRuntimeOf(builtBundlePath()) + "/bin/wine", GetParam().program},
                 childEnvironment(
                     {{"WINEPREFIX", shared.prefix}, {"HOME", home.path()}, {"WINEDEBUG", "-all"}}),
                 120s);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    static const std::regex peaks(
        "stand-in: WASAPI peak (-?[0-9.]+) dBFS; waveIn peak (-?[0-9.]+) dBFS\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.out, match, peaks)) << run.out << run.err;
    EXPECT_NEAR(std::stod(match[1]), kTestMicrophonePeakDb, 1.0) << match[0];
    EXPECT_NEAR(std::stod(match[2]), kTestMicrophonePeakDb, 1.0) << match[0];
    std::cout << "note: " << match[0].str() << std::flush;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RecordingStandInTest,
    ::testing::Values(RecordingStandIn{"SixtyFourBit", TOVIMAR_STANDIN_RECORDING_64},
                      RecordingStandIn{"ThirtyTwoBit", TOVIMAR_STANDIN_RECORDING_32}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace tovimar::testing
