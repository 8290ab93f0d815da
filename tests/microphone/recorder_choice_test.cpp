// Which recorder the microphone check runs: the one built like the program in
// the prefix, read from the program's PE header. Each case is a whole check
// from the controller's action, with a private PulseAudio daemon, a bundle of
// its own holding the built recorders (and no Wine, so the check ends right
// after its choice) and a prefix on disk holding the program's file.

#include "controller/app_delegate.h"
#include "microphone/microphone_verdict.h"
#include "tests/support/controller_rig.h"
#include "tests/support/pulse_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace tovimar::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kIdentifier = "com.tovimar.recorderchoice";

std::string builtResource(const std::string& name) {
    return std::string(builtBundlePath()) + "/Contents/Resources/" + name;
}

// What the program's file in drive_c holds.
enum class Program { none, recorder32, recorder64, text };

struct Case {
    const char* name;
    std::string wineProgramPath;
    // The program's file, relative to drive_c.
    std::string file;
    Program program;
    bool bundleHas32BitRecorder;
    // The recorder chosen (none: the check ends before), and the reason the
    // diagnostic line gives, "%p" standing for the program's path on disk.
    std::optional<std::string> recorder;
    std::string reason;
    // How the check's console line begins.
    std::string summary;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RecorderChoiceTest : public ::testing::TestWithParam<Case> {};

TEST_P(RecorderChoiceTest, TheRecorderIsBuiltLikeTheProgram) {
    const Case& c = GetParam();
    PulseDaemon daemon(SoundSetup::microphone);
    ASSERT_TRUE(daemon.ok()) << daemon.error();
    TempDir data("tovimar-choice-data");
    ScopedEnv dataHome("XDG_DATA_HOME", data.path());
    const std::string driveC = data / kIdentifier + "/drive_c";
    writeFileAt(data / kIdentifier + "/system.reg", "WINE REGISTRY Version 2\n");
    const std::string programPath = driveC + "/" + c.file;
    switch (c.program) {
        case Program::none:
            fs::create_directories(driveC);
            break;
        case Program::recorder32:
        case Program::recorder64:
            fs::create_directories(fs::path(programPath).parent_path());
            fs::copy_file(builtResource(c.program == Program::recorder32 ? "tovimar-recorder-32.exe"
                                                                         : "tovimar-recorder.exe"),
                          programPath);
            break;
        case Program::text:
            writeFileAt(programPath, "not a program\n");
            break;
    }

    RigOptions options;
    options.window = false;
    options.info = BundleContents{.identifier = kIdentifier, .wineProgramPath = c.wineProgramPath};
    ControllerRig rig(std::move(options));
    fs::copy_file(builtResource("tovimar-recorder.exe"),
                  rig.resourcePath() + "/tovimar-recorder.exe");
    if (c.bundleHas32BitRecorder)
        fs::copy_file(builtResource("tovimar-recorder-32.exe"),
                      rig.resourcePath() + "/tovimar-recorder-32.exe");

    rig.controller().checkMicrophone(nullptr);
    ASSERT_TRUE(rig.turnUntil([&] { return !rig.controller().microphoneCheck; }, 60s))
        << rig.console();

    std::string reason = c.reason;
    if (const std::size_t at = reason.find("%p"); at != std::string::npos)
        reason.replace(at, 2, programPath);
    const std::string chosen = "microphone recorder = ";
    if (c.recorder) {
        EXPECT_EQ(occurrences(rig.standardOutput(), chosen), 1) << rig.standardOutput();
        EXPECT_NE(rig.standardOutput().find(chosen + rig.resourcePath() + "/" + *c.recorder + " (" +
                                            reason + ")\n"),
                  std::string::npos)
            << rig.standardOutput();
    } else {
        EXPECT_EQ(rig.standardOutput().find(chosen), std::string::npos) << rig.standardOutput();
    }
    EXPECT_NE(rig.console().find(c.summary), std::string::npos) << rig.console();
    EXPECT_EQ(rig.controller().microphoneLabel->stringValue(), kMicrophoneNotTested);
}

const std::string kNoWine =
    "Microphone not tested: Test Microphone, Wine is missing from the application\n";

INSTANTIATE_TEST_SUITE_P(
    Programs, RecorderChoiceTest,
    ::testing::Values(
        Case{"Program32Bit", "C:\\tovimar\\Tovimar.exe", "tovimar/Tovimar.exe", Program::recorder32,
             true, "tovimar-recorder-32.exe", "the program %p is 32-bit", kNoWine},
        Case{"Program64Bit", "C:\\tovimar\\Tovimar.exe", "tovimar/Tovimar.exe", Program::recorder64,
             true, "tovimar-recorder.exe", "the program %p is 64-bit", kNoWine},
        // Windows names ignore letter case; so does the look for the program.
        Case{"OtherLetterCase", "c:\\TOVIMAR\\Bin\\tovimar.EXE", "Tovimar/bin/Tovimar.exe",
             Program::recorder32, true, "tovimar-recorder-32.exe", "the program %p is 32-bit",
             kNoWine},
        Case{"ProgramAtTheRootOfDriveC", "C:\\Tovimar.exe", "Tovimar.exe", Program::recorder32,
             true, "tovimar-recorder-32.exe", "the program %p is 32-bit", kNoWine},
        // Without a readable program the 64-bit recorder records.
        Case{"ProgramMissing", "C:\\tovimar\\Tovimar.exe", "tovimar/Tovimar.exe", Program::none,
             true, "tovimar-recorder.exe", "the program %p is not in the prefix", kNoWine},
        Case{"NotAProgram", "C:\\tovimar\\Tovimar.exe", "tovimar/Tovimar.exe", Program::text, true,
             "tovimar-recorder.exe",
             "the program %p cannot be read as a Windows program (no MZ header)", kNoWine},
        Case{"BundleWithout32BitRecorder", "C:\\tovimar\\Tovimar.exe", "tovimar/Tovimar.exe",
             Program::recorder32, false, std::nullopt, "",
             "Microphone not tested: Test Microphone, the recorder (tovimar-recorder-32.exe) is "
             "missing from the application\n  Install Tovimar again, then check again.\n"}),
    [](const ::testing::TestParamInfo<Case>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace tovimar::testing
