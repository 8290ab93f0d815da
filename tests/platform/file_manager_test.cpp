// The file manager on real files in temporary directories.

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_manager.h"
#include "platform/linux/file_manager_posix.h"
#include "tests/support/test_paths.h"

namespace tovimar {
namespace {

using testing::readFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeFile;

// Uses lstat, so a link reports its own type and mode rather than its target's. A failed lookup
// gives 0, which is neither a link nor any mode the tests expect, so a missing item fails the
// check instead of passing unnoticed.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// readlink writes no terminating zero, so the string is built from the returned length. A path
// that is missing or no link gives an empty string, which matches none of the targets expected
// here.
std::string linkTarget(const std::string& path) {
    char buffer[PATH_MAX];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// The error_code overloads report failures instead of throwing. A missing path makes is_directory
// false, and is_empty is then not asked at all, so the answer is a plain false.
bool isEmptyDirectory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) && std::filesystem::is_empty(path, ec);
}

// --- Standard directories --------------------------------------------------

struct DirectoryCase {
    // Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
    // underscores, and it must be unique within the suite.
    const char* name;
    // nullopt stands for an unset variable and "" for one that is set but empty. The cases cover
    // both, since code using getenv sees them differently.
    std::optional<std::string> dataHome;
    std::optional<std::string> home;
    std::string applicationSupport;
    std::string applications;
};

class StandardDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

// Both variables are set before the manager is built, so the result does not depend on whether it
// reads them when constructed or when asked.
TEST_P(StandardDirectoryTest, FollowsXdgRules) {
    ScopedEnv dataHome("XDG_DATA_HOME", GetParam().dataHome);
    ScopedEnv home("HOME", GetParam().home);
    PosixFileManager files;
    EXPECT_EQ(files.applicationSupportDirectory(), GetParam().applicationSupport);
    EXPECT_EQ(files.applicationsDirectory(), GetParam().applications);
}

// A data home that is unset, empty or relative falls back to .local/share in the home; "data/xdg"
// is therefore ignored, not resolved against the working directory. Trailing slashes are dropped:
// "/data/xdg/" gives "/data/xdg", and "/home/u/" still gives "/home/u/Applications" with a single
// slash. The applications folder follows HOME alone, whatever the data home is.
INSTANTIATE_TEST_SUITE_P(
    Cases, StandardDirectoryTest,
    ::testing::Values(DirectoryCase{"DataHomeSet", "/data/xdg", "/home/u", "/data/xdg",
                                    "/home/u/Applications"},
                      DirectoryCase{"DataHomeUnset", std::nullopt, "/home/u",
                                    "/home/u/.local/share", "/home/u/Applications"},
                      DirectoryCase{"DataHomeEmpty", "", "/home/u", "/home/u/.local/share",
                                    "/home/u/Applications"},
                      DirectoryCase{"DataHomeRelative", "data/xdg", "/home/u",
                                    "/home/u/.local/share", "/home/u/Applications"},
                      DirectoryCase{"TrailingSlashes", "/data/xdg/", "/home/u/", "/data/xdg",
                                    "/home/u/Applications"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

struct StateDirectoryCase {
    const char* name;
    std::optional<std::string> stateHome;
    std::string state;
};

// The same rules as for the data home, with .local/state as the fallback. The cases run in a loop
// within one test, so each expectation prints its case name to tell failures apart.
TEST(StateDirectoryTest, FollowsXdgRules) {
    const StateDirectoryCase cases[] = {
        {"Set", "/state/xdg/", "/state/xdg"},
        {"Unset", std::nullopt, "/home/u/.local/state"},
        {"Empty", "", "/home/u/.local/state"},
        {"Relative", "state/xdg", "/home/u/.local/state"},
    };
    ScopedEnv home("HOME", "/home/u");
    for (const StateDirectoryCase& c : cases) {
        // Scoped to one pass of the loop, so no case inherits the value of the one before. The
        // manager below is a fresh temporary for the same reason.
        ScopedEnv stateHome("XDG_STATE_HOME", c.stateHome);
        EXPECT_EQ(PosixFileManager().stateDirectory(), c.state) << c.name;
    }
}

// Where a download lands: the user's download folder, then the temporary
// folders.
struct DownloadFolderCase {
    const char* name;
    // The user-dirs.dirs in the home's .config; none when empty.
    std::string userDirs;
    // nullopt leaves TMPDIR unset, while "" sets it empty. A leading "{home}" is replaced by the
    // test's home folder, whose path is known only at run time.
    std::optional<std::string> temporary;
    // "{home}" stands for the test's home folder.
    std::vector<std::string> folders;
    // user-dirs.dirs lies in an XDG_CONFIG_HOME of its own.
    bool ownConfigHome = false;
    // HOME is a link to the home folder, which "{real}" in userDirs names.
    bool homeIsALink = false;
};

class DownloadFolderTest : public ::testing::TestWithParam<DownloadFolderCase> {};

// Builds a home folder and a user-dirs.dirs from the case, points HOME, XDG_CONFIG_HOME and TMPDIR
// at them, and compares the whole list, so the order of the folders counts as well as their
// presence.
TEST_P(DownloadFolderTest, FollowsTheUserDirectoriesAndTheTemporaryFolders) {
    const DownloadFolderCase& c = GetParam();
    TempDir dir("tovimar-downloads");
    const std::string home = c.homeIsALink ? dir / "home-link" : dir / "home";
    // The default is below the real "home" folder even when HOME will be a link. The file is then
    // found through the link, as home-link/.config/user-dirs.dirs.
    const std::string config = c.ownConfigHome ? dir / "config" : dir / "home/.config";
    // In the default layout this also creates the home folder itself, as the parent of .config.
    std::filesystem::create_directories(config);
    if (c.homeIsALink) std::filesystem::create_directory_symlink(dir / "home", home);
    std::string userDirs = c.userDirs;
    // Only the first "{real}" is replaced, which is enough for the cases here; 6 is the length of
    // the placeholder. The real path differs from HOME as text, so the TurnedOffByTheRealPath case
    // cannot pass by comparing strings alone.
    if (const auto at = userDirs.find("{real}"); at != std::string::npos)
        userDirs.replace(at, 6, dir / "home");
    // Empty text writes no file at all, so such a case tests a missing user-dirs.dirs rather than
    // an empty one.
    if (!userDirs.empty()) writeFile(config + "/user-dirs.dirs", userDirs);
    ScopedEnv homeVariable("HOME", home);
    // Passed as nullopt when the case has no config folder of its own, so that a setting of
    // whoever runs the tests cannot lead the manager to a different user-dirs.dirs.
    ScopedEnv configHome("XDG_CONFIG_HOME",
                         c.ownConfigHome ? std::optional<std::string>(config) : std::nullopt);
    std::string temporary = c.temporary.value_or("");
    // rfind with position 0 tests for a prefix only. "{home}/.cache/tmp" becomes the home path
    // followed by "/.cache/tmp", and "{home}" alone becomes the home path itself.
    if (temporary.rfind("{home}", 0) == 0) temporary = home + temporary.substr(6);
    ScopedEnv temporaryVariable("TMPDIR",
                                c.temporary ? std::optional<std::string>(temporary) : std::nullopt);

    // The test's home lies where the build does, which may be below /tmp or
    // TMPDIR (a checkout cloned there): a folder that holds the home is no
    // download place, whatever the case lists.
    const auto holdsTheHome = [&home](const std::string& folder) {
        // The added slash limits the match to whole path components: "/tmp" holds "/tmp/x/home"
        // but not "/tmpfiles/home". The home does not count as holding itself.
        return home.rfind(folder + "/", 0) == 0;
    };
    std::vector<std::string> expected;
    // Taken by value because the placeholder is expanded in place, while the case itself is const.
    for (std::string folder : c.folders) {
        if (folder.rfind("{home}", 0) == 0) folder = home + folder.substr(6);
        if (!holdsTheHome(folder)) expected.push_back(folder);
    }
    EXPECT_EQ(PosixFileManager().downloadDirectories(), expected);
}

// Two outcomes are easily confused. A download folder equal to the home drops the user's folder
// altogether and leaves "/tmp", whereas a missing, commented out, unquoted or relative entry falls
// back to Downloads in the home. TMPDIR adds a third entry only when it is an absolute folder
// other than the root, the home and "/tmp": "/var/tmp/" adds "/var/tmp", while "tmp" and "" add
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFolderTest,
    ::testing::Values(
        DownloadFolderCase{"NoUserDirectories", "", std::nullopt, {"{home}/Downloads", "/tmp"}},
        DownloadFolderCase{"NamedInTheHome",
                           "# written by xdg-user-dirs-update\n"
                           "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                           "XDG_DOWNLOAD_DIR=\"$HOME/T\u00e9l\u00e9chargements\"\n",
                           std::nullopt,
                           {"{home}/T\u00e9l\u00e9chargements", "/tmp"}},
        DownloadFolderCase{"NamedElsewhere",
                           "XDG_DOWNLOAD_DIR=\"/srv/downloads/\"\n",
                           std::nullopt,
                           {"/srv/downloads", "/tmp"}},
        DownloadFolderCase{"IndentedWithCarriageReturn",
                           "  XDG_DOWNLOAD_DIR=\"$HOME/dl\"\r\n",
                           std::nullopt,
                           {"{home}/dl", "/tmp"}},
        // A folder set to the home itself is turned off.
        DownloadFolderCase{"TurnedOff", "XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt, {"/tmp"}},
        // The same, with HOME a link and the folder its real path.
        DownloadFolderCase{"TurnedOffByTheRealPath",
                           "XDG_DOWNLOAD_DIR=\"{real}\"\n",
                           std::nullopt,
                           {"/tmp"},
                           false,
                           true},
        DownloadFolderCase{"OnlyOtherFolders",
                           "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
                           std::nullopt,
                           {"{home}/Downloads", "/tmp"}},
        DownloadFolderCase{"CommentedOut",
                           "#XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n",
                           std::nullopt,
                           {"{home}/Downloads", "/tmp"}},
        DownloadFolderCase{"MalformedValue",
                           "XDG_DOWNLOAD_DIR=$HOME/dl\n",
                           std::nullopt,
                           {"{home}/Downloads", "/tmp"}},
        DownloadFolderCase{"RelativeValue",
                           "XDG_DOWNLOAD_DIR=\"dl\"\n",
                           std::nullopt,
                           {"{home}/Downloads", "/tmp"}},
        DownloadFolderCase{"OwnConfigHome",
                           "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n",
                           std::nullopt,
                           {"{home}/Fetched", "/tmp"},
                           true},
        DownloadFolderCase{
            "TemporaryFolder", "", "/var/tmp/", {"{home}/Downloads", "/tmp", "/var/tmp"}},
        DownloadFolderCase{"TemporaryFolderIsTmp", "", "/tmp", {"{home}/Downloads", "/tmp"}},
        DownloadFolderCase{"TemporaryFolderIsTheRoot", "", "/", {"{home}/Downloads", "/tmp"}},
        DownloadFolderCase{"TemporaryFolderIsTheHome", "", "{home}", {"{home}/Downloads", "/tmp"}},
        DownloadFolderCase{"TemporaryFolderInTheHome",
                           "",
                           "{home}/.cache/tmp",
                           {"{home}/Downloads", "/tmp", "{home}/.cache/tmp"}},
        DownloadFolderCase{"TemporaryFolderRelative", "", "tmp", {"{home}/Downloads", "/tmp"}},
        DownloadFolderCase{"TemporaryFolderEmpty", "", "", {"{home}/Downloads", "/tmp"}}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// --- Copy ------------------------------------------------------------------

class FileManagerTest : public ::testing::Test {
protected:
    // A small bundle-like tree: an executable, a private file, links (one
    // dangling) and a read-only directory.
    std::string makeTree(const std::string& root) {
        std::filesystem::create_directories(root + "/Contents/MacOS");
        writeFile(root + "/Contents/MacOS/tovimar", "#!/bin/sh\necho hi\n");
        // Modes are set with chmod after writing, because the umask would otherwise decide part of
        // them and the expected values would vary between machines.
        chmod((root + "/Contents/MacOS/tovimar").c_str(), 0755);
        writeFile(root + "/Contents/Info.plist", "<plist/>");
        chmod((root + "/Contents/Info.plist").c_str(), 0640);
        symlink("MacOS/tovimar", (root + "/Contents/current").c_str());
        symlink("/nonexistent/target", (root + "/Contents/dangling").c_str());
        std::filesystem::create_directories(root + "/Contents/Resources");
        writeFile(root + "/Contents/Resources/startwine.sh", "#!/bin/sh\n");
        chmod((root + "/Contents/Resources/startwine.sh").c_str(), 0750);
        // Must come last: without write permission on the directory, an ordinary user can no
        // longer create startwine.sh in it. A test that adds files there has to make it writable
        // again first.
        chmod((root + "/Contents/Resources").c_str(), 0555);
        // Handing the root back lets a caller build the tree and name it in one expression.
        return root;
    }

    TempDir dir_{"tovimar-files"};
    PosixFileManager files_;
};

// The read-only Resources directory also tests the order of the copy's work. Had the copy got mode
// 0555 before its contents, startwine.sh could not be created in it by an ordinary user.
TEST_F(FileManagerTest, CopyKeepsLinksAndModes) {
    const std::string from = makeTree(dir_ / "Tovimar.app");
    const std::string to = dir_ / "Copy.app";
    const Result<void> copied = files_.copyItem(from, to);
    ASSERT_TRUE(copied) << copied.error();

    EXPECT_EQ(readFile(to + "/Contents/MacOS/tovimar"), "#!/bin/sh\necho hi\n");
    // The mask 07777 removes the file type bits that st_mode also carries and leaves the
    // permissions with the set-id and sticky bits.
    EXPECT_EQ(modeOf(to + "/Contents/MacOS/tovimar") & 07777, 0755u);
    EXPECT_EQ(modeOf(to + "/Contents/Info.plist") & 07777, 0640u);
    EXPECT_EQ(modeOf(to + "/Contents/Resources") & 07777, 0555u);
    EXPECT_EQ(modeOf(to + "/Contents/Resources/startwine.sh") & 07777, 0750u);
    EXPECT_TRUE(S_ISLNK(modeOf(to + "/Contents/current")));
    EXPECT_EQ(linkTarget(to + "/Contents/current"), "MacOS/tovimar");
    EXPECT_TRUE(S_ISLNK(modeOf(to + "/Contents/dangling")));
    // The target does not exist, so a copy that followed links would fail here instead of
    // recreating the link.
    EXPECT_EQ(linkTarget(to + "/Contents/dangling"), "/nonexistent/target");
}

// One 256 KiB file gets three names in three directories of the tree. Copied name by name it would
// take three times the room, which the comparison of blocks would show.
TEST_F(FileManagerTest, CopyKeepsHardLinksAndTakesNoMoreRoom) {
    const std::string from = makeTree(dir_ / "Tovimar.app");
    // makeTree leaves this directory read-only, and a.dll is about to be added to it.
    chmod((from + "/Contents/Resources").c_str(), 0755);
    const std::string big(256 * 1024, 'w');
    writeFile(from + "/Contents/Resources/a.dll", big);
    link((from + "/Contents/Resources/a.dll").c_str(), (from + "/Contents/MacOS/a.dll").c_str());
    link((from + "/Contents/Resources/a.dll").c_str(), (from + "/Contents/b.dll").c_str());
    // A file with a second name outside the tree: one file in the copy.
    writeFile(from + "/Contents/c.dll", big + "c");
    // The link count of c.dll is now 2 although only one of its names lies in the tree, so the
    // count alone does not tell how many names the copy will have.
    link((from + "/Contents/c.dll").c_str(), (dir_ / "outside.dll").c_str());
    const std::string to = dir_ / "Copy.app";
    const Result<void> copiedTree = files_.copyItem(from, to);
    ASSERT_TRUE(copiedTree) << copiedTree.error();

    const testing::TreeRoom original = testing::roomOf(from);
    const testing::TreeRoom copy = testing::roomOf(to);
    EXPECT_EQ(copy.namesOfEachFile, original.namesOfEachFile);
    // At most, not equal: a copy may well occupy fewer blocks than its original.
    EXPECT_LE(copy.blocks, original.blocks);
    EXPECT_EQ(readFile(to + "/Contents/b.dll"), big);
    EXPECT_EQ(readFile(to + "/Contents/c.dll"), big + "c");
    // The copy's names are of its own file, not of the original's.
    struct stat copied {
    }, source{};
    lstat((to + "/Contents/b.dll").c_str(), &copied);
    lstat((from + "/Contents/b.dll").c_str(), &source);
    // Both trees lie in the same temporary directory, so inode numbers can be compared. Equal
    // numbers would mean that the copy shares its data with the original and that a write to one
    // changes the other.
    EXPECT_NE(copied.st_ino, source.st_ino);
    // The three names within the copy. Names linked to the original's file would have raised the
    // count to 6.
    EXPECT_EQ(copied.st_nlink, 3u);
}

TEST_F(FileManagerTest, CopyOfALinkIsALink) {
    symlink("somewhere/else", (dir_ / "link").c_str());
    const Result<void> copied = files_.copyItem(dir_ / "link", dir_ / "copy");
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(linkTarget(dir_ / "copy"), "somewhere/else");
}

// Three failures that must leave things as they were: an existing file keeps its contents, an
// existing directory stays empty instead of receiving the source inside it, and a missing source
// creates no target.
TEST_F(FileManagerTest, CopyFailsWhenTargetExistsOrSourceIsMissing) {
    writeFile(dir_ / "source", "new");
    writeFile(dir_ / "target", "old");
    std::filesystem::create_directory(dir_ / "targetdir");

    Result<void> copied = files_.copyItem(dir_ / "source", dir_ / "target");
    EXPECT_FALSE(copied);
    // The system's own text for EEXIST, so the description has to carry the cause and not just say
    // that copying failed.
    EXPECT_NE(copied.error().find("File exists"), std::string::npos) << copied.error();
    EXPECT_EQ(readFile(dir_ / "target"), "old");

    copied = files_.copyItem(dir_ / "source", dir_ / "targetdir");
    EXPECT_FALSE(copied);
    EXPECT_FALSE(copied.error().empty());
    EXPECT_TRUE(isEmptyDirectory(dir_ / "targetdir"));

    copied = files_.copyItem(dir_ / "missing", dir_ / "fresh");
    EXPECT_FALSE(copied);
    EXPECT_NE(copied.error().find("No such file or directory"), std::string::npos)
        << copied.error();
    EXPECT_FALSE(files_.fileExists(dir_ / "fresh"));
}

// --- Remove ----------------------------------------------------------------

struct RemoveCase {
    const char* name;
    // Makes the item at `path` inside `dir`.
    void (*make)(const std::string& path, const std::string& dir);
};

// Takes WithParamInterface rather than TestWithParam, because FileManagerTest already derives from
// ::testing::Test and a second such base would be ambiguous.
class RemoveTest : public FileManagerTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(RemoveTest, RemovesTheItemOnly) {
    std::filesystem::create_directory(dir_ / "keep");
    writeFile(dir_ / "keep/file", "kept");
    const std::string path = dir_ / "item";
    GetParam().make(path, dir_.path());
    // Guards against a case that made nothing, for which the check after removal would pass on its
    // own. For the dangling link it relies on fileExists looking at the link itself.
    ASSERT_TRUE(files_.fileExists(path));

    const Result<void> removed = files_.removeItem(path);
    EXPECT_TRUE(removed) << removed.error();
    EXPECT_FALSE(files_.fileExists(path));
    // Links are removed, never followed.
    EXPECT_EQ(readFile(dir_ / "keep/file"), "kept");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoveTest,
    ::testing::Values(RemoveCase{"File", [](const std::string& p,
                                            const std::string&) { writeFile(p, "x"); }},
                      RemoveCase{"LinkToDirectory",
                                 [](const std::string& p, const std::string& d) {
                                     // Points at the folder "keep", so a removal that followed the
                                     // link would take keep/file with it and fail the last check.
                                     symlink((d + "/keep").c_str(), p.c_str());
                                 }},
                      RemoveCase{"DanglingLink",
                                 [](const std::string& p, const std::string&) {
                                     symlink("/nonexistent/target", p.c_str());
                                 }},
                      RemoveCase{"Tree",
                                 [](const std::string& p, const std::string& d) {
                                     std::filesystem::create_directories(p + "/a/b");
                                     writeFile(p + "/a/b/file", "x");
                                     symlink((d + "/keep").c_str(), (p + "/a/link").c_str());
                                     // Removing a file needs write permission on its directory,
                                     // not on the file, so a read-only file must not stop the
                                     // removal of the tree.
                                     chmod((p + "/a/b/file").c_str(), 0444);
                                 }}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(FileManagerTest, RemovingAMissingItemFails) {
    const Result<void> removed = files_.removeItem(dir_ / "missing");
    EXPECT_FALSE(removed);
    const std::string& error = removed.error();
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// --- Replacement -----------------------------------------------------------

TEST_F(FileManagerTest, ReplacementDirectoryIsFreshAndOnTheSameFileSystem) {
    std::filesystem::create_directory(dir_ / "Applications");
    const std::string destination = dir_ / "Applications/Tovimar.app";
    makeTree(destination);
    // Asked twice for the same destination: each call has to make a directory of its own, so two
    // replacements cannot meet in one place.
    auto first = files_.itemReplacementDirectory(destination);
    auto second = files_.itemReplacementDirectory(destination);
    ASSERT_TRUE(first && second) << first.error() << second.error();
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(isEmptyDirectory(*first));

    struct stat item {
    }, made{};
    ASSERT_EQ(stat(destination.c_str(), &item), 0);
    ASSERT_EQ(stat(first->c_str(), &made), 0);
    // A rename works only within one file system, so a new item prepared elsewhere could not
    // simply be moved into place.
    EXPECT_EQ(item.st_dev, made.st_dev);
}

// The folder that would hold the item does not exist, so there is nowhere beside it to make the
// directory.
TEST_F(FileManagerTest, ReplacementDirectoryFailsWithDescription) {
    const Result<std::string> made = files_.itemReplacementDirectory(dir_ / "missing/Tovimar.app");
    EXPECT_FALSE(made);
    const std::string& error = made.error();
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// Goes through a whole replacement in the order the calls need: get the replacement directory,
// copy the new item into it, then swap it with the destination. The old-only file tells a true
// replacement from a merge of both trees.
TEST_F(FileManagerTest, ReplaceSwapsTheNewItemIn) {
    const std::string destination = dir_ / "Tovimar.app";
    std::filesystem::create_directory(destination);
    writeFile(destination + "/old-only", "old");

    auto replacement = files_.itemReplacementDirectory(destination);
    ASSERT_TRUE(replacement) << replacement.error();
    const std::string newItem = *replacement + "/temp";
    makeTree(dir_ / "source.app");
    const Result<void> copied = files_.copyItem(dir_ / "source.app", newItem);
    ASSERT_TRUE(copied) << copied.error();

    const Result<void> replaced = files_.replaceItem(destination, newItem);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_FALSE(files_.fileExists(newItem));
    EXPECT_FALSE(files_.fileExists(destination + "/old-only"));
    EXPECT_EQ(modeOf(destination + "/Contents/MacOS/tovimar") & 07777, 0755u);
    EXPECT_TRUE(isEmptyDirectory(*replacement));  // nothing of the old item stays behind
}

TEST_F(FileManagerTest, ReplaceFileAndMissingDestination) {
    writeFile(dir_ / "destination", "old");
    writeFile(dir_ / "new", "new");
    Result<void> replaced = files_.replaceItem(dir_ / "destination", dir_ / "new");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(readFile(dir_ / "destination"), "new");
    EXPECT_FALSE(files_.fileExists(dir_ / "new"));

    writeFile(dir_ / "newer", "newer");
    // With no item to replace, the new one is simply put at the destination and the call succeeds.
    replaced = files_.replaceItem(dir_ / "absent", dir_ / "newer");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(readFile(dir_ / "absent"), "newer");

    // A missing new item must fail before the destination is touched, so the contents put there
    // above are still in place.
    EXPECT_FALSE(files_.replaceItem(dir_ / "destination", dir_ / "missing"));
    EXPECT_EQ(readFile(dir_ / "destination"), "new");
}

// --- Queries ---------------------------------------------------------------

TEST_F(FileManagerTest, ExistenceAndWritability) {
    writeFile(dir_ / "file", "x");
    symlink("/nonexistent/target", (dir_ / "dangling").c_str());
    EXPECT_TRUE(files_.fileExists(dir_ / "file"));
    // A dangling link counts as existing: the question is about the item itself, not about what it
    // points to.
    EXPECT_TRUE(files_.fileExists(dir_ / "dangling"));
    EXPECT_FALSE(files_.fileExists(dir_ / "missing"));

    EXPECT_TRUE(files_.isWritable(dir_.path()));
    EXPECT_TRUE(files_.isWritable(dir_ / "file"));
    EXPECT_FALSE(files_.isWritable(dir_ / "missing"));
    if (geteuid() != 0) {  // root may write anything
        chmod((dir_ / "file").c_str(), 0444);
        EXPECT_FALSE(files_.isWritable(dir_ / "file"));
    }
}

// --- Bounded reading ------------------------------------------------------

struct RegularFileCase {
    const char* name;
    // "@" below stands for the test's directory.
    const char* path;
    // The limit on the bytes returned. A longer file yields its end, not its beginning, and sets
    // cut.
    std::size_t maxBytes;
    RegularFileContents::Outcome outcome;
    const char* contents;
    bool cut;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it, a
// failure would show the raw bytes of the struct.
void PrintTo(const RegularFileCase& c, std::ostream* os) { *os << c.name; }

class RegularFileTest : public FileManagerTest,
                        public ::testing::WithParamInterface<RegularFileCase> {};

// Nothing here may block: a FIFO without a writer is refused at once.
TEST_P(RegularFileTest, ReadsOnlyRegularFilesAndAtMostTheirEnd) {
    const RegularFileCase& c = GetParam();
    writeFile(dir_ / "log", "first\nsecond\n");
    symlink((dir_ / "log").c_str(), (dir_ / "link-to-log").c_str());
    // A device that never ends, reached through a link: the type has to be judged on the target,
    // while a link to an ordinary file must still be read.
    symlink("/dev/zero", (dir_ / "link-to-device").c_str());
    // Opening a FIFO for reading normally waits until someone opens it for writing. No one does
    // here, so a plain blocking open would hang the test.
    mkfifo((dir_ / "fifo").c_str(), 0600);
    std::filesystem::create_directory(dir_ / "directory");
    std::string path = c.path;
    // "@/log" becomes the directory's path followed by "/log"; "/dev/zero" is used as it stands.
    // front() requires that no case has an empty path.
    if (path.front() == '@') path = dir_.path() + path.substr(1);

    const RegularFileContents read = files_.contentsOfRegularFile(path, c.maxBytes);
    EXPECT_EQ(read.outcome, c.outcome);
    EXPECT_EQ(read.contents, c.contents);
    EXPECT_EQ(read.cut, c.cut);
    // An error text belongs to the unreadable outcome alone. An item refused for its type has
    // none, just like a successful read.
    EXPECT_EQ(read.error.empty(), c.outcome != RegularFileContents::Outcome::unreadable);
}

using Outcome = RegularFileContents::Outcome;

// The log holds 13 bytes, 6 for "first\n" and 7 for "second\n". A limit of exactly 13 returns all
// of it uncut, while 8 returns the last 8 bytes, "\nsecond\n", so the part may begin in the middle
// of a line.
INSTANTIATE_TEST_SUITE_P(
    Files, RegularFileTest,
    ::testing::Values(
        RegularFileCase{"Whole", "@/log", 100, Outcome::read, "first\nsecond\n", false},
        RegularFileCase{"ExactlyTheLimit", "@/log", 13, Outcome::read, "first\nsecond\n", false},
        RegularFileCase{"LastPart", "@/log", 8, Outcome::read, "\nsecond\n", true},
        RegularFileCase{"LinkToAFile", "@/link-to-log", 100, Outcome::read, "first\nsecond\n",
                        false},
        RegularFileCase{"Fifo", "@/fifo", 100, Outcome::notRegularFile, "", false},
        RegularFileCase{"Device", "/dev/zero", 100, Outcome::notRegularFile, "", false},
        RegularFileCase{"LinkToADevice", "@/link-to-device", 100, Outcome::notRegularFile, "",
                        false},
        RegularFileCase{"Directory", "@/directory", 100, Outcome::notRegularFile, "", false},
        RegularFileCase{"Missing", "@/missing", 100, Outcome::unreadable, "", false}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace tovimar
