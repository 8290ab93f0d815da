// Loading the program configuration from a bundle's Info.plist.

#include "wine/bundle_configuration.h"
#include "tests/support/controller_rig.h"

#include <gtest/gtest.h>

namespace tovimar::testing {
namespace {

// The configuration is process-wide: every case starts from the initial values.
class LoadBundleConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override {
        wineProgramExeName = "Tovimar-Pro-Mac-proto.exe";
        wineProgramDirectory = "tovimar/";
    }
    // The plist is written before the rig is built on it. Each call uses the same dir_, so a
    // second call in one test puts its contents in place of the first ones.
    std::unique_ptr<ControllerRig> harnessFor(const BundleContents& contents) {
        writeBundle(dir_.path(), contents);
        return std::make_unique<ControllerRig>(RigOptions::withoutWindow(dir_.path()));
    }
    TempDir dir_{"tovimar-config"};
};

// The drive is dropped, the last backslash splits off the file name and the other becomes a slash.
// The console text set beforehand must come out unchanged, since both lines go to standard output.
TEST_F(LoadBundleConfigurationTest, StringValueSetsBothAndWritesTwoLines) {
    auto harness = harnessFor({.wineProgramPath = R"(C:\Apps\Demo\prog.exe)"});
    harness->setConsole("before\n");
    harness->controller().loadBundleConfiguration();
    EXPECT_EQ(wineProgramExeName, "prog.exe");
    EXPECT_EQ(wineProgramDirectory, "Apps/Demo");
    EXPECT_EQ(harness->standardOutput(),
              "wineProgramExeName = prog.exe\nwineProgramDirectory = Apps/Demo\n");
    EXPECT_EQ(harness->console(), "before\n");
}

TEST_F(LoadBundleConfigurationTest, LoadingTwiceWritesTheLinesTwice) {
    // In a raw string both backslashes before prog.exe count. The last one splits off the name and
    // the other stays as the slash that ends "Apps/"; a single one would leave no slash, as with
    // "Apps/Demo" above.
    auto harness = harnessFor({.wineProgramPath = R"(C:\Apps\\prog.exe)"});
    harness->controller().loadBundleConfiguration();
    harness->controller().loadBundleConfiguration();
    EXPECT_EQ(wineProgramExeName, "prog.exe");
    EXPECT_EQ(wineProgramDirectory, "Apps/");
    const std::string lines = "wineProgramExeName = prog.exe\nwineProgramDirectory = Apps/\n";
    EXPECT_EQ(harness->standardOutput(), lines + lines);
}

TEST_F(LoadBundleConfigurationTest, EmptyDirectoryLineStillWritten) {
    // With neither drive nor separator the whole value is the file name. The directory becomes
    // empty instead of keeping "tovimar/".
    auto harness = harnessFor({.wineProgramPath = "prog.exe"});
    harness->controller().loadBundleConfiguration();
    EXPECT_EQ(wineProgramDirectory, "");
    EXPECT_EQ(harness->standardOutput(),
              "wineProgramExeName = prog.exe\nwineProgramDirectory = \n");
}

struct UnusableCase {
    const char* name;
    BundleContents contents;
};

class UnusableValueTest : public LoadBundleConfigurationTest,
                          public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableValueTest, KeepsValuesInForceAndWritesNothing) {
    auto harness = harnessFor(GetParam().contents);
    harness->setConsole("before\n");
    harness->controller().loadBundleConfiguration();
    EXPECT_EQ(wineProgramExeName, "Tovimar-Pro-Mac-proto.exe");
    EXPECT_EQ(wineProgramDirectory, "tovimar/");
    EXPECT_EQ(harness->standardOutput(), "");
    EXPECT_EQ(harness->console(), "before\n");
}

TEST_P(UnusableValueTest, KeepsAnEarlierLoadedValue) {
    {
        // This rig is gone before the plist is rewritten, but the globals it set remain. The
        // output checked below is the second rig's, so the two lines of this load are not in it.
        auto first = harnessFor({.wineProgramPath = R"(C:\A\b.exe)"});
        first->controller().loadBundleConfiguration();
    }
    auto harness = harnessFor(GetParam().contents);
    harness->controller().loadBundleConfiguration();
    EXPECT_EQ(wineProgramExeName, "b.exe");
    EXPECT_EQ(wineProgramDirectory, "A");
    EXPECT_EQ(harness->standardOutput(), "");
}

// KeyAbsent still writes the default identifier, just no program path. NumberUnderKey has the key
// with an integer, which must not be taken as the text "42".
INSTANTIATE_TEST_SUITE_P(Bundles, UnusableValueTest,
                         ::testing::Values(UnusableCase{"KeyAbsent", {}},
                                           UnusableCase{"NumberUnderKey",
                                                        {.wineProgramPathNumber = 42}}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace tovimar::testing
