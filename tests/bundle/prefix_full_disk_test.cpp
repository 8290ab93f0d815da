// The prefix builder on a disk that fills up: a real, small file system of
// the test's own (scripts/with-a-small-disk.sh, see CMakeLists.txt) holds the
// data folder. The Wine it runs is a stand-in that succeeds, so only the
// disk decides. Run any other way, the tests skip.

#include "tests/support/child_run.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tovimar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Names the prefix folder on the small disk, is the last argument of every builder run, and is
// part of the lock file's name, so the checks on folder entries depend on it too.
const std::string kPrefixName = testing::kBundleIdentifier;
// The signature of the launcher's "no space" likely cause.
const std::string kNoSpace = "No space left on device";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A bundle with the built builder, a Wine whose every command succeeds, and
// a template whose program is a file of 1 MiB (`program`), with its record.
class PrefixOnAFullDiskTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from here at once and the test body does not run, but GoogleTest still
    // calls TearDown, with parent_ empty. Only the data folder goes below TOVIMAR_SMALL_DISK; the
    // bundle and the template live in the temporary folders, so filling the disk leaves them
    // whole.
    void SetUp() override {
        const char* disk = std::getenv("TOVIMAR_SMALL_DISK");
        if (!disk) GTEST_SKIP() << "needs a small disk of its own (scripts/with-a-small-disk.sh)";
        parent_ = std::string(disk) + "/data";
        prefix_ = parent_ + "/" + kPrefixName;
        fs::create_directories(fs::path(builder()).parent_path());
        fs::copy_file(testing::kBuilder, builder());
        fs::permissions(builder(), fs::perms::owner_all);
        const std::string runtime = bundle_ / "Contents/Frameworks/Wine.bundle/Contents/Resources";
        testing::writeFileAt(runtime + "/bin/wine", "#!/bin/sh\nexit 0\n", true);
        testing::writeFileAt(runtime + "/bin/wineserver", "#!/bin/sh\nexit 0\n", true);
        testing::writeFile(runtime + "/version", "wine-test\n");
        for (const char* file : {"system.reg", "user.reg", "userdef.reg"})
            testing::writeFileAt(template_ + "/" + file, "");
        testing::writeFile(template_ + "/version", "wine-test\n");
        fs::create_directories(template_ + "/drive_c/windows/system32");
        fs::create_directories(template_ + "/drive_c/users/tovimartemplate");
        // 1 << 20 is 1048576 bytes, all 'a'. The update test later writes as many 'b', so old and
        // new program differ in content but not in size.
        setProgram(std::string(1 << 20, 'a'));
    }

    void TearDown() override {
        // The data folder goes, filler files included, so the next test starts with the room this
        // one used up. The check covers a skipped test, which never set parent_.
        if (!parent_.empty()) fs::remove_all(parent_);
    }

    // The template's program and its record, as the builder writes them.
    void setProgram(const std::string& content) {
        const std::string driveC = template_ + "/drive_c";
        // The first call, from SetUp, finds no program yet; fs::remove then just returns false.
        fs::remove(driveC + "/tovimar/program.exe");
        testing::writeFileAt(driveC + "/tovimar/program.exe", content);
        // Gives one line, "HASH SIZE tovimar/program.exe". The word "sh" fills $0, so driveC
        // arrives as $1, and ${h%% *} cuts sha256sum's output at its first space. The cd keeps the
        // recorded path relative to drive_c.
        const auto listed =
            run({"/bin/sh", "-c",
                 "cd \"$1\" && h=$(sha256sum tovimar/program.exe) && "
                 "printf '%s %s %s\\n' \"${h%% *}\" \"$(stat -c %s tovimar/program.exe)\" "
                 "tovimar/program.exe",
                 "sh", driveC});
        // The digest covers the listed line itself, its newline included; printf '%s' adds nothing
        // to it. A change in how that line is written therefore changes the digest as well.
        const auto digest =
            run({"/bin/sh", "-c", "printf '%s' \"$1\" | sha256sum", "sh", listed.out});
        fs::remove(template_ + "/program.manifest");
        testing::writeFile(template_ + "/program.manifest",
                           "tovimar program manifest 1\ndigest " +
                               digest.out.substr(0, digest.out.find(' ')) + "\n" + listed.out);
    }

    // Runs the builder as well as setProgram's shell commands, so both see the same HOME and Wine
    // runtime.
    testing::ChildResult run(const std::vector<std::string>& argv) {
        return testing::runChild(
            argv, testing::builderEnvironment(
                      {{"HOME", home_.path()},
                       {"TOVIMAR_WINE_RUNTIME",
                        bundle_ / "Contents/Frameworks/Wine.bundle/Contents/Resources"}}));
    }
    // Not to be confused with builder() without arguments, which only gives the program's path. An
    // empty mode adds no word: builder("") runs "makeprefix TEMPLATE PREFIX NAME",
    // builder("--refresh") puts "--refresh" before those three.
    testing::ChildResult builder(const std::string& mode) {
        std::vector<std::string> argv = {builder()};
        if (!mode.empty()) argv.push_back(mode);
        for (const std::string& word : {template_, prefix_, kPrefixName}) argv.push_back(word);
        return run(argv);
    }
    std::string builder() const {
        return bundle_ / "Contents/Frameworks/Winetricks.bundle/Contents/MacOS/makeprefix";
    }

    // Fills the small disk to the last byte.
    void fillTheDisk() {
        // Set filler_ to a path on the small disk before calling this; both tests put it below
        // parent_.
        std::ofstream filler(filler_, std::ios::binary);
        const std::string block(64 * 1024, 'f');
        // The stream turns false once a write fails, which ends the loop. Up to a block may still
        // fit then, so the second file goes on byte by byte.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
        filler.close();
        std::ofstream rest(filler_ + ".rest", std::ios::binary);
        while (rest.put('f')) {
        }
    }
    // Both files were closed when fillTheDisk returned, so removing them really frees their
    // blocks; Linux keeps the space of a deleted file that is still open.
    void makeRoom() {
        fs::remove(filler_);
        fs::remove(filler_ + ".rest");
    }

    TempDir home_{"tovimar-full-disk"};
    TempDir bundle_{"tovimar-full-disk-bundle"};
    // Built from home_, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::string template_ = home_ / "template";
    std::string parent_;
    std::string prefix_;
    std::string filler_ = "";
};

TEST_F(PrefixOnAFullDiskTest, ARefreshKeepsThePrefixWhereItIsAndFinishesWithRoom) {
    ASSERT_EQ(builder("").status, 0);
    testing::writeFile(prefix_ + "/drive_c/recording.wav", "the user's own\n");
    // Both files go before the disk is filled, so the 1 MiB the program frees is taken up by the
    // filler too. The other order would leave the refresh room to succeed.
    fs::remove(prefix_ + "/version");
    fs::remove(prefix_ + "/drive_c/tovimar/program.exe");
    filler_ = parent_ + "/filler";
    fillTheDisk();

    const auto full = builder("--refresh");
    EXPECT_NE(full.status, 0);
    EXPECT_TRUE(contains(full.err,
                         "makeprefix: the Wine prefix stays as it is and is refreshed "
                         "at the next start: " +
                             kNoSpace))
        << full.err;
    EXPECT_FALSE(contains(full.out, "kept as")) << full.out;
    // Still missing after the failed run: the prefix must not pass for finished. The run with room
    // writes it.
    EXPECT_FALSE(fs::exists(prefix_ + "/version"));
    EXPECT_EQ(testing::readFile(prefix_ + "/drive_c/recording.wav"), "the user's own\n");
    // No half-built or set-aside copy of the prefix may stay beside it, so any name other than
    // these four fails.
    for (const std::string& name : testing::entriesOf(parent_))
        EXPECT_TRUE(name == kPrefixName || name == "filler" || name == "filler.rest" ||
                    name == "." + kPrefixName + ".lock")
            << name;
    // The folder is there but empty: no part of a program that did not fit is left in it.
    EXPECT_EQ(testing::entriesOf(prefix_ + "/drive_c/tovimar"), std::vector<std::string>{});

    makeRoom();
    const auto roomy = builder("--refresh");
    ASSERT_EQ(roomy.status, 0) << roomy.err;
    EXPECT_EQ(testing::readFile(prefix_ + "/version"), "wine-test\n");
    EXPECT_EQ(testing::readFile(prefix_ + "/drive_c/tovimar/program.exe"),
              std::string(1 << 20, 'a'));
    EXPECT_EQ(testing::readFile(prefix_ + "/drive_c/recording.wav"), "the user's own\n");
    // Without the two filler files, this leaves the prefix and one more entry, such as the lock
    // file allowed above.
    EXPECT_EQ(testing::entriesOf(parent_).size(), 2u)
        << ::testing::PrintToString(testing::entriesOf(parent_));
}

TEST_F(PrefixOnAFullDiskTest, AnUpdateSaysWhyAndFinishesWithRoom) {
    ASSERT_EQ(builder("").status, 0);
    // Changes the template's program and its manifest together, after the prefix was built with
    // the 'a' program, so the update has something to replace.
    setProgram(std::string(1 << 20, 'b'));
    filler_ = parent_ + "/filler";
    fillTheDisk();

    const auto full = builder("--update");
    EXPECT_NE(full.status, 0);
    EXPECT_TRUE(contains(full.err, kNoSpace)) << full.err;
    // The program the prefix had, whole.
    EXPECT_EQ(testing::readFile(prefix_ + "/drive_c/tovimar/program.exe"),
              std::string(1 << 20, 'a'));
    // A partly written new program under another name would show up here as a second entry.
    EXPECT_EQ(testing::entriesOf(prefix_ + "/drive_c/tovimar"),
              std::vector<std::string>{"program.exe"});

    makeRoom();
    const auto roomy = builder("--update");
    ASSERT_EQ(roomy.status, 0) << roomy.err;
    EXPECT_EQ(roomy.out, "");
    EXPECT_EQ(testing::readFile(prefix_ + "/drive_c/tovimar/program.exe"),
              std::string(1 << 20, 'b'));
    // The record has to follow the program: the same bytes as the template's manifest, now the one
    // for the 'b' program.
    EXPECT_EQ(testing::readFile(prefix_ + "/program.manifest"),
              testing::readFile(template_ + "/program.manifest"));
}

}  // namespace
}  // namespace tovimar
