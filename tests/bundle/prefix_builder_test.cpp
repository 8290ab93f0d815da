// The prefix builder making a user's prefix from the built template. That
// runs no Wine, so these cases run the built builder for many users, homes
// and interruptions; whether Wine agrees with the result is the Wine tests'
// business.

#include "tests/support/child_run.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace tovimar {
namespace {

namespace fs = std::filesystem;
using testing::kBuilder;
using testing::kTemplate;
using testing::TempDir;

const std::string& kPrefixName = testing::kBundleIdentifier;
const std::vector<std::string> kRegistryFiles = {"system.reg", "user.reg", "userdef.reg"};

std::set<std::string> entriesOf(const std::string& directory) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec))
        names.insert(entry.path().filename().string());
    return names;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class PrefixBuilderTest : public ::testing::Test {
protected:
    // Runs the builder for `user` (none: USER unset) with `home` as HOME
    // (the case's own unless given) and more of the environment.
    testing::ChildResult build(std::optional<std::string> user = "tester",
                               std::map<std::string, std::string> environment = {},
                               const std::string& templatePath = kTemplate) {
        environment.emplace("HOME", home_);
        auto env = testing::builderEnvironment(environment);
        std::erase_if(env, [](const std::string& e) { return e.rfind("USER=", 0) == 0; });
        if (user) env.push_back("USER=" + *user);
        return testing::runChild({kBuilder, templatePath, prefix_, kPrefixName}, env);
    }

    // A whole prefix for `user`: its version, its profile folder and no
    // trace of the template's user anywhere in the registry.
    void expectWholePrefixFor(const std::string& user) {
        EXPECT_EQ(testing::readFile(prefix_ + "/version"),
                  testing::readFile(testing::kRuntimeVersionFile));
        EXPECT_TRUE(fs::is_regular_file(prefix_ + "/system.reg"));
        // The user's alone, whatever the template's modes.
        EXPECT_EQ(fs::status(prefix_).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_TRUE(fs::is_regular_file(prefix_ + "/drive_c/tovimar/tovimar-demo.exe"));
        EXPECT_EQ(entriesOf(prefix_ + "/drive_c/users"), (std::set<std::string>{"Public", user}));
        for (const std::string& file : kRegistryFiles)
            EXPECT_FALSE(contains(testing::readFile(prefix_ + "/" + file), "tovimartemplate"))
                << file;
    }

    // Beside the prefix only the builders' lock, and the prefix when made.
    void expectNothingElseBeside(bool made) {
        std::set<std::string> expected = {"." + kPrefixName + ".lock"};
        if (made) expected.insert(kPrefixName);
        EXPECT_EQ(entriesOf(parent_), expected);
    }

    TempDir directory_{"tovimar-prefix-builder"};
    std::string home_ = directory_ / "home";
    std::string parent_ = directory_ / "data";
    std::string prefix_ = parent_ + "/" + kPrefixName;

    void SetUp() override { fs::create_directories(home_); }
};

struct UserCase {
    const char* name;
    std::optional<std::string> user;  // USER; none: unset
    std::string folder;               // the profile folder
    std::string inRegistry;           // the name as Wine's registry files write it
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const UserCase& value, std::ostream* out) { *out << value.name; }

class UserTest : public PrefixBuilderTest, public ::testing::WithParamInterface<UserCase> {};

TEST_P(UserTest, PrefixBelongsToTheUser) {
    const UserCase& c = GetParam();
    const auto result = build(c.user);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "Wine prefix ready: " + prefix_)) << result.out;
    std::string folder = c.folder;
    if (folder.empty()) folder = testing::runChild({"/usr/bin/id", "-un"}, {}).out;
    if (!folder.empty() && folder.back() == '\n') folder.pop_back();
    std::string inRegistry = c.inRegistry.empty() ? folder : c.inRegistry;

    expectWholePrefixFor(folder);
    expectNothingElseBeside(true);
    EXPECT_TRUE(contains(testing::readFile(prefix_ + "/system.reg"),
                         "\"ProfileImagePath\"=\"C:\\\\users\\\\" + inRegistry + "\"\n"));
    EXPECT_TRUE(contains(testing::readFile(prefix_ + "/user.reg"),
                         "\"Personal\"=\"C:\\\\users\\\\" + inRegistry + "\\\\Documents\"\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserTest,
    ::testing::Values(UserCase{"Plain", "alice", "alice", ""},
                      UserCase{"SpaceAndQuote", "Ann O'Neil", "Ann O'Neil", ""},
                      UserCase{"BeyondAscii", "J\xC3\xBCrgen", "J\xC3\xBCrgen", "J\\xfcrgen"},
                      UserCase{"BeyondAsciiBeforeAHexDigit",
                               "J\xC3\xBC"
                               "a",
                               "J\xC3\xBC"
                               "a",
                               "J\\x00fca"},
                      UserCase{"OutsideTheBasicPlane", "Ana\xF0\x9F\x8E\xA4", "Ana\xF0\x9F\x8E\xA4",
                               "Ana\\xd83c\\xdfa4"},
                      UserCase{"WithADomain", "CORP\\bob", "bob", ""},
                      UserCase{"WithASlash", "staff/carol", "carol", ""},
                      UserCase{"Unset", std::nullopt, "", ""}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// The profile's shell folders, as Wine links them: the XDG user directory
// when user-dirs.dirs names an existing one (the first valid line for it),
// else the folder of that name in HOME, else HOME; plain folders without a
// HOME to link to.
struct ShellFolderCase {
    const char* name;
    std::vector<std::string> homeFolders;  // made in HOME ("@" in a path is HOME)
    std::string userDirs;                  // HOME/.config/user-dirs.dirs, none when empty
    bool homeExists;
    // Link targets by profile folder ("@" is HOME); "" for a plain folder.
    std::map<std::string, std::string> targets;
};

void PrintTo(const ShellFolderCase& value, std::ostream* out) { *out << value.name; }

class ShellFolderTest : public PrefixBuilderTest,
                        public ::testing::WithParamInterface<ShellFolderCase> {};

const char* const kTemplatesFolder = "AppData/Roaming/Microsoft/Windows/Templates";

std::string withHome(std::string text, const std::string& home) {
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + home.size()))
        text.replace(at, 1, home);
    return text;
}

TEST_P(ShellFolderTest, LinksLikeWine) {
    const ShellFolderCase& c = GetParam();
    std::string home = home_;
    if (!c.homeExists) {
        home = directory_ / "no-home";
        home_ = home;
    }
    for (const std::string& folder : c.homeFolders) fs::create_directories(withHome(folder, home));
    if (!c.userDirs.empty())
        testing::writeFileAt(home + "/.config/user-dirs.dirs", withHome(c.userDirs, home));
    const auto result = build();
    ASSERT_EQ(result.status, 0) << result.err;

    const std::string profile = prefix_ + "/drive_c/users/tester/";
    for (const auto& [folder, target] : c.targets) {
        SCOPED_TRACE(folder);
        if (target.empty()) {
            EXPECT_FALSE(fs::is_symlink(profile + folder));
            EXPECT_TRUE(fs::is_directory(profile + folder));
        } else {
            ASSERT_TRUE(fs::is_symlink(profile + folder));
            EXPECT_EQ(fs::read_symlink(profile + folder).string(), withHome(target, home));
        }
    }
}

std::map<std::string, std::string> allTo(const std::string& target) {
    return {{"Desktop", target},       {"Documents", target}, {"Downloads", target},
            {"Music", target},         {"Pictures", target},  {"Videos", target},
            {kTemplatesFolder, target}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellFolderTest,
    // Without the folder Wine would link to, the profile keeps a folder of
    // its own, as Wine's shell32 leaves it.
    ::testing::Values(ShellFolderCase{"EmptyHome", {}, "", true, allTo("")},
                      ShellFolderCase{"HomeFolders",
                                      {"@/Desktop", "@/Documents", "@/Downloads", "@/Music",
                                       "@/Pictures", "@/Videos", "@/Movies", "@/Templates"},
                                      "",
                                      true,
                                      {{"Desktop", "@/Desktop"},
                                       {"Documents", "@/Documents"},
                                       {"Downloads", "@/Downloads"},
                                       {"Music", "@/Music"},
                                       {"Pictures", "@/Pictures"},
                                       // Wine looks for Movies, not Videos.
                                       {"Videos", "@/Movies"},
                                       {kTemplatesFolder, "@/Templates"}}},
                      ShellFolderCase{
                          "UserDirs",
                          {"@/Bilder", "@/Music", "@/elsewhere/docs", "@/A", "@/B", "@/Vid"},
                          "# written by xdg-user-dirs-update\n"
                          "XDG_DOCUMENTS_DIR=\"@/elsewhere/docs\"\n"
                          "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                          "XDG_MUSIC_DIR=\"$HOME/Missing\"\n"
                          "XDG_DESKTOP_DIR=$HOME/A\n"
                          "XDG_DOWNLOAD_DIR=\"A\"\n"
                          "  XDG_TEMPLATES_DIR = \"$HOME/A\"\n"
                          "XDG_VIDEOS_DIR=\"$HOME/Vid\"\n"
                          "XDG_VIDEOS_DIR=\"$HOME/B\"\n",
                          true,
                          {{"Documents", "@/elsewhere/docs"},
                           {"Pictures", "@/Bilder"},
                           // Missing: the folder in HOME next.
                           {"Music", "@/Music"},
                           // Unquoted, relative: not taken, and HOME has no
                           // Desktop or Downloads folder.
                           {"Desktop", ""},
                           {"Downloads", ""},
                           {kTemplatesFolder, "@/A"},
                           // The first line wins.
                           {"Videos", "@/Vid"}}},
                      ShellFolderCase{"NoHome", {}, "", false, allTo("")}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(PrefixBuilderTest, UserDirsBelowXdgConfigHome) {
    fs::create_directories(home_ + "/Tunes");
    testing::writeFileAt(directory_ / "config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n");
    testing::writeFileAt(home_ + "/.config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME\"\n");
    ASSERT_EQ(build("tester", {{"XDG_CONFIG_HOME", directory_ / "config"}}).status, 0);
    EXPECT_EQ(fs::read_symlink(prefix_ + "/drive_c/users/tester/Music"), home_ + "/Tunes");
}

// A builder killed at a point of its work (by a stand-in for the tool it runs
// there) leaves no prefix; the next one makes a whole prefix and removes what
// the first left.
// Shell lines that kill the builder that runs them, also from a subshell of
// its own (the builder's processes are all named makeprefix).
const std::string kKillTheBuilder =
    "p=$PPID\n"
    "while q=$(awk '{print $4}' /proc/$p/stat) && [[ $(</proc/$q/comm) == makeprefix ]]; do\n"
    "  p=$q\n"
    "done\n"
    "kill -KILL \"$p\"\n"
    "exit 1\n";

// The bundle's registry tool, which the builder runs from where its caller
// names it; every other tool is the system's, found in PATH.
constexpr const char* kRegistryToolName = "tovimar-registry";
std::string toolPath(const std::string& tool) {
    return tool == kRegistryToolName ? testing::kRegistryTool : "/usr/bin/" + tool;
}

struct InterruptionCase {
    const char* name;
    const char* tool;  // killed when the builder runs it ...
    bool afterIt;      // ... after it has done its work, else before
    bool onlyTheLastMove;
};

void PrintTo(const InterruptionCase& value, std::ostream* out) { *out << value.name; }

class InterruptionTest : public PrefixBuilderTest,
                         public ::testing::WithParamInterface<InterruptionCase> {};

TEST_P(InterruptionTest, TheNextBuilderMakesAWholePrefix) {
    const InterruptionCase& c = GetParam();
    const std::string tools = directory_ / "tools";
    std::string body = "#!/bin/bash\n";
    if (c.onlyTheLastMove)
        body += "for last; do :; done\n[[ $last == \"" + prefix_ + "\" ]] || exec " +
                toolPath(c.tool) + " \"$@\"\n";
    if (c.afterIt) body += toolPath(c.tool) + " \"$@\"\n";
    body += kKillTheBuilder;
    testing::writeFileAt(tools + "/" + c.tool, body, true);

    const std::string tmp = directory_ / "tmp";
    fs::create_directories(tmp);
    // A folder of HOME that the profile's Desktop is linked to.
    fs::create_directories(home_ + "/Desktop");
    // The bundle's own tools are named to the builder; the system's are in PATH.
    std::map<std::string, std::string> environment = {{"PATH", tools + ":/usr/bin:/bin"},
                                                      {"TMPDIR", tmp}};
    if (std::string(c.tool) == kRegistryToolName)
        environment["TOVIMAR_REGISTRY_TOOL"] = tools + "/" + c.tool;
    const auto killed = build("tester", environment);
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    EXPECT_FALSE(fs::exists(prefix_));
    // Beside the lock, the unfinished prefix and the boot log; nothing
    // anywhere else.
    std::set<std::string> left = entriesOf(parent_);
    EXPECT_EQ(left.erase("." + kPrefixName + ".lock"), 1u);
    ASSERT_EQ(left.size(), 2u);
    int directories = 0;
    int logs = 0;
    for (const std::string& name : left) {
        directories += fs::is_directory(parent_ + "/" + name);
        logs += fs::is_regular_file(parent_ + "/" + name) && name.ends_with(".log");
    }
    EXPECT_EQ(directories, 1);
    EXPECT_EQ(logs, 1);
    EXPECT_TRUE(entriesOf(tmp).empty());

    const auto next = build();
    ASSERT_EQ(next.status, 0) << next.err;
    expectWholePrefixFor("tester");
    expectNothingElseBeside(true);
}

INSTANTIATE_TEST_SUITE_P(
    Points, InterruptionTest,
    ::testing::Values(InterruptionCase{"WhileCopying", "cp", false, false},
                      InterruptionCase{"AfterTheCopy", "cp", true, false},
                      InterruptionCase{"AfterTheRegistry", kRegistryToolName, true, false},
                      InterruptionCase{"AtTheShellFolders", "ln", false, false},
                      InterruptionCase{"BeforeTheRename", "mv", false, true}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(PrefixBuilderTest, ASecondBuilderWaitsAndKeepsTheFirstOnesPrefix) {
    // The first builder is slow at the registry, so the second comes while it
    // holds the lock.
    const std::string slow = directory_ / "tools/slow-registry-tool";
    testing::writeFileAt(slow, "#!/bin/sh\nsleep 1\nexec " + testing::kRegistryTool + " \"$@\"\n",
                         true);
    auto env = testing::builderEnvironment(
        {{"HOME", home_}, {"USER", "tester"}, {"TOVIMAR_REGISTRY_TOOL", slow}});
    testing::ChildRun first({kBuilder, kTemplate, prefix_, kPrefixName}, env);
    ASSERT_TRUE(first.waitForOutput(
        [](const std::string& out, const std::string&) { return contains(out, "Setting up"); },
        std::chrono::seconds(60)));
    const auto second = build();
    EXPECT_EQ(first.waitForExit(std::chrono::seconds(60)), 0) << first.err();
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(contains(second.out, "Wine prefix appeared meanwhile, keeping it: " + prefix_))
        << second.out;
    expectWholePrefixFor("tester");
    expectNothingElseBeside(true);
}

// A builder that cannot make the prefix says why, and leaves nothing that
// could pass for a prefix.
struct FailureCase {
    const char* name;
    // Changes to a copy of the template (hard links, so only new files).
    std::function<void(const std::string& templatePath)> spoil;
    std::optional<std::string> user;
    std::string message;
};

void PrintTo(const FailureCase& value, std::ostream* out) { *out << value.name; }

class FailureTest : public PrefixBuilderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, SaysWhyAndMakesNoPrefix) {
    const FailureCase& c = GetParam();
    const std::string copy = directory_ / "template";
    const auto options = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
    try {
        fs::copy(kTemplate, copy, options | fs::copy_options::create_hard_links);
    } catch (const fs::filesystem_error&) {
        // Another file system than the build's.
        fs::remove_all(copy);
        fs::copy(kTemplate, copy, options);
    }
    c.spoil(copy);
    const auto result = build(c.user, {}, copy);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "makeprefix: " + c.message)) << result.err;
    EXPECT_FALSE(fs::exists(prefix_));
    EXPECT_TRUE(entriesOf(parent_).size() <= 1) << "at most the lock";
}

void replaceFile(const std::string& path, const std::string& text) {
    fs::remove(path);
    testing::writeFile(path, text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTest,
    ::testing::Values(
        FailureCase{"TemplateWithoutRegistry",
                    [](const std::string& templateDir) { fs::remove(templateDir + "/system.reg"); },
                    "tester", "the prefix template is incomplete, system.reg is missing"},
        FailureCase{"TemplateWithoutItsUser",
                    [](const std::string& templateDir) {
                        fs::remove_all(templateDir + "/drive_c/users/tovimartemplate");
                    },
                    "tester",
                    "the prefix template is incomplete, drive_c/users/tovimartemplate is missing"},
        FailureCase{"TemplateOfAnotherRuntime",
                    [](const std::string& templateDir) {
                        replaceFile(templateDir + "/version", "wine-7.0\n");
                    },
                    "tester",
                    "the prefix template was made with wine-7.0, the Wine runtime is wine-"},
        FailureCase{"TemplateThatIsAFile",
                    [](const std::string& templateDir) {
                        fs::remove_all(templateDir);
                        testing::writeFile(templateDir, "PK");
                    },
                    "tester", "prefix template not found"},
        FailureCase{"UserNameWithAColon", [](const std::string&) {}, "a:b",
                    "the user name 'a:b' cannot name a Windows profile folder"},
        FailureCase{"UserNamePublic", [](const std::string&) {}, "Public",
                    "the user name 'Public' cannot name a Windows profile folder"},
        FailureCase{"UserNameEndingInABackslash", [](const std::string&) {}, "CORP\\",
                    "the user name '' cannot name a Windows profile folder"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A data folder the builder cannot write in: a read-only mount of it in a
// mount namespace of the builder's own (so even root cannot write there).
// A bundle for users holds its identical files once (hard links between the
// template and the runtime, and inside the template). The prefix is the
// user's own all the same: no file of it is linked to another, inside it or
// outside, so a change in the prefix never reaches the bundle.
TEST_F(PrefixBuilderTest, ATemplateOfHardLinksGivesAPrefixOfItsOwnFiles) {
    const std::string copy = directory_ / "template";
    try {
        fs::copy(kTemplate, copy,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                     fs::copy_options::create_hard_links);
    } catch (const fs::filesystem_error& error) {
        GTEST_SKIP() << "no hard links to the built template here: " << error.what();
    }
    const std::string program = "/drive_c/tovimar/tovimar-demo.exe";
    const std::string twin = "/drive_c/tovimar/tovimar-demo-twin.exe";
    fs::create_hard_link(copy + program, copy + twin);
    ASSERT_EQ(fs::hard_link_count(copy + program), 3u);

    const auto result = build("tester", {}, copy);
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    expectWholePrefixFor("tester");
    EXPECT_EQ(testing::readFile(prefix_ + twin), testing::readFile(copy + program));
    std::size_t files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix_)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;
        ++files;
        EXPECT_EQ(entry.hard_link_count(), 1u) << entry.path();
    }
    EXPECT_GT(files, 100u);
}

TEST_F(PrefixBuilderTest, UnwritableDataFolder) {
    fs::create_directories(parent_);
    const std::string unshare = "/usr/bin/unshare";
    auto env = testing::builderEnvironment({{"HOME", home_}, {"USER", "tester"}});
    if (testing::runChild({unshare, "--mount", "--fork", "/bin/true"}, env).status != 0)
        GTEST_SKIP() << "no mount namespace here";
    const auto result = testing::runChild(
        {unshare, "--mount", "--fork", "/bin/sh", "-c",
         "mount --bind -o ro \"$1\" \"$1\" && exec \"$2\" \"$3\" \"$1/$4\" \"$4\"", "sh", parent_,
         kBuilder, kTemplate, kPrefixName},
        env);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "makeprefix: cannot write in the directory " + parent_ + "\n");
    EXPECT_TRUE(entriesOf(parent_).empty());
}

// ---- A newer bundle's program files reach an existing prefix ----

// The SHA-256 of a file, as sha256sum prints it.
std::string sha256Of(const std::string& path) {
    const auto result =
        testing::runChild({"/usr/bin/sha256sum", "--", path}, testing::childEnvironment({}));
    return result.out.substr(0, result.out.find(' '));
}

// The record of the program files below `driveC`, in the builder's format.
std::string manifestOf(const std::string& driveC, const std::vector<std::string>& files) {
    std::string body;
    for (const std::string& file : files)
        body += sha256Of(driveC + "/" + file) + " " +
                std::to_string(fs::file_size(driveC + "/" + file)) + " " + file + "\n";
    TempDir scratch("tovimar-manifest");
    testing::writeFile(scratch / "body", body);
    return "tovimar program manifest 1\ndigest " + sha256Of(scratch / "body") + "\n" + body;
}

// (replaceFile above writes a new file, so a file hard-linked to the
// template's is never written through.)
class ProgramUpdateTest : public PrefixBuilderTest {
protected:
    void SetUp() override {
        PrefixBuilderTest::SetUp();
        ASSERT_EQ(build().status, 0);
        // The user's file (the profile's Documents is the home's) and one
        // the program wrote into its own folder.
        testing::writeFile(prefix_ + "/drive_c/users/tester/Documents/recording.wav", "mine\n");
        testing::writeFile(prefix_ + "/drive_c/tovimar/settings.ini", "volume=3\n");
        registryBefore_ = testing::readFile(prefix_ + "/system.reg");

        // The next bundle: the program changed, the 32-bit one no longer
        // shipped, a data file new.
        fs::copy(kTemplate, next_,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                     fs::copy_options::create_hard_links);
        const std::string program = next_ + "/drive_c/tovimar";
        replaceFile(program + "/tovimar-demo.exe", "the new program\n");
        fs::remove(program + "/tovimar-demo-32.exe");
        testing::writeFileAt(program + "/voices/model.dat", "model\n");
        replaceFile(next_ + "/program.manifest",
                    manifestOf(next_ + "/drive_c",
                               {"tovimar/tovimar-demo.exe", "tovimar/voices/model.dat"}));
    }

    testing::ChildResult update(std::map<std::string, std::string> environment = {},
                                const std::string& templatePath = "") {
        environment.emplace("HOME", home_);
        return testing::runChild({kBuilder, "--update", templatePath.empty() ? next_ : templatePath,
                                  prefix_, kPrefixName},
                                 testing::builderEnvironment(environment));
    }

    // The prefix runs the next bundle's program, and keeps everything else.
    void expectUpdated() {
        const std::string program = prefix_ + "/drive_c/tovimar";
        EXPECT_EQ(testing::readFile(program + "/tovimar-demo.exe"), "the new program\n");
        EXPECT_FALSE(fs::exists(program + "/tovimar-demo-32.exe"));
        EXPECT_EQ(testing::readFile(program + "/voices/model.dat"), "model\n");
        EXPECT_EQ(testing::readFile(program + "/settings.ini"), "volume=3\n");
        EXPECT_EQ(testing::readFile(home_ + "/Documents/recording.wav"), "mine\n");
        EXPECT_EQ(testing::readFile(prefix_ + "/program.manifest"),
                  testing::readFile(next_ + "/program.manifest"));
        EXPECT_EQ(testing::readFile(prefix_ + "/system.reg"), registryBefore_);
        // A copy, not the template's file.
        EXPECT_NE(fs::hard_link_count(program + "/tovimar-demo.exe"), 2u);
    }

    std::string next_ = directory_ / "next-template";
    std::string registryBefore_;
};

TEST_F(ProgramUpdateTest, BringsTheNewProgramAndKeepsTheUsersFiles) {
    fs::create_directories(home_ + "/Documents");
    testing::writeFile(home_ + "/Documents/recording.wav", "mine\n");
    const auto result = update();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    expectUpdated();
    // Up to date: a second update changes nothing.
    testing::writeFile(prefix_ + "/drive_c/tovimar/tovimar-demo.exe", "changed by the program\n");
    ASSERT_EQ(update().status, 0);
    EXPECT_EQ(testing::readFile(prefix_ + "/drive_c/tovimar/tovimar-demo.exe"),
              "changed by the program\n");
}

// An update cut short leaves the previous record, whatever it got to copy
// or remove: the next one finishes it.
TEST_F(ProgramUpdateTest, AnInterruptedUpdateIsFinishedByTheNext) {
    fs::create_directories(home_ + "/Documents");
    testing::writeFile(home_ + "/Documents/recording.wav", "mine\n");
    const std::string program = prefix_ + "/drive_c/tovimar";
    fs::remove(program + "/tovimar-demo-32.exe");
    testing::writeFileAt(program + "/voices/model.da", "half");
    replaceFile(program + "/tovimar-demo.exe", "the new program\n");
    const auto result = update();
    ASSERT_EQ(result.status, 0) << result.err;
    expectUpdated();
}

// A prefix made before the record existed gets the program's files and the
// record; nothing of it is removed.
TEST_F(ProgramUpdateTest, APrefixWithoutARecordGetsTheProgram) {
    fs::remove(prefix_ + "/program.manifest");
    fs::remove(prefix_ + "/drive_c/tovimar/tovimar-demo.exe");
    const auto result = update();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(testing::readFile(prefix_ + "/drive_c/tovimar/tovimar-demo.exe"),
              "the new program\n");
    EXPECT_TRUE(fs::exists(prefix_ + "/drive_c/tovimar/tovimar-demo-32.exe"));
    EXPECT_EQ(testing::readFile(prefix_ + "/drive_c/tovimar/settings.ini"), "volume=3\n");
}

// A record that names paths outside drive_c never leads a removal there.
TEST_F(ProgramUpdateTest, ARecordNeverLeadsOutOfDriveC) {
    testing::writeFile(parent_ + "/keep.txt", "not the program's\n");
    testing::writeFile(prefix_ + "/user.reg.keep", "copy\n");
    std::string record = testing::readFile(prefix_ + "/program.manifest");
    const std::string hash(64, 'a');
    for (const char* path :
         {"../../keep.txt", "../user.reg.keep", "/etc/hostname", "tovimar/../../user.reg"})
        record += hash + " 1 " + path + "\n";
    replaceFile(prefix_ + "/program.manifest", record);
    const auto result = update();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(testing::readFile(parent_ + "/keep.txt"), "not the program's\n");
    EXPECT_EQ(testing::readFile(prefix_ + "/user.reg.keep"), "copy\n");
    EXPECT_TRUE(fs::is_regular_file(prefix_ + "/user.reg"));
    EXPECT_FALSE(fs::exists(prefix_ + "/drive_c/tovimar/tovimar-demo-32.exe"));
}

// An update killed after its first file, and then the previous bundle
// started again: the record said at once that the prefix was being updated,
// so that bundle brings every file back to its own version (and takes none
// of them for the user's).
TEST_F(ProgramUpdateTest, AKilledUpdateIsRedoneByWhicheverBundleStartsNext) {
    // A cp that kills the builder when it comes to the second file.
    const std::string tools = directory_ / "tools";
    testing::writeFileAt(tools + "/cp",
                         "#!/bin/bash\n"
                         "[[ \"$*\" == *model.dat* ]] || exec /usr/bin/cp \"$@\"\n" +
                             kKillTheBuilder,
                         true);
    const std::string program = prefix_ + "/drive_c/tovimar";
    const std::string before = testing::readFile(prefix_ + "/program.manifest");
    const auto killed = update({{"PATH", tools + ":/usr/bin:/bin"}});
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    ASSERT_EQ(testing::readFile(program + "/tovimar-demo.exe"), "the new program\n");

    // What the start script compares: the record's first two lines.
    const std::string record = testing::readFile(prefix_ + "/program.manifest");
    EXPECT_NE(record.substr(0, record.find('\n', record.find('\n') + 1)),
              before.substr(0, before.find('\n', before.find('\n') + 1)));

    const auto previous = update({}, kTemplate);
    ASSERT_EQ(previous.status, 0) << previous.err;
    EXPECT_EQ(previous.out, "");
    for (const char* file : {"tovimar-demo.exe", "tovimar-demo-32.exe"})
        EXPECT_EQ(testing::readFile(program + "/" + file),
                  testing::readFile(kTemplate + "/drive_c/tovimar/" + file))
            << file;
    EXPECT_FALSE(fs::exists(program + "/voices"));
    EXPECT_EQ(testing::readFile(program + "/settings.ini"), "volume=3\n");
    EXPECT_EQ(testing::readFile(prefix_ + "/program.manifest"), before);
}

// The tree below `dir`: each entry's path, its link target or its content.
std::map<std::string, std::string> treeOf(const std::string& dir) {
    std::map<std::string, std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        const std::string path = entry.path().string().substr(dir.size());
        if (entry.is_symlink())
            tree[path] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            tree[path] = testing::readFile(entry.path());
        else
            tree[path] = "(folder)";
    }
    return tree;
}

// The program's folder a link to a folder in the home, and a record entry
// below the profile's Documents (Wine's link to the home's): the update
// writes, replaces and removes nothing through either, and says so.
TEST_F(ProgramUpdateTest, NeverWritesOrRemovesThroughALinkedFolder) {
    const std::string elsewhere = home_ + "/Tovimar elsewhere";
    fs::rename(prefix_ + "/drive_c/tovimar", elsewhere);
    fs::create_directory_symlink(elsewhere, prefix_ + "/drive_c/tovimar");
    // The profile's Documents linked to the home's, as Wine links it.
    const std::string documents = prefix_ + "/drive_c/users/tester/Documents";
    fs::create_directories(home_ + "/Documents");
    fs::remove_all(documents);
    fs::create_directory_symlink(home_ + "/Documents", documents);
    const std::string notes = documents + "/notes.txt";
    testing::writeFile(notes, "a note\n");
    ASSERT_EQ(testing::readFile(home_ + "/Documents/notes.txt"), "a note\n");
    std::string record = testing::readFile(prefix_ + "/program.manifest");
    record += sha256Of(notes) + " 7 users/tester/Documents/notes.txt\n";
    replaceFile(prefix_ + "/program.manifest", record);
    const auto homeBefore = treeOf(home_);

    const auto result = update();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(treeOf(home_), homeBefore);
    for (const std::string& link :
         {prefix_ + "/drive_c/tovimar", prefix_ + "/drive_c/users/tester/Documents"})
        EXPECT_TRUE(
            contains(result.out, link + " is a link, and an update never writes through a link"))
            << link << "\n"
            << result.out;
}

// What the user has at a name the new version ships, or at one it no longer
// ships: never lost.
struct UsersItemCase {
    const char* name;
    // Puts the user's item in place; `program` is the prefix's program
    // folder, `home` the home.
    std::function<void(const std::string& program, const std::string& home)> stage;
    // The item's path below the program folder.
    const char* path;
    // Where the user's content is read below the kept item ("" the item
    // itself), and what it is.
    const char* inside;
    const char* mine;
    // Kept beside as NAME.kept-DATE, else where it is.
    bool beside;
};

void PrintTo(const UsersItemCase& c, std::ostream* os) { *os << c.name; }

class UsersItemTest : public ProgramUpdateTest,
                      public ::testing::WithParamInterface<UsersItemCase> {};

TEST_P(UsersItemTest, IsKept) {
    const UsersItemCase& c = GetParam();
    const std::string program = prefix_ + "/drive_c/tovimar";
    c.stage(program, home_);
    const auto result = update();
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string path = program + "/" + c.path;
    const fs::path item(path);
    std::vector<std::string> kept;
    for (const std::string& name : entriesOf(item.parent_path()))
        if (name.rfind(item.filename().string() + ".kept-", 0) == 0)
            kept.push_back(item.parent_path() / name);
    if (!c.beside) {
        EXPECT_TRUE(kept.empty());
        EXPECT_EQ(testing::readFile(path), c.mine);
        EXPECT_TRUE(contains(result.out, "Kept your " + path + " where it is")) << result.out;
        return;
    }
    ASSERT_EQ(kept.size(), 1u) << result.out;
    EXPECT_EQ(testing::readFile(kept[0] + c.inside), c.mine);
    EXPECT_TRUE(contains(result.out, "Kept your " + path + " as " + kept[0] + ";")) << result.out;
    // The new version's files in their places, the rest as it was.
    EXPECT_EQ(testing::readFile(program + "/tovimar-demo.exe"), "the new program\n");
    EXPECT_EQ(testing::readFile(program + "/voices/model.dat"), "model\n");
    EXPECT_EQ(testing::readFile(program + "/settings.ini"), "volume=3\n");
    EXPECT_EQ(testing::readFile(prefix_ + "/program.manifest"),
              testing::readFile(next_ + "/program.manifest"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsersItemTest,
    ::testing::Values(
        UsersItemCase{"AnEditedProgramFile",
                      [](const std::string& program, const std::string&) {
                          replaceFile(program + "/tovimar-demo.exe", "my patched program\n");
                      },
                      "tovimar-demo.exe", "", "my patched program\n", true},
        UsersItemCase{"AFolderOfTheNameOfANewFile",
                      [](const std::string& program, const std::string&) {
                          testing::writeFileAt(program + "/voices/model.dat/mine.txt", "mine\n");
                      },
                      "voices/model.dat", "/mine.txt", "mine\n", true},
        UsersItemCase{"AFileWhereANewFolderGoes",
                      [](const std::string& program, const std::string&) {
                          testing::writeFile(program + "/voices", "mine\n");
                      },
                      "voices", "", "mine\n", true},
        UsersItemCase{"ALinkAtTheNameOfAFile",
                      [](const std::string& program, const std::string& home) {
                          testing::writeFile(home + "/mine.txt", "mine\n");
                          fs::remove(program + "/tovimar-demo.exe");
                          fs::create_symlink(home + "/mine.txt", program + "/tovimar-demo.exe");
                      },
                      "tovimar-demo.exe", "", "mine\n", true},
        UsersItemCase{"AnEditedFileNoLongerShipped",
                      [](const std::string& program, const std::string&) {
                          replaceFile(program + "/tovimar-demo-32.exe", "my patched 32\n");
                      },
                      "tovimar-demo-32.exe", "", "my patched 32\n", false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// A file the user changed that the new version ships unchanged stays as the
// user has it, without a kept copy.
TEST_F(ProgramUpdateTest, AnEditOfAFileTheUpdateLeavesAsItWasStays) {
    const std::string unchanged = "tovimar/tovimar-demo-32.exe";
    fs::create_hard_link(kTemplate + "/drive_c/" + unchanged, next_ + "/drive_c/" + unchanged);
    replaceFile(next_ + "/program.manifest",
                manifestOf(next_ + "/drive_c",
                           {unchanged, "tovimar/tovimar-demo.exe", "tovimar/voices/model.dat"}));
    const std::string edited = prefix_ + "/drive_c/" + unchanged;
    replaceFile(edited, "my patched 32\n");
    const auto result = update();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(testing::readFile(edited), "my patched 32\n");
    EXPECT_EQ(testing::readFile(prefix_ + "/drive_c/tovimar/tovimar-demo.exe"),
              "the new program\n");
}

// A program file whose name is not UTF-8, under a UTF-8 locale: its name is
// bytes like any other, and it reaches the prefix.
TEST_F(ProgramUpdateTest, AFileNameThatIsNotUtf8ReachesThePrefix) {
    const std::string name = "tovimar/caf\xe9.dat";
    testing::writeFile(next_ + "/drive_c/" + name, "bytes\n");
    replaceFile(next_ + "/program.manifest",
                manifestOf(next_ + "/drive_c",
                           {"tovimar/tovimar-demo.exe", "tovimar/voices/model.dat", name}));
    const auto result = update({{"LC_ALL", "C.UTF-8"}});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(testing::readFile(prefix_ + "/drive_c/" + name), "bytes\n");
    EXPECT_EQ(testing::readFile(prefix_ + "/program.manifest"),
              testing::readFile(next_ + "/program.manifest"));
}

}  // namespace
}  // namespace tovimar
