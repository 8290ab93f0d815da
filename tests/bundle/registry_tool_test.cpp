// The bundle's tovimar-registry on registry files of every shape: the
// desktop's DPI (what it says, the registry file after it, replaced whole or
// left alone, and its record of the value it wrote) and the user's name.

#include "tests/support/child_run.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace tovimar {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::kRegistryTool;
// A section line as Wine writes it, and the value 192 as the program does.
const std::string kDesktop = "[Control Panel\\\\Desktop] 1700000000\n";
// The value is hexadecimal: c0 is 12 * 16 = 192. The cases below also use 90, which is 144, and
// 78, which is 120.
const std::string kValue192 = "\"LogPixels\"=dword:000000c0\n";
// The line of a section the program adds, its time left out.
const std::string kAddedDesktop = "[Control Panel\\\\Desktop] TIME\n";

// One run of the tool: the files before it, the DPI passed as text, and what must be there
// afterwards. In the last two fields, std::nullopt asks for the file as it was, which for a record
// that did not exist means that none appears.
struct SetDpiCase {
    // Also becomes part of the GoogleTest name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    std::optional<std::string> userReg;  // none: no file
    std::optional<std::string> record;   // desktop-dpi; none: no file
    const char* dpi;
    // The tool's whole standard output, without the newline that the test adds.
    std::string said;
    std::optional<std::string> after;        // none: unchanged
    std::optional<std::string> recordAfter;  // none: unchanged
};

// GoogleTest finds this through the type's namespace and prints the name of a failing case instead
// of the bytes of the struct.
void PrintTo(const SetDpiCase& c, std::ostream* os) { *os << c.name; }

// Gives 0 if stat fails, so a file missing both before and after a run counts as unchanged.
ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

class SetDpiTest : public ::testing::TestWithParam<SetDpiCase> {};

TEST_P(SetDpiTest, WritesTheValueUnlessTheUserSetOne) {
    const SetDpiCase& c = GetParam();
    TempDir prefix("tovimar-registry");
    const std::string reg = prefix / "user.reg";
    const std::string record = prefix / "desktop-dpi";
    if (c.userReg) testing::writeFile(reg, *c.userReg);
    if (c.record) testing::writeFile(record, *c.record);
    // Has to be taken before the run. A new file made beside the old one cannot share its inode
    // number while both exist, so a different number afterwards shows a replacement, while writing
    // into the old file would keep the number.
    const ino_t before = inodeOf(reg);

    const auto result = testing::runChild({kRegistryTool, "dpi", prefix.path(), c.dpi},
                                          testing::childEnvironment({}));
    // Status 0 holds for every case, also for "not a DPI" and for a value of the user's that is
    // kept. Only the printed line tells these outcomes apart.
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.said + "\n") << result.err;
    std::string text = testing::readFile(reg);
    // An added section carries the time of the run, which no case can know, so its digits become
    // TIME before the comparison. This happens only where the expected text has that marker;
    // elsewhere the digits are compared as they are, so 1700000000 in kDesktop must survive.
    if (c.after && c.after->find("] TIME\n") != std::string::npos)
        text = std::regex_replace(text, std::regex(R"((\[Control Panel\\\\Desktop\] )[0-9]+\n)"),
                                  "$1TIME\n");
    EXPECT_EQ(text, c.after.value_or(c.userReg.value_or("")));
    // Changed only by a rename of a whole new file.
    EXPECT_EQ(inodeOf(reg) != before, c.after.has_value());
    // The name of the new file before its rename; it must not outlive the run.
    EXPECT_FALSE(fs::exists(reg + ".tovimar-new"));
    // The record must hold recordAfter if given, else what it held before. With neither, it must
    // not exist, so a run that leaves the user's value alone may not claim it as its own.
    if (c.recordAfter || c.record)
        EXPECT_EQ(testing::readFile(record), c.recordAfter.value_or(c.record.value_or("")));
    else
        EXPECT_FALSE(fs::exists(record));
}

// Ends in a newline but not in a blank line. So FreshFile expects one more "\n" before the added
// section, while EndsWithABlankLine already has it and expects none.
const std::string kHead =
    "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\n\n#arch=win64\n";

// The record decides whose value it is. In OurValue the file has 90, which is 144, and the record
// says 144, so the value becomes c0 and the record 192. In UserSetAnother the file has 78, which
// is 120, against a record of 144, so the tool says "user 120" and changes neither file. Without a
// record, a value other than the wanted one counts as the user's. CutValue reads as 0 and is
// replaced although the record says 144. 47 and 961 are refused, as are "0192" and "1e2".
INSTANTIATE_TEST_SUITE_P(
    Cases, SetDpiTest,
    ::testing::Values(
        // No section yet: one is added at the end, after a blank line.
        SetDpiCase{"FreshFile", kHead, std::nullopt, "192", "set 192",
                   kHead + "\n" + kAddedDesktop + kValue192, "192\n"},
        SetDpiCase{"EndsWithABlankLine", kHead + "\n", std::nullopt, "192", "set 192",
                   kHead + "\n" + kAddedDesktop + kValue192, "192\n"},
        SetDpiCase{"NoFinalNewline", std::string("#arch=win64"), std::nullopt, "192", "set 192",
                   "#arch=win64\n" + kAddedDesktop + kValue192, "192\n"},
        SetDpiCase{"EmptyFile", std::string(), std::nullopt, "192", "set 192",
                   kAddedDesktop + kValue192, "192\n"},
        // Only the section of that name counts.
        SetDpiCase{"ValueInAnotherSection", "[Other] 1\n\"LogPixels\"=dword:00000078\n",
                   std::nullopt, "192", "set 192",
                   "[Other] 1\n\"LogPixels\"=dword:00000078\n\n" + kAddedDesktop + kValue192,
                   "192\n"},
        // The section without the value: after its line and its "#time=".
        SetDpiCase{"SectionMissingTheValue",
                   kHead + kDesktop + "#time=1d9\n\"Other\"=\"x\"\n\n[Next] 1\n", std::nullopt,
                   "192", "set 192",
                   kHead + kDesktop + "#time=1d9\n" + kValue192 + "\"Other\"=\"x\"\n\n[Next] 1\n",
                   "192\n"},
        SetDpiCase{"SectionWithoutATimeLine", kDesktop + "\"Other\"=\"x\"\n", std::nullopt, "192",
                   "set 192", kDesktop + kValue192 + "\"Other\"=\"x\"\n", "192\n"},
        SetDpiCase{"SectionAtTheEnd", kHead + kDesktop + "#time=1d9\n", std::nullopt, "192",
                   "set 192", kHead + kDesktop + "#time=1d9\n" + kValue192, "192\n"},
        // The value this program wrote before: replaced in its place.
        SetDpiCase{"OurValue",
                   kDesktop + "\"LogPixels\"=dword:00000090\n\"Other\"=\"x\"\n\n[Next] 1\n",
                   "144\n", "192", "set 192",
                   kDesktop + kValue192 + "\"Other\"=\"x\"\n\n[Next] 1\n", "192\n"},
        SetDpiCase{"LetterCaseOfSectionAndValue",
                   "[control panel\\\\desktop] 1\n\"logpixels\"=DWORD:00000090\n", "144\n", "192",
                   "set 192", "[control panel\\\\desktop] 1\n" + kValue192, "192\n"},
        // The user's own value, or one from before any record: kept.
        SetDpiCase{"UserSetAnother", kDesktop + "\"LogPixels\"=dword:00000078\n", "144\n", "192",
                   "user 120", std::nullopt, std::nullopt},
        SetDpiCase{"ValueWithoutARecord", kDesktop + "\"LogPixels\"=dword:00000078\n", std::nullopt,
                   "192", "user 120", std::nullopt, std::nullopt},
        // Already the desktop's: the file stays, the record follows.
        SetDpiCase{"AlreadyThere", kDesktop + kValue192, std::nullopt, "192", "kept 192",
                   std::nullopt, "192\n"},
        SetDpiCase{"AlreadyThereAndRecorded", kDesktop + kValue192, "192\n", "192", "kept 192",
                   std::nullopt, std::nullopt},
        // A file cut inside the value's line: no DPI, replaced.
        SetDpiCase{"CutValue", kDesktop + "\"LogPixels\"=dword:0", "144\n", "192", "set 192",
                   kDesktop + kValue192, "192\n"},
        SetDpiCase{"CutLine", kDesktop + "\"LogPixels\"=dwo", "144\n", "192", "set 192",
                   kDesktop + kValue192 + "\"LogPixels\"=dwo", "192\n"},
        // Not a DPI the launcher would send: nothing happens.
        SetDpiCase{"TooSmall", kHead, std::nullopt, "47", "not a DPI", std::nullopt, std::nullopt},
        SetDpiCase{"TooLarge", kHead, std::nullopt, "961", "not a DPI", std::nullopt, std::nullopt},
        SetDpiCase{"LeadingZero", kHead, std::nullopt, "0192", "not a DPI", std::nullopt,
                   std::nullopt},
        SetDpiCase{"NoNumber", kHead, std::nullopt, "1e2", "not a DPI", std::nullopt,
                   std::nullopt}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

// Unlike a refused DPI, a registry that cannot be read is a failure: status 1, the reason on
// standard error and nothing on standard output.
TEST(SetDpiFailureTest, AMissingRegistryIsReportedWithTheSystemsReason) {
    TempDir prefix("tovimar-registry");
    const auto result = testing::runChild({kRegistryTool, "dpi", prefix.path(), "192"},
                                          testing::childEnvironment({}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "cannot read " + prefix.path() + "/user.reg: No such file or directory\n");
    EXPECT_EQ(result.out, "");
    // A record without the value in the registry would later make a user's own 192 look like the
    // tool's.
    EXPECT_FALSE(fs::exists(prefix / "desktop-dpi"));
}

// Status 2 sets wrong usage apart from the 1 of a failed run. The lists are "dpi" with one
// argument too few, "user" without a file, an unknown command and no arguments at all. The first
// list spells out its type because the compiler cannot deduce one from nested braces alone.
TEST(RegistryToolTest, WrongArgumentsShowTheUsage) {
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"dpi", "192"},
                                                      {"user", "a", "b"},
                                                      {"other", "a", "b", "c"},
                                                      {}}) {
        std::vector<std::string> argv = {kRegistryTool};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = testing::runChild(argv, testing::childEnvironment({}));
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err,
                  "usage: tovimar-registry dpi PREFIX DPI\n"
                  "       tovimar-registry user TEMPLATE_USER USER FILE...\n");
    }
}

// While a Wine server runs for the prefix (a process whose working directory
// is named after the prefix's device and inode), the file stays as it is.
TEST(SetDpiFailureTest, NothingChangesWhileAServerRunsForThePrefix) {
    TempDir prefix("tovimar-registry");
    testing::writeFile(prefix / "user.reg", kHead);
    struct stat status {};
    ASSERT_EQ(::stat(prefix.path().c_str(), &status), 0);
    char name[64];
    // Both numbers are in hexadecimal without leading zeros: device 0x801 and inode 0x2a would
    // give "server-801-2a". The name has to match exactly, or the tool would not link the process
    // to this prefix.
    std::snprintf(name, sizeof name, "server-%llx-%llx",
                  static_cast<unsigned long long>(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    TempDir servers("tovimar-registry-server");
    const std::string serverDirectory = servers / name;
    fs::create_directories(serverDirectory);
    // Any process will do, as only its working directory counts. The sleep of 120 seconds outlasts
    // the wait of up to 30 below.
    testing::ChildRun server({"/bin/sleep", "120"}, testing::childEnvironment({}), serverDirectory);
    ASSERT_TRUE(server.started());
    // The tool must not run before the child is in its directory, or it would find no server and
    // write the value. Reading the link with an error_code gives an empty path on failure, so the
    // poll tries again instead of throwing.
    ASSERT_TRUE(testing::pollUntil(
        [&] {
            std::error_code error;
            return fs::read_symlink("/proc/" + std::to_string(server.pid()) + "/cwd", error) ==
                   serverDirectory;
        },
        std::chrono::seconds(30)));

    const auto result = testing::runChild({kRegistryTool, "dpi", prefix.path(), "192"},
                                          testing::childEnvironment({}));
    EXPECT_EQ(result.status, 0) << result.err;
    // A running server is no failure: the status is 0, and this line tells the caller that nothing
    // was written.
    EXPECT_EQ(result.out, "server runs\n");
    EXPECT_EQ(testing::readFile(prefix / "user.reg"), kHead);
    // No record either, so a later run does not take a value it never wrote for its own.
    EXPECT_FALSE(fs::exists(prefix / "desktop-dpi"));
}

// --- the user's name -----------------------------------------------------

struct UserNameCase {
    const char* name;
    // The name as UTF-8 bytes, passed to the tool as an argument.
    std::string user;
    std::string written;  // in place of the template's user
};

void PrintTo(const UserNameCase& c, std::ostream* os) { *os << c.name; }

class UserNameTest : public ::testing::TestWithParam<UserNameCase> {};

// The template's name stands three times in each file: in two equal path lines and as the very
// last word, with no newline after it. This catches a tool that stops at the first match or misses
// one at the end of the file.
TEST_P(UserNameTest, TakesThePlaceOfTheTemplatesUserInEveryFile) {
    const UserNameCase& c = GetParam();
    TempDir prefix("tovimar-registry");
    const std::string line = "\"Desktop\"=\"C:\\\\users\\\\tovimartemplate\\\\Desktop\"\n";
    const std::string text = "WINE REGISTRY Version 2\n" + line + line + "tovimartemplate";
    std::vector<std::string> files;
    for (const char* name : {"system.reg", "user.reg", "userdef.reg"}) {
        files.push_back(prefix / name);
        testing::writeFile(files.back(), text);
        // Access for the owner alone, which the changed file must still have; a new file put in
        // its place with default permissions would fail the check below.
        fs::permissions(files.back(), fs::perms::owner_read | fs::perms::owner_write);
    }
    std::vector<std::string> argv = {kRegistryTool, "user", "tovimartemplate", c.user};
    // All three files go into one run, so the tool has to handle each of them, not just the first.
    argv.insert(argv.end(), files.begin(), files.end());
    const auto result = testing::runChild(argv, testing::childEnvironment({}));
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string changed = "\"Desktop\"=\"C:\\\\users\\\\" + c.written + "\\\\Desktop\"\n";
    for (const std::string& file : files) {
        EXPECT_EQ(testing::readFile(file),
                  "WINE REGISTRY Version 2\n" + changed + changed + c.written);
        EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_FALSE(fs::exists(file + ".tovimar-new"));
    }
}

// A quote and a backslash each get a backslash; an apostrophe stays. C3 AB is U+00EB and becomes
// \xeb before a space, but C3 A9 before "a" becomes \x00e9, since \xe9a would read as one longer
// number. F0 9F 98 80 is U+1F600: less 0x10000 that is 0xf600, whose upper ten bits 0x3d give d83d
// and whose lower ten 0x200 give de00. The "a" and "b" are separate literals because C++ would
// otherwise read them as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Names, UserNameTest,
    ::testing::Values(UserNameCase{"Ascii", "tester", "tester"},
                      UserNameCase{"QuoteAndBackslash", "o'ne\"il\\x", "o'ne\\\"il\\\\x"},
                      UserNameCase{"BeyondAscii", "Zo\xC3\xAB O'Neil", "Zo\\xeb O'Neil"},
                      // A hex digit after it: always four digits.
                      UserNameCase{"BeyondAsciiBeforeAHexDigit",
                                   "\xC3\xA9"
                                   "a",
                                   "\\x00e9a"},
                      UserNameCase{"OutsideTheBasicPlane",
                                   "\xF0\x9F\x98\x80"
                                   "b",
                                   "\\xd83d\\xde00b"},
                      UserNameCase{"ThreeBytes",
                                   "\xE2\x82\xAC"
                                   "x",
                                   "\\x20acx"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

TEST(UserNameFailureTest, ANameThatIsNotUtf8ChangesNoFile) {
    TempDir prefix("tovimar-registry");
    testing::writeFile(prefix / "user.reg", "tovimartemplate\n");
    // In turn: a lead byte with nothing after it, a byte that UTF-8 never uses, "/" in an overlong
    // form, and the surrogate U+D800 encoded as three bytes. The last two look well formed to a
    // decoder that only checks the bit patterns of the bytes.
    for (const char* user : {"\xC3", "a\xFF", "\xC0\xAF", "\xED\xA0\x80"}) {
        const auto result =
            testing::runChild({kRegistryTool, "user", "tovimartemplate", user, prefix / "user.reg"},
                              testing::childEnvironment({}));
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "the user name is not UTF-8\n");
        // Checked after each name, so all four runs start from the same unchanged file.
        EXPECT_EQ(testing::readFile(prefix / "user.reg"), "tovimartemplate\n");
    }
}

// The name itself is valid here, so the failure comes from the file: the same message and status 1
// as for "dpi" without a registry.
TEST(UserNameFailureTest, AMissingFileIsReportedWithTheSystemsReason) {
    TempDir prefix("tovimar-registry");
    const auto result =
        testing::runChild({kRegistryTool, "user", "tovimartemplate", "tester", prefix / "user.reg"},
                          testing::childEnvironment({}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "cannot read " + prefix.path() + "/user.reg: No such file or directory\n");
}

}  // namespace
}  // namespace tovimar
