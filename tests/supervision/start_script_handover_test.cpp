// What the launcher hands the start script: the program's path as the
// launcher resolves it, the encoding of the variables, and a start through
// the real start script whose Wine is a stand-in that notes what it was
// given.

#include "controller/app_delegate.h"
#include "supervision/start_script_variables.h"
#include "tests/support/controller_rig.h"
#include "tests/support/system_doubles.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace tovimar {
namespace {

namespace fs = std::filesystem;
using testing::ControllerRig;
using testing::RigOptions;
using testing::TempDir;

// --- the program's path ---------------------------------------------------

struct ProgramPathCase {
    const char* name;
    std::vector<std::string> inPrefix;    // files below the prefix's drive_c
    std::vector<std::string> inTemplate;  // files below the template's drive_c
    std::string directory;                // as the bundle configuration has it
    std::string exeName;
    std::string expected;  // below the prefix's drive_c; "" none
};

void PrintTo(const ProgramPathCase& c, std::ostream* os) { *os << c.name; }

class ProgramPathTest : public ::testing::TestWithParam<ProgramPathCase> {};

TEST_P(ProgramPathTest, IsFoundTheWayWindowsFindsIt) {
    const ProgramPathCase& c = GetParam();
    TempDir root("tovimar-program-path");
    const std::string prefix = root / "prefix";
    const std::string prefixTemplate = root / "template";
    fs::create_directories(prefix + "/drive_c");
    fs::create_directories(prefixTemplate + "/drive_c");
    for (const std::string& file : c.inPrefix)
        testing::writeFileAt(prefix + "/drive_c/" + file, "MZ");
    for (const std::string& file : c.inTemplate)
        testing::writeFileAt(prefixTemplate + "/drive_c/" + file, "MZ");
    EXPECT_EQ(programUnixPath(prefix, prefixTemplate, c.directory, c.exeName),
              c.expected.empty() ? "" : prefix + "/drive_c/" + c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramPathTest,
    ::testing::Values(
        ProgramPathCase{"Exact", {"tovimar/run.exe"}, {}, "tovimar", "run.exe", "tovimar/run.exe"},
        ProgramPathCase{
            "OtherLetterCase", {"Tovimar/Run.EXE"}, {}, "tovimar", "run.exe", "Tovimar/Run.EXE"},
        // Several that differ only in case: the first in byte order.
        ProgramPathCase{"FirstOfSeveral",
                        {"t/RUN.exe", "t/Run.exe", "t/run.EXE"},
                        {},
                        "t",
                        "run.exe",
                        "t/RUN.exe"},
        ProgramPathCase{"EmptyComponents", {"a/b/run.exe"}, {}, "a//b/", "run.exe", "a/b/run.exe"},
        ProgramPathCase{"NoDirectory", {"Run.exe"}, {}, "", "run.exe", "Run.exe"},
        // Not in the prefix yet: where the making or update from the template
        // puts it.
        ProgramPathCase{
            "OnlyInTheTemplate", {}, {"Tovimar/Run.exe"}, "tovimar", "run.exe", "Tovimar/Run.exe"},
        ProgramPathCase{"ThePrefixsFirst",
                        {"tovimar/RUN.exe"},
                        {"tovimar/Run.exe"},
                        "tovimar",
                        "run.exe",
                        "tovimar/RUN.exe"},
        // Nowhere: the path as it stands, for the script's "missing".
        ProgramPathCase{
            "Nowhere", {"other/run.exe"}, {}, "tovimar//x", "run.exe", "tovimar/x/run.exe"},
        ProgramPathCase{"NoProgramName", {}, {}, "tovimar", "", ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(ProgramPathTest, NoneWithoutAPrefix) {
    EXPECT_EQ(programUnixPath("", "/t", "tovimar", "run.exe"), "");
}

// --- the variables --------------------------------------------------------

TEST(StartScriptVariablesTest, NameEveryValueAndEachArgumentAsItStands) {
    Environment environment{{"PATH", "/bin"},
                            {"TOVIMAR_PROGRAM_ARGUMENT_3", "left from before"},
                            {"TOVIMAR_PROGRAM_ARGUMENT_12", "left from before"},
                            {"TOVIMAR_PROGRAM_ARGUMENTS", "not one of them"}};
    setStartScriptVariables(environment,
                            StartScriptValues{.prefix = "/d/p",
                                              .bundleIdentifier = "com.x",
                                              .wineRuntime = "/b/w",
                                              .prefixTemplate = "/b/t",
                                              .prefixBuilder = "",
                                              .registryTool = "/b/r",
                                              .program = "/d/p/drive_c/a b/run.exe",
                                              .programArguments = {"two words", "", "a\nb"}});
    EXPECT_EQ(environment, (Environment{{"PATH", "/bin"},
                                        {"TOVIMAR_WINEPREFIX", "/d/p"},
                                        {"TOVIMAR_BUNDLE_IDENTIFIER", "com.x"},
                                        {"TOVIMAR_WINE_RUNTIME", "/b/w"},
                                        {"TOVIMAR_PREFIX_TEMPLATE", "/b/t"},
                                        {"TOVIMAR_PREFIX_BUILDER", ""},
                                        {"TOVIMAR_REGISTRY_TOOL", "/b/r"},
                                        {"TOVIMAR_PROGRAM", "/d/p/drive_c/a b/run.exe"},
                                        {"TOVIMAR_PROGRAM_DIRECTORY", "/d/p/drive_c/a b"},
                                        {"TOVIMAR_PROGRAM_ARGUMENT_COUNT", "3"},
                                        {"TOVIMAR_PROGRAM_ARGUMENT_1", "two words"},
                                        {"TOVIMAR_PROGRAM_ARGUMENT_2", ""},
                                        {"TOVIMAR_PROGRAM_ARGUMENT_3", "a\nb"},
                                        {"TOVIMAR_PROGRAM_ARGUMENTS", "not one of them"}}));
}

// The launcher's reason there is no prefix goes with the empty prefix, and
// one left in the environment from before goes where there is a prefix.
TEST(StartScriptVariablesTest, TheReasonThereIsNoPrefixOnlyWhereThereIsNone) {
    Environment environment{{"TOVIMAR_NO_PREFIX_REASON", "left from before"}};
    setStartScriptVariables(environment, StartScriptValues{.prefix = "/d/p"});
    EXPECT_FALSE(environment.contains("TOVIMAR_NO_PREFIX_REASON"));
    setStartScriptVariables(environment,
                            StartScriptValues{.noPrefixReason = "there is no data folder"});
    EXPECT_EQ(environment["TOVIMAR_WINEPREFIX"], "");
    EXPECT_EQ(environment["TOVIMAR_NO_PREFIX_REASON"], "there is no data folder");
}

// --- a start through the real start script --------------------------------

// The bundle's Info.plist names the program in other letters than the
// prefix holds it, and arguments that a shell would split or expand. The
// stand-in Wine notes its working directory and its arguments, each ended by
// a NUL byte.
class HandoverTest : public ::testing::Test {
protected:
    static RigOptions options() {
        RigOptions options;
        options.window = false;
        options.info =
            testing::BundleContents{.identifier = "com.tovimar.handover",
                                    .wineProgramPath = "C:\\Prog Files\\RUN.exe",
                                    .wineProgramArguments = std::vector<std::string>(kArguments)};
        options.startScript =
            testing::readFile(std::string(testing::sourceDir()) + "/bundle/startwine.sh");
        return options;
    }

    std::vector<std::string> noted() const {
        const std::string text = testing::readFile(notes_);
        std::vector<std::string> items;
        std::string::size_type start = 0;
        for (auto end = text.find('\0'); end != std::string::npos; end = text.find('\0', start)) {
            items.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return items;
    }

    static inline const std::vector<std::string> kArguments = {
        "two words", "it's \"quoted\"", "line\nbreak", "", "$HOME;`id` *", "-x"};
    TempDir data_{"tovimar-handover"};
    std::string notes_ = data_ / "notes";
    testing::ScopedEnv dataHome_{"XDG_DATA_HOME", data_ / "data"};
    testing::ScopedEnv notesVariable_{"TOVIMAR_TEST_NOTES", notes_};
};

TEST_F(HandoverTest, TheProgramTheLauncherFoundGetsEachArgumentUnchanged) {
    ControllerRig rig(options());
    const std::string runtime = rig.bundlePath() + "/Contents/Frameworks/Wine.bundle";
    testing::writeBundle(runtime, testing::BundleContents{.identifier = "org.winehq.wine"});
    testing::writeFileAt(runtime + "/Contents/Resources/bin/wine",
                         "#!/bin/bash\nprintf '%s\\0' \"$PWD\" \"$@\" >\"$TOVIMAR_TEST_NOTES\"\n",
                         true);
    testing::writeFileAt(runtime + "/Contents/Resources/version", "wine-test\n");
    const Result<std::string> place = rig.controller().prefixDirectory();
    ASSERT_TRUE(place) << place.error();
    const std::string prefix = *place;
    ASSERT_EQ(prefix, data_ / "data/com.tovimar.handover");
    testing::writeFileAt(prefix + "/version", "wine-test\n");
    testing::writeFileAt(prefix + "/.update-timestamp", "disable\n");
    testing::writeFileAt(prefix + "/drive_c/prog files/Run.exe", "MZ");

    rig.start();
    ASSERT_TRUE(rig.turnUntil([&] { return fs::exists(notes_) && noted().size() > 1; }))
        << rig.console();
    std::vector<std::string> expected = {prefix + "/drive_c/prog files",
                                         prefix + "/drive_c/prog files/Run.exe"};
    expected.insert(expected.end(), kArguments.begin(), kArguments.end());
    EXPECT_EQ(noted(), expected) << rig.console();
    rig.waitForReaders();
}

// Without a data folder the start script refuses the start with the
// launcher's reason, and the run ends as a failed one.
TEST_F(HandoverTest, WithoutADataFolderTheScriptSaysSo) {
    RigOptions withoutDataFolder = options();
    // The failure's report brings the window to the front.
    withoutDataFolder.window = true;
    withoutDataFolder.doubles.fileManager =
        std::make_shared<testing::DataFolderFileManager>(std::nullopt);
    ControllerRig rig(withoutDataFolder);
    rig.start();
    const std::string refusal =
        "startwine.sh: no place for the Wine prefix: there is no data folder for the prefix\n";
    ASSERT_TRUE(rig.turnUntil([&] { return rig.console().find(refusal) != std::string::npos; }))
        << rig.console();
    EXPECT_TRUE(rig.waitForReaders());
    rig.queue().runUntil([&] { return rig.startButtonTitle() == "Start Tovimar"; }, 600.0);
    EXPECT_EQ(rig.startButtonTitle(), "Start Tovimar") << rig.console();
}

}  // namespace
}  // namespace tovimar
