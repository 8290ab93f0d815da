// The bundle identifier names the launcher's folders (the Wine prefix in the
// user's data folder): which identifiers can, and that with one that cannot,
// the start, the direct start and Reset Configuration end at once with a
// clear error and write nothing, with real files, a real start script, a
// real prefix builder and a Wine stand-in that would each leave a mark.

#include "controller/bundle_identifier.h"
#include "tests/support/controller_rig.h"
#include "tests/support/launcher_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tovimar {
namespace {

namespace fs = std::filesystem;
using testing::ControllerRig;
using testing::RigOptions;

TEST(BundleIdentifierTest, OnlyDotJoinedPartsOfLettersDigitsDashAndUnderscore) {
    const std::pair<const char*, bool> cases[] = {
        {"com.tovimar.launcher", true},
        {"com.tovimar.launcher-beta_2", true},
        {"Tovimar", true},
        {"-x", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"x/..", false},
        {"a/b", false},
        {"/abs", false},
        {".hidden", false},
        {"trailing.", false},
        {"com..tovimar", false},
        {"com.tovimar launcher", false},
        {"com.tövimar", false},
        {"com.tovimar\n", false},
        {"com.tovimar\\x", false},
        {"~", false},
        {"$HOME", false},
    };
    for (const auto& [identifier, usable] : cases) {
        EXPECT_EQ(isUsableBundleIdentifier(identifier), usable) << '"' << identifier << '"';
        // An absent identifier is refused elsewhere (no prefix location).
        EXPECT_EQ(bundleIdentifierProblemMessage(identifier).has_value(),
                  !usable && *identifier != '\0')
            << identifier;
    }
}

// Every file and folder below `root`, with the content of each file.
std::map<std::string, std::string> treeOf(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root);
        tree[relative] = entry.is_regular_file() ? testing::readFile(entry.path()) : "(folder)";
    }
    return tree;
}

enum class Action { start, directStart, resetConfiguration };

struct UnusableCase {
    const char* name;
    const char* identifier;
    Action action;
};

void PrintTo(const UnusableCase& c, std::ostream* os) { *os << c.name; }

class UnusableIdentifierTest : public ::testing::TestWithParam<UnusableCase> {
protected:
    UnusableIdentifierTest() {
        // The user's data folder, with a file of the user's beside it and in it
        // that a prefix made in the wrong place would overwrite.
        fs::create_directories(data_);
        testing::writeFile(home_ + "/version", "the user's own\n");
        testing::writeFile(data_ + "/version", "the user's own too\n");
    }

    // A bundle whose start script, Wine and prefix builder each leave a mark.
    RigOptions options() const {
        RigOptions o;
        o.info = testing::BundleContents{.identifier = std::string(GetParam().identifier)};
        o.startScript = "#!/bin/sh\necho script > '" + mark_ + "'\n";
        return o;
    }

    void addRuntimeAndBuilder(const std::string& bundle) const {
        const std::string marker = "#!/bin/sh\necho \"$0\" >> '" + mark_ + "'\n";
        testing::writeFileAt(
            bundle + "/Contents/Frameworks/Wine.bundle/Contents/Resources/bin/wine", marker, true);
        const std::string builder = bundle + "/Contents/Frameworks/Winetricks.bundle";
        testing::writeBundle(builder, testing::BundleContents{.executable = "makeprefix"});
        testing::writeFileAt(builder + "/Contents/MacOS/makeprefix",
                             "#!/bin/sh\nmkdir -p \"$2\" && echo made > \"$2/version\"\n"
                             "echo \"$0\" >> '" +
                                 mark_ + "'\n",
                             true);
    }

    testing::TempDir dir_{"tovimar-identifier"};
    const std::string home_ = dir_ / "home";
    const std::string data_ = home_ + "/data";
    const std::string mark_ = dir_ / "mark";
    testing::ScopedEnv dataHome_{"XDG_DATA_HOME", data_};
};

TEST_P(UnusableIdentifierTest, EndsAtOnceAndWritesNothing) {
    const UnusableCase& c = GetParam();
    const auto before = treeOf(home_);
    ControllerRig rig(options());
    addRuntimeAndBuilder(rig.bundlePath());
    const std::string problem = *bundleIdentifierProblemMessage(c.identifier);
    const Result<std::string> none = rig.controller().prefixDirectory();
    EXPECT_FALSE(none);
    EXPECT_EQ(none.error(),
              std::string("the bundle identifier (CFBundleIdentifier) cannot name a folder: ") +
                  c.identifier);

    switch (c.action) {
        case Action::start:
            rig.controller().startWineScript(&rig.controller());
            rig.queue().runUntil([] { return false; }, 3600.0);
            EXPECT_EQ(rig.console(),
                      testing::kStarting + problem + testing::kProblem + "##" + testing::kTryAgain);
            EXPECT_EQ(rig.startButtonTitle(), "Start Tovimar");
            break;
        case Action::directStart:
            rig.controller().startWine(&rig.controller());
            rig.queue().runUntil([] { return false; }, 60.0);
            EXPECT_EQ(rig.console(), problem);
            break;
        case Action::resetConfiguration:
            rig.controller().resetConfiguration(&rig.controller());
            EXPECT_EQ(rig.console(), problem);
            break;
    }
    EXPECT_FALSE(fs::exists(mark_)) << testing::readFile(mark_);
    EXPECT_EQ(treeOf(home_), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableIdentifierTest,
    ::testing::Values(UnusableCase{"StartWithDotDot", "..", Action::start},
                      UnusableCase{"StartWithDot", ".", Action::start},
                      UnusableCase{"StartWithAPathUpwards", "../x", Action::start},
                      UnusableCase{"DirectStartWithDotDot", "..", Action::directStart},
                      UnusableCase{"DirectStartWithDot", ".", Action::directStart},
                      UnusableCase{"DirectStartWithASlash", "x/../..", Action::directStart},
                      UnusableCase{"DirectStartWithAnEmptyPart", "com..tovimar",
                                   Action::directStart},
                      UnusableCase{"ResetWithDot", ".", Action::resetConfiguration},
                      UnusableCase{"ResetWithDotDot", "..", Action::resetConfiguration},
                      UnusableCase{"ResetWithASlash", "a/b", Action::resetConfiguration}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The same bundle with a usable identifier does make its prefix in the data
// folder (so the cases above fail for the identifier alone).
TEST(UsableIdentifierTest, TheDirectStartMakesThePrefixInTheDataFolder) {
    testing::TempDir dir("tovimar-identifier");
    const std::string data = dir / "data";
    const std::string mark = dir / "mark";
    testing::ScopedEnv dataHome("XDG_DATA_HOME", data);
    RigOptions options;
    options.info = testing::BundleContents{.identifier = std::string("com.tovimar.usable")};
    ControllerRig rig(options);
    const std::string bundle = rig.bundlePath();
    testing::writeFileAt(bundle + "/Contents/Frameworks/Wine.bundle/Contents/Resources/bin/wine",
                         "#!/bin/sh\necho wine >> '" + mark + "'\n", true);
    const std::string builder = bundle + "/Contents/Frameworks/Winetricks.bundle";
    testing::writeBundle(builder, testing::BundleContents{.executable = "makeprefix"});
    testing::writeFileAt(
        builder + "/Contents/MacOS/makeprefix",
        "#!/bin/sh\nmkdir -p \"$2/drive_c/tovimar\" && echo made > \"$2/version\"\n", true);
    EXPECT_EQ(rig.controller().prefixDirectory(), data + "/com.tovimar.usable");

    rig.controller().startWine(&rig.controller());
    rig.noteReaders(2);
    ASSERT_TRUE(rig.turnUntil([&] { return testing::readFile(mark) == "wine\n"; }))
        << rig.console();
    EXPECT_EQ(testing::readFile(data + "/com.tovimar.usable/version"), "made\n");
    rig.noteReaders(2);
    EXPECT_TRUE(rig.waitForReaders());
}

}  // namespace
}  // namespace tovimar
