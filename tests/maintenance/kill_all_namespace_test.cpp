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

// A child of the test, started with its arguments as they stand, in the Wine
// prefix `prefix` when one is given; stopped and reaped when the object goes.
class Child {
public:
    explicit Child(std::vector<std::string> argv,
                   std::optional<std::string> prefix = std::nullopt) {
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // Quiet: the viewer prints the file it follows.
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) dup2(quiet, 1);
            if (prefix) setenv("WINEPREFIX", prefix->c_str(), 1);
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

// The live processes (not zombies) whose command line begins with `first`.
std::vector<pid_t> processesRunning(const std::string& first) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (readFile(entry.path() / "cmdline").rfind(first + '\0', 0) == 0 &&
            processRuns(std::stol(name)))
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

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
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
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

// Ends the program's processes of this user and this prefix, and what they
// started, and nothing else: a process whose executable lies inside the bundle
// (its Wine), a script of the bundle and its children, Wine of this prefix
// from another folder; not the launcher in Contents/MacOS, not a viewer of a
// file inside the bundle or of one whose path names "Tovimar" and "app", not
// another user's process from the very same bundle and prefix (started with
// setpriv), not this user's copy of another prefix. One that ignores SIGTERM
// is ended with SIGKILL, and so are the many children of one that forks fast.
TEST_F(KillAllInPrivateNamespace, EndsOnlyTheProgramsProcessesOfThisUserAndPrefix) {
    ONLY_IN_A_PRIVATE_PID_NAMESPACE();
    const std::string bundle = rig_.bundlePath();
    const Result<std::string> place = rig_.controller().prefixDirectory();
    ASSERT_TRUE(place) << place.error();
    const std::string prefix = *place;
    const std::string other = prefix + "-other";
    const std::string wine = bundle + "/Contents/Frameworks/Wine.bundle/bin/wine";
    const std::string launcher = bundle + "/Contents/MacOS/tovimar";
    const std::string script = bundle + "/Contents/Resources/startwine.sh";
    const std::string stubborn = bundle + "/Contents/Resources/stubborn.sh";
    const std::string forker = bundle + "/Contents/Resources/forker.sh";
    const std::string elsewhere = rig_.scratch("elsewhere") + "/bin/wine";
    const std::string notes = rig_.scratch("Tovimar notes") + "/app.txt";
    const std::string sleeper = rig_.scratch("sleeper");
    for (const std::string& path : {wine, launcher, elsewhere, sleeper}) copySleepTo(path);
    writeFileAt(notes, "remember\n");
    writeFileAt(script, "#!/bin/bash\n" + sleeper + " 600\n", true);
    writeFileAt(stubborn, "#!/bin/bash\ntrap '' TERM\nwhile :; do /bin/sleep 1; done\n", true);
    // Its children ignore SIGTERM as it does.
    writeFileAt(
        forker,
        "#!/bin/bash\ntrap '' TERM\nfor i in $(seq 400); do " + sleeper + " 600 & done\nwait\n",
        true);
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string uid = std::to_string(nobody->pw_uid);

    Child program({wine, "600"}, prefix);
    Child startScript({script}, prefix);
    Child ignoresTerm({stubborn}, prefix);
    Child forks({forker}, prefix);
    Child otherFolder({elsewhere, "600"}, prefix);
    Child ownLauncher({launcher, "600"}, prefix);
    Child viewer({"/usr/bin/tail", "-f", notes}, prefix);
    Child plistViewer({"/usr/bin/tail", "-f", bundle + "/Contents/Info.plist"}, prefix);
    Child otherPrefix({wine, "602"}, other);
    Child otherUser({"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups", "--",
                     wine, "601"},
                    prefix);
    ASSERT_TRUE(program.hasStarted(wine) && startScript.hasStarted("/bin/bash") &&
                ignoresTerm.hasStarted("/bin/bash") && forks.hasStarted("/bin/bash") &&
                otherFolder.hasStarted(elsewhere) && ownLauncher.hasStarted(launcher) &&
                viewer.hasStarted("/usr/bin/tail") && plistViewer.hasStarted("/usr/bin/tail") &&
                otherPrefix.hasStarted(wine));
    if (!otherUser.hasStarted(wine))
        GTEST_SKIP() << "this namespace has no other user to run a process as";
    // The script's sleeper and the forker's 400.
    ASSERT_TRUE(pollUntil([&] { return processesRunning(sleeper).size() == 401; }));

    rig_.controller().killAll(nullptr);
    rig_.drainQueue();
    // The orphans this PID 1 inherits stay zombies, which run no more.
    ASSERT_TRUE(rig_.turnUntil(
        [&] { return processesRunning(sleeper).empty() && !processRuns(ignoresTerm.pid()); }));

    EXPECT_EQ(rig_.console().rfind("\n*** Killing Tovimar processes(", 0), 0u) << rig_.console();
    EXPECT_EQ(rig_.console().find("would not end"), std::string::npos) << rig_.console();
    for (Child* child : {&program, &startScript, &otherFolder}) {
        const std::optional<int> status = child->waitForEnd();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
    }
    for (Child* child : {&ignoresTerm, &forks}) {
        const std::optional<int> status = child->waitForEnd();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
    }
    for (Child* child : {&ownLauncher, &viewer, &plistViewer, &otherPrefix, &otherUser})
        EXPECT_TRUE(processRuns(child->pid())) << child->id();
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
        const PIDList found = rig_.findPIDs("");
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
    const PIDList found = rig_.findPIDs("/bin/sleep 600");
    ASSERT_EQ(found, PIDList{newcomer.id()});
    rig_.controller().killPIDs(found);
    const std::optional<int> status = newcomer.waitForEnd();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
}

}  // namespace
}  // namespace tovimar::testing
