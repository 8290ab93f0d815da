// Kill all and the killer on the system's whole process table, unscoped.
//
// This test runs only as PID 1 of a PID namespace of its own, with a /proc
// of its own (scripts/in-private-pid-namespace.sh, see CMakeLists.txt): every
// process it can see, and so every process kill all could reach, is one of
// its own. Run any other way, each test skips.

#include "tests/support/controller_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovimar::testing {
namespace {

namespace fs = std::filesystem;

#define ONLY_IN_A_PRIVATE_PID_NAMESPACE()                                                     \
    if (getpid() != 1)                                                                        \
    GTEST_SKIP() << "kill all reaches every process it can see: runs only as PID 1 of a PID " \
                    "namespace of its own (scripts/in-private-pid-namespace.sh)"

void copySleepTo(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    chmod(path.c_str(), 0755);
}

// A child of the test, started with its arguments as they stand; stopped and
// reaped when the object goes.
class Child {
public:
    explicit Child(std::vector<std::string> argv, std::optional<uid_t> asUser = std::nullopt,
                   gid_t group = 0) {
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // Quiet: the viewer prints the file it follows.
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) dup2(quiet, 1);
            if (asUser &&
                (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*asUser) != 0))
                _exit(126);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    std::string id() const { return std::to_string(pid_); }
    // Whether it has started `first` (its arguments begin with it).
    bool hasStarted(const std::string& first) const {
        return pollUntil(
            [&] { return readFile("/proc/" + id() + "/cmdline").rfind(first + '\0', 0) == 0; });
    }
    // Its wait status once it has ended, within the deadline.
    std::optional<int> waitForEnd() {
        int status = 0;
        const bool ended = pollUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!ended) return std::nullopt;
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

class KillAllInPrivateNamespace : public ::testing::Test {
protected:
    ControllerRig rig_{RigOptions::withoutWindow(bundleOfItsOwn())};

private:
    static std::string bundleOfItsOwn() {
        static TempDir dir("tovimar-kill-all");
        // Another user must reach the bundle to run from it.
        chmod(dir.path().c_str(), 0755);
        const std::string bundle = dir / "Tovimar.app";
        writeBundle(bundle, {.identifier = "com.tovimar.killall"});
        return bundle;
    }
};

TEST_F(KillAllInPrivateNamespace, WithNothingRunningSaysSo) {
    ONLY_IN_A_PRIVATE_PID_NAMESPACE();
    rig_.controller().killAll(nullptr);
    rig_.drainQueue();
    EXPECT_EQ(rig_.console(), "\n*** No Tovimar processes found...\n");
    EXPECT_EQ(rig_.standardOutput(), "");
}

// Ends what runs from inside the bundle (its Wine, its start script) and
// nothing else: not the launcher in the bundle's Contents/MacOS, not a viewer
// of a file whose path merely names "Tovimar" and "app", not another user's
// process from the very same bundle.
TEST_F(KillAllInPrivateNamespace, EndsOnlyTheProgramsProcessesOfThisUser) {
    ONLY_IN_A_PRIVATE_PID_NAMESPACE();
    const std::string bundle = rig_.bundlePath();
    const std::string wine = bundle + "/Contents/Frameworks/Wine.bundle/bin/wine";
    const std::string launcher = bundle + "/Contents/MacOS/tovimar";
    const std::string script = bundle + "/Contents/Resources/startwine.sh";
    const std::string notes = rig_.scratch("Tovimar notes") + "/app.txt";
    copySleepTo(wine);
    copySleepTo(launcher);
    writeFileAt(notes, "remember\n");

    Child program({wine, "600"});
    Child startScript({"/bin/bash", "-c", "exec -a \"$0\" /bin/sleep 600", script});
    Child ownLauncher({launcher, "600"});
    Child viewer({"/usr/bin/tail", "-f", notes});
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    Child otherUser({wine, "601"}, nobody->pw_uid, nobody->pw_gid);
    ASSERT_TRUE(program.hasStarted(wine) && startScript.hasStarted(script) &&
                ownLauncher.hasStarted(launcher) && viewer.hasStarted("/usr/bin/tail"));
    if (!otherUser.hasStarted(wine))
        GTEST_SKIP() << "this namespace has no other user to run a process as";

    rig_.controller().killAll(nullptr);
    rig_.drainQueue();

    // In the order of their ids.
    std::vector<pid_t> ended = {program.pid(), startScript.pid()};
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(rig_.console(), "\n*** Killing Tovimar processes(" + std::to_string(ended[0]) + ", " +
                                  std::to_string(ended[1]) + ")...\n");
    for (Child* child : {&program, &startScript}) {
        const std::optional<int> status = child->waitForEnd();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    }
    EXPECT_TRUE(processRuns(ownLauncher.pid()));
    EXPECT_TRUE(processRuns(viewer.pid()));
    EXPECT_TRUE(processRuns(otherUser.pid()));
    EXPECT_EQ(rig_.standardOutput(), "");
}

// A text that is no process id never reaches kill(2), where "-1" would end
// every process the launcher may signal and "0" its own process group.
TEST_F(KillAllInPrivateNamespace, KillerSignalsOnlyRealProcessIds) {
    ONLY_IN_A_PRIVATE_PID_NAMESPACE();
    Child listed({"/bin/sleep", "600"});
    Child bystander({"/bin/sleep", "601"});
    ASSERT_TRUE(listed.hasStarted("/bin/sleep") && bystander.hasStarted("/bin/sleep"));

    rig_.controller().killPIDs({"-1", "0", "abc", "+5", " 7", "", listed.id()});

    const std::optional<int> status = listed.waitForEnd();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    EXPECT_TRUE(processRuns(bystander.pid()));
    EXPECT_TRUE(processRuns(getpid()));
    const std::vector<std::string> refused = {"-1", "0", "abc", "+5", " 7", ""};
    std::vector<std::string> expected;
    for (const std::string& text : refused)
        expected.push_back("ERROR: kill: " + text + ": arguments must be process or job IDs");
    EXPECT_EQ(rig_.standardOutputLines(), expected);
}

// An id given to another process between the look and the kill: the killer
// signals the listed process through the pidfd it took while listing, so the
// process that has the id now is not reached, and the kill is reported as one
// of a process that has ended.
TEST_F(KillAllInPrivateNamespace, AnIdGivenToAnotherProcessSinceTheLookIsNotSignalled) {
    ONLY_IN_A_PRIVATE_PID_NAMESPACE();
    const std::string wine = rig_.bundlePath() + "/Contents/Frameworks/Wine.bundle/bin/wine";
    copySleepTo(wine);
    pid_t reused = 0;
    {
        Child listed({wine, "600"});
        ASSERT_TRUE(listed.hasStarted(wine));
        const PIDList found = rig_.controller().findPIDs("");
        ASSERT_EQ(std::count(found.begin(), found.end(), listed.id()), 1) << listed.id();
        reused = listed.pid();
    }  // ended and reaped here

    // The namespace's next process gets the same id.
    const int lastPid = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (lastPid < 0) GTEST_SKIP() << "ns_last_pid cannot be set here";
    const std::string before = std::to_string(reused - 1);
    const bool set =
        write(lastPid, before.data(), before.size()) == static_cast<ssize_t>(before.size());
    close(lastPid);
    if (!set) GTEST_SKIP() << "ns_last_pid cannot be set here";
    Child newcomer({"/bin/sleep", "600"});
    if (newcomer.pid() != reused) GTEST_SKIP() << "the id went to another process first";
    ASSERT_TRUE(newcomer.hasStarted("/bin/sleep"));

    rig_.controller().killPIDs({std::to_string(reused)});

    EXPECT_TRUE(processRuns(newcomer.pid()));
    EXPECT_EQ(rig_.standardOutputLines(),
              std::vector<std::string>{"ERROR: kill: (" + std::to_string(reused) +
                                       ") - No such process"});
    // A later look that lists the newcomer lets the killer reach it.
    const PIDList found = rig_.controller().findPIDs("/bin/sleep 600");
    ASSERT_EQ(found, PIDList{newcomer.id()});
    rig_.controller().killPIDs(found);
    const std::optional<int> status = newcomer.waitForEnd();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
}

}  // namespace
}  // namespace tovimar::testing
