// The likely causes in what the bundled Wine really prints: programs of the
// test's own that cannot start (one imports a DLL that does not exist, one is
// not there at all), the demo program crashing and without a display, .NET
// programs of both kinds and a program for another processor, and a 32-bit
// program, which runs. One prefix for the suite, made once.

#include "platform/windows_program_file.h"
#include "supervision/likely_cause.h"
#include "tests/support/child_run.h"
#include "tests/support/test_paths.h"
#include "tests/support/wine_fixture.h"
#include "tests/support/wine_prefix.h"
#include "tests/support/xvfb_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovimar {
namespace {

using namespace std::chrono_literals;
using testing::kBundle;

struct Shared {
    testing::TempDir* data = nullptr;
    testing::Xvfb* xvfb = nullptr;
    std::string prefix;
    testing::PrefixBuild build;
};
Shared shared;

class SharedPrefix : public ::testing::Environment {
public:
    void SetUp() override {
        shared.data = new testing::TempDir("tovimar-causes");
        shared.prefix = *shared.data / "prefix";
        shared.build = testing::buildWinePrefix(kBundle, shared.prefix, *shared.data / "home");
        shared.xvfb = new testing::Xvfb();
    }
    void TearDown() override {
        testing::stopWine(kBundle, shared.prefix);
        delete shared.xvfb;
        delete shared.data;
        shared = {};
    }
};
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new SharedPrefix);

struct WineRun {
    std::optional<int> status;
    std::string output;
};

// Runs `program` with the bundled Wine in the suite's prefix, with a fresh
// Wine server, to its end; its standard output and error together.
WineRun runWine(const std::string& program, bool display,
                const std::map<std::string, std::string>& extra = {}) {
    testing::stopWine(kBundle, shared.prefix);
    const std::string runtime = testing::wineRuntimeOf(kBundle);
    std::map<std::string, std::string> environment = {
        {"HOME", *shared.data / "home"},
        {"WINEPREFIX", shared.prefix},
        {"WINEARCH", "win64"},
        {"LD_LIBRARY_PATH", runtime + "/lib"},
    };
    if (display) environment["DISPLAY"] = shared.xvfb->display();
    for (const auto& [name, value] : extra) environment[name] = value;
    testing::ChildRun wine({runtime + "/bin/wine", program},
                           testing::childEnvironment(environment));
    WineRun run;
    run.status = wine.waitForExit(120s);
    wine.waitForEndOfOutput(30s);
    run.output = wine.out() + "\n" + wine.err();
    return run;
}

std::string demoProgram() { return shared.prefix + "/drive_c/tovimar/tovimar-demo.exe"; }

class LikelyCauseWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shared.build.ok) << shared.build.output;
        ASSERT_TRUE(shared.xvfb->ok()) << shared.xvfb->error();
    }
};

TEST_F(LikelyCauseWineTest, AMissingDllIsNamed) {
    const WineRun run = runWine(TOVIMAR_MISSING_DLL_PROGRAM, true);
    ASSERT_TRUE(run.status.has_value());
    EXPECT_EQ(likelyCauses(run.output),
              std::vector<std::string>{
                  "Likely cause: a DLL the program needs is missing: tovimarmissing.dll.\n"})
        << run.output;
}

TEST_F(LikelyCauseWineTest, AProgramThatIsNotThereIsNamed) {
    const std::string missing = *shared.data / "nothere.exe";
    const WineRun run = runWine(missing, true);
    ASSERT_TRUE(run.status.has_value());
    const std::vector<std::string> causes = likelyCauses(run.output);
    ASSERT_EQ(causes.size(), 1u) << run.output;
    EXPECT_EQ(causes[0].rfind("Likely cause: the program file is missing: " + missing + ".", 0), 0u)
        << causes[0];
}

TEST_F(LikelyCauseWineTest, ACrashNamesTheException) {
    const WineRun run = runWine(demoProgram(), true, {{"TOVIMAR_DEMO_MODE", "crash"}});
    ASSERT_TRUE(run.status.has_value());
    const std::vector<std::string> causes = likelyCauses(run.output);
    ASSERT_EQ(causes.size(), 1u) << run.output;
    EXPECT_EQ(causes[0].rfind("Likely cause: the program crashed: page fault on write access to "
                              "0000000000000000 at address ",
                              0),
              0u)
        << causes[0];
}

TEST_F(LikelyCauseWineTest, NoDisplayForWineIsRecognised) {
    const WineRun run = runWine(demoProgram(), false, {{"TOVIMAR_DEMO_MODE", "window"}});
    ASSERT_TRUE(run.status.has_value());
    const std::vector<std::string> causes = likelyCauses(run.output);
    ASSERT_EQ(causes.size(), 1u) << run.output;
    EXPECT_EQ(causes[0].rfind("Likely cause: Wine cannot open the X display", 0), 0u) << causes[0];
}

// The runtime has its 32-bit side: a 32-bit program runs, and nothing in its
// output reads as a cause.
TEST_F(LikelyCauseWineTest, AThirtyTwoBitProgramRuns) {
    const WineRun run = runWine(TOVIMAR_HELLO32_PROGRAM, true);
    ASSERT_TRUE(run.status.has_value());
    EXPECT_NE(run.output.find("hello from a 32-bit program"), std::string::npos) << run.output;
    EXPECT_EQ(likelyCauses(run.output), std::vector<std::string>{}) << run.output;
}

// A .NET program, 32-bit and 64-bit: Wine looks for its Mono, which the
// runtime does not carry, and the program never runs.
TEST_F(LikelyCauseWineTest, ADotNetProgramNeedsTheDotNetRuntime) {
    for (const char* program : {TOVIMAR_DOTNET32_PROGRAM, TOVIMAR_DOTNET64_PROGRAM}) {
        const WineRun run = runWine(program, true);
        ASSERT_TRUE(run.status.has_value()) << program;
        EXPECT_EQ(run.output.find("native entry point"), std::string::npos) << run.output;
        EXPECT_EQ(likelyCauses(run.output),
                  std::vector<std::string>{"Likely cause: the program needs the .NET runtime, "
                                           "which the bundled Wine runtime does not carry.\n"})
            << program << ":\n"
            << run.output;
    }
}

// A program built for ARM64 does not start; what Wine prints names no cause,
// the program's PE header does.
TEST_F(LikelyCauseWineTest, AProgramForAnotherProcessorIsNamedFromItsHeader) {
    const WineRun run = runWine(TOVIMAR_ARM64_PROGRAM, true);
    ASSERT_TRUE(run.status.has_value());
    EXPECT_EQ(run.output.find("hello from"), std::string::npos) << run.output;
    EXPECT_EQ(likelyCauses(run.output), std::vector<std::string>{}) << run.output;
    const Result<std::uint16_t> machine = peMachineOfFile(TOVIMAR_ARM64_PROGRAM);
    ASSERT_TRUE(machine) << machine.error();
    EXPECT_EQ(otherProcessorCause(*machine),
              "Likely cause: the program is built for ARM64, and the bundled Wine runtime runs "
              "only x86 and x86-64 programs.\n");
}

}  // namespace
}  // namespace tovimar
