// The likely causes in what the bundled Wine really prints: programs of the
// test's own that cannot start (one imports a DLL that does not exist, one is
// not there at all), the demo program crashing and without a display, and a
// 32-bit program, which runs where the runtime has its 32-bit side and is
// otherwise recognised as lacking it. One prefix for the suite, made once.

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

// Either the runtime has its 32-bit side and the program runs, or the run
// names the missing side; never something else.
TEST_F(LikelyCauseWineTest, AThirtyTwoBitProgramRunsOrTheMissingSideIsNamed) {
    const WineRun run = runWine(TOVIMAR_HELLO32_PROGRAM, true);
    ASSERT_TRUE(run.status.has_value());
    const std::vector<std::string> causes = likelyCauses(run.output);
    if (run.output.find("hello from a 32-bit program") != std::string::npos) {
        std::cout << "note: the runtime runs 32-bit programs\n";
        EXPECT_TRUE(causes.empty()) << run.output;
    } else {
        EXPECT_EQ(causes,
                  std::vector<std::string>{
                      "Likely cause: Tovimar is a 32-bit program, and the bundled Wine "
                      "runtime has no 32-bit side to run it.\n"})
            << run.output;
    }
}

}  // namespace
}  // namespace tovimar
