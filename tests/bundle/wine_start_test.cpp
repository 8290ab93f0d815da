// The prefix builder and the start script with the bundled Wine, on a private
// X server each.
//
// The suite builds one prefix with the prefix builder (that build is itself
// under test) and the start script's cases run on it through XDG_DATA_HOME,
// each with a fresh HOME. Every case ends the Wine it started, and its X
// server, before the next one begins.

#include "tests/support/child_run.h"
#include "tests/support/test_paths.h"
#include "tests/support/wine_fixture.h"
#include "tests/support/xvfb_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <ostream>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace tovimar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kBuilder;
using testing::kBundle;
using testing::kStartScript;
using testing::kTemplate;
using testing::TempDir;

using testing::kBundleIdentifier;
constexpr std::uintmax_t kLogCap = 32u * 1024 * 1024;
const std::string kLogCutNote = "[startwine.sh: log cut at " + std::to_string(kLogCap) + " bytes]";

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string readLink(const std::string& path) {
    std::error_code ec;
    return fs::read_symlink(path, ec).string();
}

std::string commandLineOf(int pid) {
    std::string text = testing::readFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    return text;
}

bool isInsideBundle(const std::string& path) {
    return path.rfind(fs::canonical(kBundle).string() + "/", 0) == 0;
}

// The path of the announcement, when one chunk of standard output holds the
// whole line "wineerrorpath PATH\n" from its start.
std::optional<std::string> announcedLog(const std::vector<std::string>& chunks) {
    static const std::string word = "wineerrorpath ";
    for (const auto& chunk : chunks) {
        const auto at = chunk.find(word);
        if (at == std::string::npos) continue;
        const auto end = chunk.find('\n', at);
        if (end == std::string::npos || (at > 0 && chunk[at - 1] != '\n')) return std::nullopt;
        return chunk.substr(at + word.size(), end - at - word.size());
    }
    return std::nullopt;
}

bool fileContains(const std::string& path, const std::string& text) {
    return testing::readFile(path).find(text) != std::string::npos;
}

// The prefix every case runs on, built once for the whole test program.
struct SharedPrefix {
    TempDir* data = nullptr;
    std::string prefix;
    testing::ChildResult build;
    size_t leftAfterBuild = 0;
};
SharedPrefix shared;

class SharedPrefixEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        shared.data = new TempDir("tovimar-wine-data");
        shared.prefix = *shared.data / kBundleIdentifier;
        const std::string home = *shared.data / "builder-home";
        fs::create_directories(home);
        const auto start = std::chrono::steady_clock::now();
        shared.build = testing::runChild({kBuilder, kTemplate, shared.prefix, kBundleIdentifier},
                                         testing::builderEnvironment({{"HOME", home}}), 600s);
        std::cout << "[ timing ] prefix built in " << secondsSince(start) << " s\n";
        shared.leftAfterBuild = testing::wineProcessesOf(kBundle, shared.prefix).size();
        testing::stopWine(kBundle, shared.prefix);
    }
    void TearDown() override {
        testing::stopWine(kBundle, shared.prefix);
        delete shared.data;
        shared.data = nullptr;
    }
};
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new SharedPrefixEnvironment);

class WineStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (shared.build.status != 0 || !fs::exists(prefix_ + "/system.reg"))
            GTEST_SKIP() << "no prefix to run on; see PrefixBuilderTest";
    }

    // The start script's environment for a case: its own HOME, the shared
    // prefix (as the launcher names it), and whatever the case adds.
    std::vector<std::string> environment(std::map<std::string, std::string> extra = {}) const {
        extra.emplace("HOME", home_.path());
        extra.emplace("XDG_DATA_HOME", shared.data->path());
        auto variables = testing::startScriptVariables(prefix_);
        variables["TOVIMAR_BUNDLE_IDENTIFIER"] = identifier_;
        return testing::startScriptEnvironment(variables, extra);
    }

    // The identifier names the log folder, which falls back to one shared
    // folder in /tmp: each test has its own, so tests that run at the same
    // time (here or in another checkout) never remove each other's.
    const std::string identifier_ = kBundleIdentifier + "-test" + std::to_string(::getpid());

    const std::string& prefix_ = shared.prefix;
    // A plain path: the start script keeps its logs below it.
    TempDir home_{"tovimar-wine-home", TempDir::Where::tmp};
};

// The suite's build, looked at as the prefix builder's result.
TEST(PrefixBuilderTest, BuildsAPrefixFromTheTemplate) {
    const std::string& prefix_ = shared.prefix;
    ASSERT_EQ(shared.build.status, 0) << shared.build.out << shared.build.err;
    EXPECT_NE(shared.build.out.find("Wine prefix ready: " + prefix_), std::string::npos)
        << shared.build.out;
    EXPECT_TRUE(fs::is_regular_file(prefix_ + "/drive_c/tovimar/tovimar-demo.exe"));
    EXPECT_TRUE(fs::is_regular_file(prefix_ + "/system.reg"));
    EXPECT_TRUE(fs::is_directory(prefix_ + "/drive_c/windows/system32"));
    // A complete prefix says which Wine made it.
    EXPECT_TRUE(fileContains(prefix_ + "/version", "wine-"));
    // A crash ends the program instead of waiting in a dialog.
    EXPECT_TRUE(fileContains(prefix_ + "/user.reg", "\"ShowCrashDialog\"=dword:00000000"));
    // Made without running Wine, and moved into place finished; the lock of
    // the builders stays beside it.
    EXPECT_EQ(shared.leftAfterBuild, 0u);
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(shared.data->path()))
        entries.insert(entry.path().filename().string());
    EXPECT_EQ(entries, (std::set<std::string>{kBundleIdentifier, "." + kBundleIdentifier + ".lock",
                                              "builder-home"}));
    EXPECT_EQ(testing::readFile(prefix_ + "/version"),
              testing::readFile(testing::kRuntimeVersionFile));
    // Nothing in the prefix remembers where it was made.
    EXPECT_FALSE(fileContains(prefix_ + "/system.reg", "." + kBundleIdentifier + "."));
    EXPECT_FALSE(fileContains(prefix_ + "/user.reg", "." + kBundleIdentifier + "."));
}

TEST_F(WineStartTest, StartsTheProgramWithoutArguments) {
    testing::Xvfb x;
    ASSERT_TRUE(x.ok()) << x.error();
    const auto start = std::chrono::steady_clock::now();
    testing::ChildRun run({kStartScript}, environment({{"DISPLAY", x.display()}}));
    testing::WineCleanup cleanup(kBundle, prefix_);
    ASSERT_TRUE(run.started());

    const auto window = x.waitForWindowTitled("Tovimar", 120s);
    ASSERT_TRUE(window) << "stdout:\n" << run.out() << "stderr:\n" << run.err();
    std::cout << "[ timing ] window on screen " << secondsSince(start) << " s after the start\n";

    const auto log = announcedLog(run.outChunks());
    ASSERT_TRUE(log) << "no whole announcement in one read:\n" << run.out();
    EXPECT_EQ(log->rfind(home_.path() + "/.local/state/" + identifier_ + "/logs/wine-", 0), 0u)
        << *log;
    EXPECT_EQ(log->find_first_of(" \t\n"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(*log));

    // The program's output: standard output through the script, standard
    // error into the log.
    EXPECT_TRUE(run.waitForOutput(
        [](const std::string& out, const std::string&) {
            return out.find("tovimar-demo: started") != std::string::npos;
        },
        60s))
        << run.out();
    EXPECT_NE(run.out().find("Starting " + prefix_ + "/drive_c/tovimar/tovimar-demo.exe"),
              std::string::npos)
        << run.out();
    EXPECT_EQ(run.out().find("Wine prefix:"), std::string::npos) << "steps only with -v";
    EXPECT_TRUE(testing::pollUntil(
        [&] { return fileContains(*log, "tovimar-demo: this line goes to standard error"); }, 60s))
        << testing::readFile(*log);

    // The program runs from the bundle's Wine, and so does Wine's server.
    ASSERT_GT(window->pid, 0);
    EXPECT_TRUE(isInsideBundle(readLink("/proc/" + std::to_string(window->pid) + "/exe")));
    EXPECT_NE(commandLineOf(window->pid).find("tovimar-demo.exe"), std::string::npos);
    bool serverInBundle = false;
    for (pid_t pid : testing::wineProcessesOf(kBundle, prefix_)) {
        const std::string exe = readLink("/proc/" + std::to_string(pid) + "/exe");
        serverInBundle = serverInBundle || fs::path(exe).filename() == "wineserver";
    }
    EXPECT_TRUE(serverInBundle);
}

TEST_F(WineStartTest, DebugChannelsReachWineAndStepsAreShown) {
    testing::Xvfb x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::ChildRun run({kStartScript, "-d", "+loaddll", "-v"},
                          environment({{"DISPLAY", x.display()}}));
    testing::WineCleanup cleanup(kBundle, prefix_);
    ASSERT_TRUE(run.started());

    ASSERT_TRUE(x.waitForWindowTitled("Tovimar", 120s)) << run.out() << run.err();
    const auto log = announcedLog(run.outChunks());
    ASSERT_TRUE(log) << run.out();
    EXPECT_TRUE(testing::pollUntil(
        [&] {
            const std::string text = testing::readFile(*log);
            return text.find(":loaddll:") != std::string::npos &&
                   text.find("tovimar-demo.exe") != std::string::npos;
        },
        60s))
        << testing::readFile(*log);
    const std::vector<std::string> steps = {"Bundle: ", "Wine runtime: ", "Wine prefix: " + prefix_,
                                            "Wine debug channels: +loaddll", "Program: "};
    for (const auto& step : steps) {
        EXPECT_NE(run.out().find(step), std::string::npos) << step << " missing in\n" << run.out();
    }
}

TEST_F(WineStartTest, CapsTheLogAndKeepsWineRunning) {
    testing::Xvfb x;
    ASSERT_TRUE(x.ok()) << x.error();
    // Relay tracing writes far more than the cap within seconds.
    testing::ChildRun run({kStartScript, "-d", "+relay"}, environment({{"DISPLAY", x.display()}}));
    testing::WineCleanup cleanup(kBundle, prefix_);
    ASSERT_TRUE(run.started());

    ASSERT_TRUE(run.waitForOutput(
        [](const std::string& out, const std::string&) {
            return out.find("wineerrorpath ") != std::string::npos;
        },
        60s));
    const auto log = announcedLog(run.outChunks());
    ASSERT_TRUE(log) << run.out();
    ASSERT_TRUE(testing::pollUntil([&] { return fileContains(*log, kLogCutNote); }, 180s))
        << fs::file_size(*log);
    EXPECT_LE(fs::file_size(*log), kLogCap + kLogCutNote.size() + 2);
    // Past the cap Wine still runs and gets its window on screen.
    const auto window = x.waitForWindowTitled("Tovimar", 180s);
    ASSERT_TRUE(window);
    EXPECT_FALSE(run.waitForExit(0ms)) << "the script ended";
    EXPECT_EQ(::kill(window->pid, 0), 0) << "the program ended";
}

struct LogPlaceCase {
    const char* name;
    const char* homeName;       // HOME below the case's directory
    const char* stateHome;      // XDG_STATE_HOME: "" unset, "@" the case's directory + "/state"
    const char* expectedStart;  // "@" the state directory, "~" HOME/.local/state, "/tmp" the
                                // folder of this user's in /tmp
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LogPlaceCase& value, std::ostream* out) { *out << value.name; }

class LogPlaceTest : public WineStartTest, public ::testing::WithParamInterface<LogPlaceCase> {};

TEST_P(LogPlaceTest, IsAnAbsolutePathWithoutSpaces) {
    const auto& param = GetParam();
    const std::string home = home_ / param.homeName;
    fs::create_directories(home);
    std::map<std::string, std::string> extra = {{"HOME", home}, {"TOVIMAR_DEMO_MODE", "exit:7"}};
    const std::string state = home_ / "state";
    if (std::string(param.stateHome) == "@") {
        extra["XDG_STATE_HOME"] = state;
    } else if (*param.stateHome) {
        extra["XDG_STATE_HOME"] = param.stateHome;
    }
    testing::ChildRun run({kStartScript}, environment(extra));
    testing::WineCleanup cleanup(kBundle, prefix_);
    ASSERT_TRUE(run.started());

    // The program exits at once; the script ends with Wine's status.
    EXPECT_EQ(run.waitForExit(120s), 7) << run.out() << run.err();
    const auto log = announcedLog(run.outChunks());
    ASSERT_TRUE(log) << run.out();
    EXPECT_EQ(log->front(), '/');
    EXPECT_EQ(log->find_first_of(" \t\n"), std::string::npos) << *log;
    EXPECT_TRUE(fs::is_regular_file(*log));
    std::string expected = param.expectedStart;
    if (expected == "@") expected = state + "/" + identifier_ + "/logs/wine-";
    if (expected == "~") expected = home + "/.local/state/" + identifier_ + "/logs/wine-";
    if (expected == "/tmp") expected = "/tmp/" + identifier_ + "-logs.";
    EXPECT_EQ(log->rfind(expected, 0), 0u) << *log;
    if (log->rfind("/tmp/", 0) == 0) fs::remove_all(fs::path(*log).parent_path());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogPlaceTest,
    ::testing::Values(LogPlaceCase{"UnderTheStateDirectoryOfHome", "home", "", "~"},
                      LogPlaceCase{"UnderXdgStateHome", "home", "@", "@"},
                      LogPlaceCase{"TmpWhenHomeHasASpace", "my home", "", "/tmp"},
                      LogPlaceCase{"TmpWhenStateHomeIsRelative", "home", "relative/state", "/tmp"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Starts whose own log folder cannot be used keep their logs in one folder in
// /tmp, not in a new one each time.
TEST_F(WineStartTest, AnUnusableLogFolderFallsBackToOneFolderInTmp) {
    const std::string home = home_ / "my home";
    fs::create_directories(home);
    std::vector<fs::path> folders;
    for (int i = 0; i < 2; ++i) {
        testing::ChildRun run({kStartScript},
                              environment({{"HOME", home}, {"TOVIMAR_DEMO_MODE", "exit:0"}}));
        testing::WineCleanup cleanup(kBundle, prefix_);
        ASSERT_EQ(run.waitForExit(120s), 0) << run.out() << run.err();
        const auto log = announcedLog(run.outChunks());
        ASSERT_TRUE(log) << run.out();
        folders.push_back(fs::path(*log).parent_path());
    }
    EXPECT_EQ(folders[0], folders[1]);
    EXPECT_EQ(folders[0].string().rfind("/tmp/" + identifier_ + "-logs.", 0), 0u);
    fs::remove_all(folders[0]);
}

// One read of the launcher sees the whole announcement only if the script
// wrote it with one call; a reader that is fast enough cannot prove that, so
// look at the script's own write calls.
TEST_F(WineStartTest, AnnouncesTheLogInOneWrite) {
    const std::string strace = "/usr/bin/strace";
    if (testing::runChild({strace, "-o", "/dev/null", "/bin/true"}, testing::childEnvironment({}))
            .status != 0)
        GTEST_SKIP() << "strace cannot trace here";
    const std::string trace = home_ / "trace";
    testing::ChildRun run({strace, "-o", trace, "-s", "4096", "-e", "trace=write", "-e",
                           "signal=none", "--", kStartScript},
                          environment({{"TOVIMAR_DEMO_MODE", "exit:0"}}));
    testing::WineCleanup cleanup(kBundle, prefix_);
    ASSERT_EQ(run.waitForExit(120s), 0) << run.out() << run.err();
    const auto log = announcedLog(run.outChunks());
    ASSERT_TRUE(log) << run.out();

    const std::string line = "wineerrorpath " + *log;
    const std::string call = "write(1, \"" + line + "\\n\", " + std::to_string(line.size() + 1) +
                             ") = " + std::to_string(line.size() + 1);
    EXPECT_TRUE(fileContains(trace, call)) << call << "\nnot in\n" << testing::readFile(trace);
}

TEST_F(WineStartTest, KeepsTheLogsOfTheLastFiveRuns) {
    const std::string logs = home_ / (".local/state/" + identifier_ + "/logs");
    fs::create_directories(logs);
    std::set<std::string> expected;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "wine-20000101-00000" + std::to_string(i) + "-1.log";
        testing::writeFile(logs + "/" + name, "old\n");
        if (i >= 2) expected.insert(name);
    }
    testing::ChildRun run({kStartScript}, environment({{"TOVIMAR_DEMO_MODE", "exit:0"}}));
    testing::WineCleanup cleanup(kBundle, prefix_);
    ASSERT_EQ(run.waitForExit(120s), 0) << run.out() << run.err();
    const auto log = announcedLog(run.outChunks());
    ASSERT_TRUE(log) << run.out();
    expected.insert(fs::path(*log).filename().string());

    std::set<std::string> kept;
    for (const auto& entry : fs::directory_iterator(logs))
        kept.insert(entry.path().filename().string());
    EXPECT_EQ(kept, expected);
}

TEST_F(WineStartTest, ACrashEndsTheRunWithoutADialog) {
    testing::Xvfb x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::ChildRun run({kStartScript},
                          environment({{"DISPLAY", x.display()}, {"TOVIMAR_DEMO_MODE", "crash"}}));
    testing::WineCleanup cleanup(kBundle, prefix_);
    const auto status = run.waitForExit(120s);
    ASSERT_TRUE(status) << "the script still waits for the crashed program";
    EXPECT_NE(*status, 0);
    const auto log = announcedLog(run.outChunks());
    ASSERT_TRUE(log) << run.out();
    EXPECT_TRUE(fileContains(*log, "Unhandled page fault")) << testing::readFile(*log);
    EXPECT_FALSE(x.waitForWindowTitled("Program Error", 0ms, false));
}

// The launcher's configuration reset deletes the prefix's "version" file; the
// next start refreshes the prefix in place, here while the program of the
// start before still runs (its Wine server with it): the program is back,
// the user's own files stay, "version" is back, and the running program
// goes on.
TEST_F(WineStartTest, AStartAfterAConfigurationResetRefreshesThePrefixWhileTheProgramRuns) {
    testing::Xvfb x;
    ASSERT_TRUE(x.ok()) << x.error();
    ASSERT_TRUE(fs::is_regular_file(prefix_ + "/version"));
    testing::ChildRun first({kStartScript}, environment({{"DISPLAY", x.display()}}));
    testing::WineCleanup cleanup(kBundle, prefix_);
    const auto running = x.waitForWindowTitled("Tovimar", 120s);
    ASSERT_TRUE(running) << first.out() << first.err();

    const std::string userFile = prefix_ + "/drive_c/users/recording.txt";
    testing::writeFile(userFile, "the user's own file\n");
    fs::remove(prefix_ + "/version");
    fs::remove(prefix_ + "/drive_c/tovimar/tovimar-demo.exe");

    testing::ChildRun second({kStartScript, "-v"}, environment({{"DISPLAY", x.display()}}));
    auto programWindows = [&] {
        int count = 0;
        for (const auto& window : x.topLevelWindows())
            count += window.title == "Tovimar" && window.viewable ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(testing::pollUntil([&] { return programWindows() == 2; }, 300s))
        << second.out() << second.err();
    EXPECT_NE(second.out().find("Refreshing the Wine configuration"), std::string::npos)
        << second.out();
    EXPECT_EQ(second.out().find("Waiting for the Wine server"), std::string::npos) << second.out();
    EXPECT_EQ(testing::readFile(prefix_ + "/version"),
              testing::readFile(testing::kRuntimeVersionFile));
    EXPECT_TRUE(fs::is_regular_file(prefix_ + "/drive_c/tovimar/tovimar-demo.exe"));
    EXPECT_EQ(testing::readFile(prefix_ + "/.update-timestamp"), "disable\n");
    EXPECT_EQ(testing::readFile(userFile), "the user's own file\n");
    EXPECT_EQ(::kill(running->pid, 0), 0) << "the program of the first start ended";
    fs::remove(userFile);
}

// The start script of `bundle` as a child, with the system's Wine out of
// sight when a mount namespace of its own can be had: then only the bundle's
// own runtime can run.
std::vector<std::string> withoutTheSystemsWine(const std::string& script, const TempDir& scratch) {
    static const std::string unshare = "/usr/bin/unshare";
    static const bool canHide = testing::runChild({unshare, "--mount", "--fork", "/bin/true"},
                                                  testing::childEnvironment({}))
                                    .status == 0;
    if (!canHide) {
        std::cout << "note: no mount namespace here; the system's Wine stays in sight\n";
        return {script};
    }
    const std::string empty = scratch / "empty";
    fs::create_directories(empty);
    return {unshare,
            "--mount",
            "--fork",
            "/bin/sh",
            "-c",
            "for d in /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine /usr/share/wine; do "
            "[ -d \"$d\" ] || continue; mount --bind \"$0\" \"$d\" || exit 99; done; exec \"$@\"",
            empty,
            script};
}

// A user's first start: no prefix yet, the script has the builder make it.
// The bundle is a copy at another path (a space and a quote in it), HOME and
// the user's name are not the build's, and the system's Wine is out of sight.
// The second start takes the prefix as it is.
TEST_F(WineStartTest, FirstStartMakesThePrefix) {
    testing::Xvfb x;
    ASSERT_TRUE(x.ok()) << x.error();
    const std::string copy = home_ / "Apps/Tovimar Copy's.app";
    fs::create_directories(fs::path(copy).parent_path());
    fs::copy(kBundle, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const std::string home = home_ / "home";
    fs::create_directories(home + "/Documents");
    const std::string user = "Zo\xC3\xAB O'Neil";
    const std::string prefix = home + "/.local/share/" + kBundleIdentifier;
    // What the launcher of the copy names.
    auto variables = testing::startScriptVariables(prefix);
    variables["TOVIMAR_WINE_RUNTIME"] =
        copy + "/Contents/Frameworks/Wine.bundle/Contents/Resources";
    variables["TOVIMAR_PREFIX_TEMPLATE"] = copy + "/Contents/Resources/wineprefix";
    variables["TOVIMAR_PREFIX_BUILDER"] =
        copy + "/Contents/Frameworks/Winetricks.bundle/Contents/MacOS/makeprefix";
    const auto env = testing::startScriptEnvironment(
        variables, {{"HOME", home}, {"USER", user}, {"DISPLAY", x.display()}});
    const auto argv = withoutTheSystemsWine(copy + "/Contents/Resources/startwine.sh", home_);

    const auto start = std::chrono::steady_clock::now();
    testing::ChildRun run(argv, env);
    testing::WineCleanup cleanup(copy, prefix);
    ASSERT_TRUE(run.started());
    const auto window = x.waitForWindowTitled("Tovimar", 300s);
    ASSERT_TRUE(window) << run.out() << run.err();
    std::cout << "[ timing ] first start: window on screen " << secondsSince(start)
              << " s after the start, prefix included\n";
    EXPECT_NE(run.out().find("wineprefixphase making\n"), std::string::npos) << run.out();
    EXPECT_NE(run.out().find("Wine prefix ready: " + prefix), std::string::npos) << run.out();
    EXPECT_NE(run.out().find("wineprefixphase ready\n"), std::string::npos) << run.out();
    // The copy's own Wine runs the program.
    EXPECT_EQ(readLink("/proc/" + std::to_string(window->pid) + "/exe")
                  .rfind(fs::canonical(copy).string() + "/", 0),
              0u);

    // The user's own profile folder, with its shell folders in the user's HOME.
    std::set<std::string> users;
    for (const auto& entry : fs::directory_iterator(prefix + "/drive_c/users"))
        users.insert(entry.path().filename().string());
    EXPECT_EQ(users, (std::set<std::string>{"Public", user}));
    EXPECT_EQ(readLink(prefix + "/drive_c/users/" + user + "/Documents"), home + "/Documents");
    // HOME has no Desktop folder: the profile keeps one of its own.
    EXPECT_TRUE(fs::is_directory(prefix + "/drive_c/users/" + user + "/Desktop"));
    EXPECT_FALSE(fs::is_symlink(prefix + "/drive_c/users/" + user + "/Desktop"));
    for (const char* file : {"system.reg", "user.reg", "userdef.reg"})
        EXPECT_FALSE(fileContains(prefix + "/" + file, "tovimartemplate")) << file;
    EXPECT_TRUE(fileContains(prefix + "/system.reg",
                             "\"ProfileImagePath\"=\"C:\\\\users\\\\Zo\\xeb O'Neil\"\n"));

    // The second start: the same prefix, nothing made again.
    ASSERT_TRUE(testing::stopWine(copy, prefix));
    ASSERT_TRUE(testing::pollUntil([&] { return !x.waitForWindowTitled("Tovimar", 0ms); }, 60s));
    testing::writeFile(prefix + "/drive_c/users/marker.txt", "still here\n");
    struct stat before {};
    ASSERT_EQ(::stat(prefix.c_str(), &before), 0);
    testing::ChildRun again(argv, env);
    ASSERT_TRUE(x.waitForWindowTitled("Tovimar", 120s)) << again.out() << again.err();
    EXPECT_EQ(again.out().find("wineprefixphase"), std::string::npos) << again.out();
    struct stat after {};
    ASSERT_EQ(::stat(prefix.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(testing::readFile(prefix + "/drive_c/users/marker.txt"), "still here\n");
}

// The builder links the profile's shell folders without running Wine; Wine's
// own registration of its shell folders (shell32) makes the same links.
TEST_F(WineStartTest, ShellFoldersAreLinkedAsWineLinksThem) {
    const std::string home = home_ / "home";
    for (const char* folder : {"Bilder", "Music", "Movies", "Templates", "docs"})
        fs::create_directories(home + "/" + folder);
    testing::writeFileAt(home + "/.config/user-dirs.dirs",
                         "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                         "XDG_DOCUMENTS_DIR=\"" +
                             home +
                             "/docs\"\n"
                             "XDG_MUSIC_DIR=\"$HOME/Missing\"\n");
    const std::string prefix = home_ / "prefix";
    auto env = testing::builderEnvironment({{"HOME", home}, {"USER", "tester"}});
    const auto built = testing::runChild({kBuilder, kTemplate, prefix, kBundleIdentifier}, env);
    ASSERT_EQ(built.status, 0) << built.err;

    const std::string profile = prefix + "/drive_c/users/tester";
    auto links = [&] {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(profile))
            if (entry.is_symlink())
                found[entry.path().lexically_relative(profile).string()] = readLink(entry.path());
        return found;
    };
    const auto ours = links();
    ASSERT_EQ(ours.size(), 5u);
    for (const auto& [folder, target] : ours) fs::remove(profile + "/" + folder);

    testing::WineCleanup cleanup(kBundle, prefix);
    env.push_back("WINEPREFIX=" + prefix);
    const auto registered = testing::runChild(
        {testing::wineRuntimeOf(kBundle) + "/bin/wine", "regsvr32", "shell32.dll"}, env, 300s);
    ASSERT_EQ(registered.status, 0) << registered.out << registered.err;
    EXPECT_EQ(links(), ours);
}

// ---- Windows programs we did not write, of both kinds ----

struct StandInCase {
    const char* name;
    const char* program;
    const char* bits;
};

void PrintTo(const StandInCase& c, std::ostream* os) { *os << c.name; }

class StandInTest : public WineStartTest, public ::testing::WithParamInterface<StandInCase> {
protected:
    // Runs the stand-in in the shared prefix with the bundle's Wine; its one
    // line of output.
    std::string runStandIn(const std::string& display) {
        const auto result = testing::runChild(
            {testing::wineRuntimeOf(kBundle) + "/bin/wine", GetParam().program},
            environment({{"DISPLAY", display}, {"WINEPREFIX", prefix_}, {"WINEDEBUG", "-all"}}),
            120s);
        testing::stopWine(kBundle, prefix_);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        return result.out;
    }
};

// The prefix reports Windows 10 to 32-bit and 64-bit programs alike.
TEST_P(StandInTest, SeesWindows10) {
    testing::Xvfb x;
    ASSERT_TRUE(x.ok()) << x.error();
    const std::string line = runStandIn(x.display());
    EXPECT_EQ(line.rfind("windows 10.0.", 0), 0u) << line;
    EXPECT_NE(line.find(std::string(" bits ") + GetParam().bits + " "), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Kinds, StandInTest,
                         ::testing::Values(StandInCase{"SixtyFourBit", TOVIMAR_WINVER_64, "64"},
                                           StandInCase{"ThirtyTwoBit", TOVIMAR_WINVER_32, "32"}),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The value of "LogPixels" in the prefix's [Control Panel\\Desktop], or -1.
long desktopLogPixels(const std::string& prefix) {
    const std::string reg = testing::readFile(prefix + "/user.reg");
    const auto section = reg.find("[Control Panel\\\\Desktop]");
    if (section == std::string::npos) return -1;
    const auto end = reg.find("\n[", section + 1);
    const auto value = reg.find("\"LogPixels\"=dword:", section);
    if (value == std::string::npos || value > end) return -1;
    return std::stol(reg.substr(value + 18, 8), nullptr, 16);
}

// The desktop's scale reaches the prefix before Wine starts, and programs
// draw at it; a DPI the user chose afterwards is the user's.
TEST_F(WineStartTest, ThePrefixsDpiFollowsTheDesktopUntilTheUserChangesIt) {
    testing::Xvfb x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::WineCleanup cleanup(kBundle, prefix_);
    auto start = [&](const char* dpi) {
        const auto result = testing::runChild({kStartScript},
                                              environment({{"DISPLAY", x.display()},
                                                           {"TOVIMAR_DEMO_MODE", "exit:0"},
                                                           {"TOVIMAR_DESKTOP_DPI", dpi}}),
                                              120s);
        // Wine's own log, for a start that failed: its standard error.
        const auto log = announcedLog({result.out});
        EXPECT_EQ(result.status, 0) << result.out << result.err << "\nWine's log:\n"
                                    << (log ? testing::readFile(*log) : "(none announced)");
        testing::stopWine(kBundle, prefix_);
    };
    start("192");
    EXPECT_EQ(desktopLogPixels(prefix_), 192);
    EXPECT_EQ(testing::readFile(prefix_ + "/desktop-dpi"), "192\n");
    const auto seen = testing::runChild(
        {testing::wineRuntimeOf(kBundle) + "/bin/wine", TOVIMAR_WINVER_64},
        environment({{"DISPLAY", x.display()}, {"WINEPREFIX", prefix_}, {"WINEDEBUG", "-all"}}),
        120s);
    testing::stopWine(kBundle, prefix_);
    EXPECT_NE(seen.out.find(" dpi 192"), std::string::npos) << seen.out << seen.err;

    // The desktop changes its scale: the prefix follows.
    start("144");
    EXPECT_EQ(desktopLogPixels(prefix_), 144);

    // The user sets another DPI in Wine's own settings: it stays.
    const auto set = testing::runChild(
        {testing::wineRuntimeOf(kBundle) + "/bin/wine", "reg", "add",
         "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d", "120", "/f"},
        environment({{"WINEPREFIX", prefix_}, {"WINEDEBUG", "-all"}}), 120s);
    testing::stopWine(kBundle, prefix_);
    ASSERT_EQ(set.status, 0) << set.err;
    ASSERT_EQ(desktopLogPixels(prefix_), 120);
    start("192");
    EXPECT_EQ(desktopLogPixels(prefix_), 120);
    EXPECT_EQ(testing::readFile(prefix_ + "/desktop-dpi"), "144\n");

    // A value no DPI can have (what a file cut inside that line holds) is
    // not one the user set: the desktop's takes its place.
    std::string reg = testing::readFile(prefix_ + "/user.reg");
    const auto value = reg.find("\"LogPixels\"=dword:", reg.find("[Control Panel\\\\Desktop]"));
    ASSERT_NE(value, std::string::npos);
    reg.replace(value, reg.find('\n', value) - value, "\"LogPixels\"=dword:0");
    fs::remove(prefix_ + "/user.reg");
    testing::writeFile(prefix_ + "/user.reg", reg);
    ASSERT_EQ(desktopLogPixels(prefix_), 0);
    start("192");
    EXPECT_EQ(desktopLogPixels(prefix_), 192);
}

// A prefix Wine cannot refresh (its version record and part of system32
// gone): the start keeps it whole under another name, the user's files in
// it, makes a new one from the template, and starts the program.
TEST_F(WineStartTest, ADamagedPrefixIsKeptAsideAndMadeAnew) {
    TempDir data("tovimar-damaged");
    const std::string prefix = data / kBundleIdentifier;
    const auto made = testing::runChild({kBuilder, kTemplate, prefix, kBundleIdentifier},
                                        testing::builderEnvironment({{"HOME", home_.path()}}));
    ASSERT_EQ(made.status, 0) << made.err;
    fs::remove(prefix + "/version");
    for (const char* dll : {"kernel32.dll", "kernelbase.dll", "ntdll.dll"})
        fs::remove(prefix + "/drive_c/windows/system32/" + dll);
    testing::writeFile(prefix + "/drive_c/recording.wav", "the user's own\n");
    testing::Xvfb x;
    ASSERT_TRUE(x.ok()) << x.error();
    testing::WineCleanup cleanup(kBundle, prefix);
    const auto result =
        testing::runChild({kStartScript},
                          testing::startScriptEnvironment(testing::startScriptVariables(prefix),
                                                          {{"HOME", home_.path()},
                                                           {"XDG_DATA_HOME", data.path()},
                                                           {"DISPLAY", x.display()},
                                                           {"TOVIMAR_DEMO_MODE", "exit:0"}}),
                          300s);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    const std::string kept = "it is kept as " + prefix + ".damaged-";
    const auto at = result.out.find(kept);
    ASSERT_NE(at, std::string::npos) << result.out << result.err;
    const std::string damaged = result.out.substr(at + 14, result.out.find(',', at) - at - 14);
    EXPECT_EQ(testing::readFile(damaged + "/drive_c/recording.wav"), "the user's own\n");
    EXPECT_EQ(testing::readFile(prefix + "/version"),
              testing::readFile(testing::kRuntimeVersionFile));
    EXPECT_NE(result.out.find("tovimar-demo: started"), std::string::npos) << result.out;
    testing::stopWine(kBundle, damaged);
}

}  // namespace
}  // namespace tovimar
