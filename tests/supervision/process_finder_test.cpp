// The process finder and killer for real: the shell pipelines over the
// system's process listing, run through the controller's child process runner.

#include "supervision/process_finder.h"
#include "tests/supervision/spawned_process.h"
#include "tests/support/controller_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace tovimar {
namespace {

using testing::ControllerRig;
using testing::RigOptions;
using testing::SpawnedProcess;

bool isAlive(const std::string& id) { return kill(static_cast<pid_t>(std::stoi(id)), 0) == 0; }

bool contains(const PIDList& list, pid_t pid) {
    return std::find(list.begin(), list.end(), std::to_string(pid)) != list.end();
}

bool allDigits(const std::string& id) {
    return !id.empty() &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

RigOptions bundleNamed(const std::string& name) {
    RigOptions options;
    options.bundleName = name;
    return options;
}

// A copy of `sleep` at `path`, so that a process's executable lies there.
void copySleepTo(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::copy_file("/bin/sleep", path);
    chmod(path.c_str(), 0755);
}

struct BundleNameCase {
    const char* name;
    std::string bundleName;
};

void PrintTo(const BundleNameCase& c, std::ostream* os) { *os << c.name; }

class FinderBundleNameTest : public ::testing::TestWithParam<BundleNameCase> {};

// Processes of the bundle are found by their executable's path or by their
// arguments; the launcher's own executable, and processes outside the
// bundle, are not. The shell never reads the path as anything but a word.
TEST_P(FinderBundleNameTest, FindsTheBundlesProcessesByPath) {
    ControllerRig rig(bundleNamed(GetParam().bundleName));
    const std::string bundle = rig.bundlePath();
    const std::string wine = bundle + "/Contents/Frameworks/Wine.bundle/bin/wine";
    const std::string launcher = bundle + "/Contents/MacOS/tovimar";
    copySleepTo(wine);
    copySleepTo(launcher);

    SpawnedProcess fromInside({wine, "300"});
    // The bundle's path only among the arguments, as the start script's.
    SpawnedProcess withPathArgument({"/bin/bash", "-c", "exec -a \"$0\" sleep 300",
                                     bundle + "/Contents/Resources/startwine.sh"});
    SpawnedProcess ownExecutable({launcher, "300"});
    SpawnedProcess outside({"sleep", "300"});
    ASSERT_TRUE(fromInside.started() && withPathArgument.started() && ownExecutable.started() &&
                outside.started());
    // exec has replaced the shell once the path stands first in its arguments.
    ASSERT_TRUE(testing::pollUntil([&] {
        const std::string cmdline =
            testing::readFile("/proc/" + std::to_string(withPathArgument.pid()) + "/cmdline");
        return cmdline.rfind(bundle, 0) == 0;
    }));

    const PIDList found = rig.controller().findPIDs("");

    EXPECT_TRUE(contains(found, fromInside.pid()));
    EXPECT_TRUE(contains(found, withPathArgument.pid()));
    EXPECT_FALSE(contains(found, ownExecutable.pid()));
    EXPECT_FALSE(contains(found, outside.pid()));
    EXPECT_FALSE(contains(found, getpid()));
    // Besides those, at most the pipeline's first grep, which carries the
    // path among its arguments and has ended by now.
    int others = 0;
    for (const std::string& id : found) {
        EXPECT_TRUE(allDigits(id)) << id;
        if (id == std::to_string(fromInside.pid()) || id == std::to_string(withPathArgument.pid()))
            continue;
        ++others;
        EXPECT_FALSE(allDigits(id) && isAlive(id)) << id;
    }
    EXPECT_LE(others, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FinderBundleNameTest,
    ::testing::Values(BundleNameCase{"Plain", "Tovimar.app"},
                      BundleNameCase{"QuoteAndSpace", "Tovimar's Launcher.app"},
                      BundleNameCase{"QuoteThenPipe", "it' | echo 4242 | cat '.app"},
                      BundleNameCase{"Substitutions", "a $(echo 4242) `echo 4242`; echo 4242.app"},
                      BundleNameCase{"QuotesOnly", "''' '.app"}),
    [](const auto& info) { return std::string(info.param.name); });

// A listing of the test's own in place of the system's, to control its size
// and its bytes; the pipeline around it is the real one.
class ScriptedListingTest : public ::testing::Test {
protected:
    void listing(const std::string& script) {
        const std::string ps = bin_ / "ps";
        testing::writeFileAt(ps, "#!/bin/bash\n" + script, true);
    }

    PIDList find(const std::string& pattern) {
        // A directory of the test's own in front of PATH, for the scripted `ps`.
        const char* old = std::getenv("PATH");
        testing::ScopedEnv path("PATH", bin_.path() + ":" + (old ? old : ""));
        return rig_.controller().findPIDs(pattern);
    }

    testing::TempDir bin_{"tovimar-fake-ps"};
    ControllerRig rig_;
};

TEST_F(ScriptedListingTest, OutputBeyondThePipeBufferIsReadWhole) {
    // 30000 matching lines: about 210 KB of ids, several pipe buffers full.
    listing("for ((i = 100000; i < 130000; i++)); do echo \"$i /opt/program.exe x\"; done\n");
    const PIDList found = find("program.exe");
    ASSERT_EQ(found.size(), 30000u);
    EXPECT_EQ(found.front(), "100000");
    EXPECT_EQ(found[12345], "112345");
    EXPECT_EQ(found.back(), "129999");
}

TEST_F(ScriptedListingTest, NothingMatchingGivesAnEmptyList) {
    listing("echo '1 /usr/bin/other'\necho '2 /usr/bin/more'\n");
    EXPECT_TRUE(find("program.exe").empty());
}

TEST_F(ScriptedListingTest, OutputThatIsNotUtf8GivesAnEmptyList) {
    listing("echo '7 /opt/program.exe'\nprintf '8\\xff9 /opt/program.exe\\n'\n");
    EXPECT_TRUE(find("program.exe").empty());
}

TEST_F(ScriptedListingTest, LinesInAnotherEncodingDoNotHideLaterLines) {
    listing(
        "echo '7 /opt/program.exe'\nprintf '8 /opt/program.exe M\\xfcller\\n'\n"
        "printf '9 /opt/M\\xfcller x\\n'\necho '10 /opt/program.exe'\n");
    EXPECT_EQ(find("program.exe"), (PIDList{"7", "8", "10"}));
}

TEST_F(ScriptedListingTest, PatternIsARegularExpressionAndNeverAnOption) {
    listing("echo '5 /opt/a-v/program.exe'\necho '6 /opt/aXv/Program.exe'\necho '7 /opt/other'\n");
    EXPECT_EQ(find("-v"), (PIDList{"5"}));
    EXPECT_EQ(find("a.v"), (PIDList{"5", "6"}));
}

TEST_F(ScriptedListingTest, LinesUnderTheExclusionAreDropped) {
    listing("echo '1 /b/T.app/Contents/MacOS/tovimar /b/T.app'\necho '2 /b/T.app/Contents/x'\n");
    EXPECT_EQ(find("/b/T.app"), (PIDList{"2"}));
}

class KillerTest : public ::testing::Test {
protected:
    void killThroughShell(const PIDList& pids) {
        rig_.controller().killPIDs(pids);
        rig_.noteReaders(2);
    }
    ControllerRig rig_;
};

TEST_F(KillerTest, EndsEveryListedProcess) {
    SpawnedProcess first({"sleep", "300"});
    SpawnedProcess second({"sleep", "300"});
    killThroughShell({std::to_string(first.pid()), std::to_string(second.pid())});
    for (SpawnedProcess* p : {&first, &second}) {
        const auto status = p->waitForExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    }
}

TEST_F(KillerTest, EndedProcessIsReportedOnStandardOutputOnly) {
    SpawnedProcess ended({"true"});
    const pid_t id = ended.pid();
    ASSERT_TRUE(ended.waitForExit().has_value());
    SpawnedProcess alive({"sleep", "300"});
    const std::string console = rig_.console();

    killThroughShell({std::to_string(id), std::to_string(alive.pid())});

    // The other id is still signalled.
    const auto status = alive.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    ASSERT_TRUE(rig_.waitForReaders());
    const std::string out = rig_.standardOutput();
    EXPECT_NE(out.find("ERROR: "), std::string::npos) << out;
    EXPECT_NE(out.find("(" + std::to_string(id) + ")"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR:  EOF\n"), std::string::npos) << out;
    rig_.queue().runUntilIdle();
    EXPECT_EQ(rig_.console(), console);
}

}  // namespace
}  // namespace tovimar

namespace tovimar {
namespace {

// Lowers the limit of open descriptors to the lowest number free now, so
// that no descriptor (no pipe) can be made, and puts it back.
class NoMoreDescriptors {
public:
    NoMoreDescriptors() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int lowestFree = 0;
        while (fcntl(lowestFree, F_GETFD) != -1) ++lowestFree;
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree);
        setrlimit(RLIMIT_NOFILE, &tight);
    }
    ~NoMoreDescriptors() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// The shell cannot be started: the runner has said so in the console, the
// finder answers with an empty list and the killer returns, neither waiting
// for a child that never ran.
TEST(ShellThatCannotStart, FinderFindsNothingAndKillerReturns) {
    ControllerRig rig;
    PIDList found{"sentinel"};
    {
        NoMoreDescriptors limit;
        found = rig.controller().findPIDs("");
        rig.controller().killPIDs({"1234567"});
    }
    EXPECT_TRUE(found.empty());
    const std::string console = rig.console();
    EXPECT_EQ(console.find("LAUNCH ERROR: "), 0u) << console;
    EXPECT_NE(console.find("LAUNCH ERROR: ", 1), std::string::npos) << console;
}

}  // namespace
}  // namespace tovimar
