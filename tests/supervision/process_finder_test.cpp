// The process finder and killer for real: the finder's question
// (finderQuery, asked through the rig's findPIDs) and the controller's
// killPIDs over the system's process table, with processes of the test's
// own, started from bundles of its own. The killer signals only processes the
// test started.

#include "controller/program_configuration.h"
#include "tests/support/controller_rig.h"
#include "tests/support/launcher_texts.h"
#include "tests/support/spawned_process.h"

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
#include <unistd.h>

namespace tovimar {
namespace {

namespace fs = std::filesystem;

using testing::ControllerRig;
using testing::RigOptions;
using testing::SpawnedProcess;

bool contains(const PIDList& list, pid_t pid) {
    return std::find(list.begin(), list.end(), std::to_string(pid)) != list.end();
}

PIDList sorted(PIDList list) {
    std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
        return std::stol(a) < std::stol(b);
    });
    return list;
}

PIDList idsOf(std::initializer_list<const SpawnedProcess*> processes) {
    PIDList ids;
    for (const SpawnedProcess* p : processes) ids.push_back(std::to_string(p->pid()));
    return sorted(ids);
}

RigOptions bundleNamed(const std::string& name) {
    RigOptions options;
    options.bundleName = name;
    return options;
}

// A copy of `sleep` at `path`, so that a process's executable lies there.
void copySleepTo(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    chmod(path.c_str(), 0755);
}

// Waits until exec has put `first` at the start of the process's arguments.
bool argumentsBeginWith(const SpawnedProcess& p, const std::string& first) {
    return testing::pollUntil([&] {
        const std::string cmdline =
            testing::readFile("/proc/" + std::to_string(p.pid()) + "/cmdline");
        return cmdline.rfind(first, 0) == 0;
    });
}

struct BundleNameCase {
    const char* name;
    std::string bundleName;
};

void PrintTo(const BundleNameCase& c, std::ostream* os) { *os << c.name; }

class FinderBundleNameTest : public ::testing::TestWithParam<BundleNameCase> {};

// Processes of the bundle are found by their executable's path or by their
// arguments, and nothing else is: not the launcher's own executable in the
// bundle, not a process outside it, not a process whose path only resembles
// the bundle's, not this process.
TEST_P(FinderBundleNameTest, FindsExactlyTheBundlesProcesses) {
    ControllerRig rig(bundleNamed(GetParam().bundleName));
    const std::string bundle = rig.bundlePath();
    const std::string wine = bundle + "/Contents/Frameworks/Wine.bundle/bin/wine";
    const std::string launcher = bundle + "/Contents/MacOS/tovimar";
    std::string lookalike = bundle;
    std::replace(lookalike.begin(), lookalike.end(), '.', '-');
    copySleepTo(wine);
    copySleepTo(launcher);
    copySleepTo(lookalike + "/helper");

    SpawnedProcess fromInside({wine, "300"});
    // The bundle's path only among the arguments, as the start script's.
    SpawnedProcess withPathArgument({"/bin/bash", "-c", "exec -a \"$0\" sleep 300",
                                     bundle + "/Contents/Resources/startwine.sh"});
    SpawnedProcess ownExecutable({launcher, "300"});
    SpawnedProcess outside({"sleep", "300"});
    SpawnedProcess resembling({lookalike + "/helper", "300"});
    ASSERT_TRUE(fromInside.started() && withPathArgument.started() && ownExecutable.started() &&
                outside.started() && resembling.started());
    ASSERT_TRUE(argumentsBeginWith(withPathArgument, bundle));

    EXPECT_EQ(sorted(rig.findPIDs("")), idsOf({&fromInside, &withPathArgument}));
}

INSTANTIATE_TEST_SUITE_P(
    Names, FinderBundleNameTest,
    ::testing::Values(BundleNameCase{"Plain", "Tovimar.app"},
                      BundleNameCase{"QuoteAndSpace", "Tovimar's Launcher.app"},
                      BundleNameCase{"QuoteThenPipe", "it' | echo 4242 | cat '.app"},
                      BundleNameCase{"Substitutions", "a $(echo 4242) `echo 4242`; echo 4242.app"},
                      BundleNameCase{"QuotesOnly", "''' '.app"},
                      BundleNameCase{"Brackets", "Tovimar[1].app"},
                      BundleNameCase{"BackslashAndStar", "Tovimar\\*.app"},
                      BundleNameCase{"LeadingDash", "-v Tovimar.app"},
                      BundleNameCase{"NonAscii", "Tovimar J\xC3\xBCrgen.app"},
                      BundleNameCase{"NotUtf8", "Tovimar J\xFCrgen.app"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A private copy of the built bundle with a "program" in it: found by the
// bundle's path and by the program's file name, as a tick looks for it.
TEST(FinderInACopyOfTheBundle, FindsTheProgramByPathAndByFileName) {
    testing::TempDir dir("tovimar-finder-copy");
    const std::string bundle = dir / "Tovimar.app";
    fs::copy(testing::builtBundlePath(), bundle,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ControllerRig rig(RigOptions::withoutWindow(bundle));
    const std::string savedName = wineProgramExeName, savedDirectory = wineProgramDirectory;
    rig.controller().loadBundleConfiguration();
    const std::string name = wineProgramExeName;
    wineProgramExeName = savedName;
    wineProgramDirectory = savedDirectory;
    ASSERT_FALSE(name.empty());
    const std::string program = bundle + "/Contents/Resources/drive_c/" + name;
    copySleepTo(program);
    SpawnedProcess running({program, "300"});
    ASSERT_TRUE(running.started());
    ASSERT_TRUE(argumentsBeginWith(running, program));

    EXPECT_TRUE(contains(rig.findPIDs(""), running.pid()));
    EXPECT_TRUE(contains(rig.findPIDs(name), running.pid()));
    EXPECT_FALSE(contains(rig.findPIDs(""), getpid()));
}

// The launcher itself is never listed, nor a fork of it that has not become
// another program yet (which still shows the launcher's command line), while
// its grandchild of the same executable is.
TEST(FinderAndItsOwnProcesses, NeverListsTheLauncherOrItsForks) {
    ControllerRig rig;
    const std::string name = fs::read_symlink("/proc/self/exe").filename().string();

    // A fork that only waits, and its own fork: both this executable.
    struct Forks {
        pid_t child = -1, grandchild = -1;
        ~Forks() {
            if (grandchild > 0) kill(grandchild, SIGKILL);
            if (child > 0) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
        }
    } forks;
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    forks.child = fork();
    ASSERT_GE(forks.child, 0);
    if (forks.child == 0) {
        // Only async-signal-safe calls in the child of a threaded process.
        const pid_t grandchild = fork();
        if (grandchild > 0) (void)!write(report[1], &grandchild, sizeof grandchild);
        pause();
        _exit(0);
    }
    const bool told = read(report[0], &forks.grandchild, sizeof forks.grandchild) ==
                      static_cast<ssize_t>(sizeof forks.grandchild);
    close(report[0]);
    close(report[1]);
    ASSERT_TRUE(told);

    const PIDList found = rig.findPIDs(name);
    EXPECT_FALSE(contains(found, getpid()));
    EXPECT_FALSE(contains(found, forks.child));
    EXPECT_TRUE(contains(found, forks.grandchild));
}

// With the system's table, a start whose script has ended leaves no new
// process: every tick marks "-", and the failed run stops nothing (the
// finder no longer finds a process of its own among the new ones).
TEST(SupervisorWithTheSystemsTable, MarksEachTickWithoutNewProcessWithADash) {
    ControllerRig rig;
    rig.start();
    ASSERT_TRUE(rig.waitForReaders());
    ASSERT_TRUE(rig.controller().scriptProcess->processIdentifier() > 0);
    ASSERT_TRUE(testing::pollUntil([&] { return !rig.controller().scriptProcess->isRunning(); }));
    rig.queue().runUntil([&] { return rig.console().ends_with("##"); });
    EXPECT_EQ(rig.console(), testing::kStarting + std::string(120, '-') + testing::kProblem + "##");
}

class KillerTest : public ::testing::Test {
protected:
    ControllerRig rig_;
};

TEST_F(KillerTest, EndsEveryListedProcess) {
    SpawnedProcess first({"sleep", "300"});
    SpawnedProcess second({"sleep", "300"});
    rig_.controller().killPIDs({std::to_string(first.pid()), std::to_string(second.pid())});
    for (SpawnedProcess* p : {&first, &second}) {
        const auto status = p->waitForExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    }
    EXPECT_EQ(rig_.standardOutput(), "");
}

TEST_F(KillerTest, EndedProcessIsReportedOnStandardOutputOnly) {
    SpawnedProcess ended({"true"});
    const pid_t id = ended.pid();
    ASSERT_TRUE(ended.waitForExit().has_value());
    SpawnedProcess alive({"sleep", "300"});
    const std::string console = rig_.console();

    rig_.controller().killPIDs({std::to_string(id), std::to_string(alive.pid())});

    // The other id is still signalled.
    const auto status = alive.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(
        rig_.standardOutputLines(),
        std::vector<std::string>{"ERROR: kill: (" + std::to_string(id) + ") - No such process"});
    rig_.queue().runUntilIdle();
    EXPECT_EQ(rig_.console(), console);
}

// Lowers the limit of open descriptors to the lowest number free now, so
// that no descriptor can be opened, and puts it back.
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

// AddressSanitizer's and UndefinedBehaviorSanitizer's runtime needs
// descriptors of its own: it tells readable memory through a pipe, and without
// one it takes every object for a bad one.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// Without a descriptor to read the table with, the finder finds nothing and
// says nothing; the killer needs none and still ends the process.
TEST(FinderWithoutDescriptors, FindsNothingAndTheKillerStillKills) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime cannot run without descriptors";
    ControllerRig rig;
    const std::string wine = rig.bundlePath() + "/Contents/Frameworks/wine";
    copySleepTo(wine);
    SpawnedProcess inside({wine, "300"});
    ASSERT_TRUE(inside.started());
    PIDList found{"sentinel"};
    {
        NoMoreDescriptors limit;
        found = rig.findPIDs("");
        rig.controller().killPIDs({std::to_string(inside.pid())});
    }
    EXPECT_TRUE(found.empty());
    const auto status = inside.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(rig.console(), "");
    EXPECT_EQ(rig.standardOutput(), "");
}

}  // namespace
}  // namespace tovimar
