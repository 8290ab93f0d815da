// Windows program files: the machine in the PE header of real programs (the
// bundle's two recorders, built by mingw-w64 for 64-bit and 32-bit Windows)
// and of files that are cut short, damaged or no program at all; and names
// found as Windows finds them, in real directories.

#include "platform/windows_program_file.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include <sys/stat.h>

namespace tovimar {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::string recorder64() {
    return std::string(testing::builtBundlePath()) + "/Contents/Resources/tovimar-recorder.exe";
}
std::string recorder32() {
    return std::string(testing::builtBundlePath()) + "/Contents/Resources/tovimar-recorder-32.exe";
}

// The offset of the PE signature in a program's bytes (its e_lfanew).
std::uint32_t lfanewOf(const std::string& bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[0x3c + i]);
    return value;
}

std::string withLittleEndian(std::string bytes, std::size_t at, std::uint32_t value,
                             std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

struct MachineCase {
    const char* name;
    // Makes the file in `dir` and returns its path.
    std::function<std::string(const TempDir& dir)> make;
    std::optional<std::uint16_t> machine;
    // How the problem begins, when there is no machine.
    std::string problem;
};

void PrintTo(const MachineCase& c, std::ostream* os) { *os << c.name; }

class PeMachineTest : public ::testing::TestWithParam<MachineCase> {};

TEST_P(PeMachineTest, ReadsTheMachineOfTheHeader) {
    const MachineCase& c = GetParam();
    TempDir dir("tovimar-pe");
    const std::string path = c.make(dir);

    const Result<std::uint16_t> machine = peMachineOfFile(path);
    EXPECT_EQ(machine ? std::optional(*machine) : std::nullopt, c.machine) << machine.error();
    if (c.machine) {
        EXPECT_EQ(machine.error(), "");
    } else {
        EXPECT_EQ(machine.error().rfind(c.problem, 0), 0u) << machine.error();
    }
}

// A file in `dir` with the bytes of `source`, changed by `change`.
std::function<std::string(const TempDir&)> copyOf(
    std::string (*source)(), std::function<std::string(std::string)> change = {}) {
    return [source, change](const TempDir& dir) {
        std::string bytes = readFile(source());
        if (change) bytes = change(std::move(bytes));
        writeFile(dir / "program.exe", bytes);
        return dir / "program.exe";
    };
}

std::function<std::string(const TempDir&)> fileWith(std::string bytes) {
    return [bytes](const TempDir& dir) {
        writeFile(dir / "program.exe", bytes);
        return dir / "program.exe";
    };
}

INSTANTIATE_TEST_SUITE_P(
    Files, PeMachineTest,
    ::testing::Values(
        MachineCase{"Recorder64", copyOf(recorder64), kPeMachineAmd64, ""},
        MachineCase{"Recorder32", copyOf(recorder32), kPeMachineI386, ""},
        MachineCase{"LinkToARecorder",
                    [](const TempDir& dir) {
                        fs::create_symlink(recorder32(), dir / "program.exe");
                        return dir / "program.exe";
                    },
                    kPeMachineI386, ""},
        // Another machine's program is read as such (here ARM64's).
        MachineCase{"OtherMachine",
                    copyOf(recorder64,
                           [](std::string bytes) {
                               return withLittleEndian(bytes, lfanewOf(bytes) + 4, 0xaa64, 2);
                           }),
                    0xaa64, ""},
        // Cut short: within the MS-DOS header, and after it but before the
        // PE header's machine.
        MachineCase{"CutInTheDosHeader",
                    copyOf(recorder64, [](std::string bytes) { return bytes.substr(0, 30); }),
                    std::nullopt, "the MS-DOS header is cut short"},
        MachineCase{"CutBeforeTheMachine",
                    copyOf(recorder32,
                           [](std::string bytes) { return bytes.substr(0, lfanewOf(bytes) + 5); }),
                    std::nullopt, "no PE header at "},
        MachineCase{
            "LfanewPastTheEnd",
            copyOf(recorder64,
                   [](std::string bytes) { return withLittleEndian(bytes, 0x3c, 0xfffffff0u, 4); }),
            std::nullopt, "no PE header at 4294967280"},
        MachineCase{
            "LfanewAtNoSignature",
            copyOf(recorder64,
                   [](std::string bytes) { return withLittleEndian(bytes, 0x3c, 0x40, 4); }),
            std::nullopt, "no PE signature at 64"},
        MachineCase{"Text", fileWith("@echo off\r\nstart tovimar.exe\r\n"), std::nullopt,
                    "no MZ header"},
        MachineCase{"Empty", fileWith(""), std::nullopt, "no MZ header"},
        MachineCase{"LinuxProgram",
                    [](const TempDir&) { return std::string(testing::testChildPath()); },
                    std::nullopt, "no MZ header"},
        MachineCase{"Missing", [](const TempDir& dir) { return dir / "program.exe"; }, std::nullopt,
                    "No such file or directory"},
        MachineCase{"Directory",
                    [](const TempDir& dir) {
                        fs::create_directory(dir / "program.exe");
                        return dir / "program.exe";
                    },
                    std::nullopt, "not a regular file"},
        // Nobody writes into it: opening it for reading would wait forever.
        MachineCase{"Fifo",
                    [](const TempDir& dir) {
                        ::mkfifo((dir / "program.exe").c_str(), 0600);
                        return dir / "program.exe";
                    },
                    std::nullopt, "not a regular file"}),
    [](const ::testing::TestParamInfo<MachineCase>& caseInfo) { return caseInfo.param.name; });

struct PathCase {
    const char* name;
    // The files and directories in the base directory (a trailing "/" makes
    // a directory).
    std::vector<std::string> entries;
    std::string relativePath;
    // What is found, relative to the base ("": the base); none: nothing.
    std::optional<std::string> found;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class FindPathIgnoringCaseTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(FindPathIgnoringCaseTest, FindsTheNameAsWindowsDoes) {
    const PathCase& c = GetParam();
    TempDir base("tovimar-names");
    for (const std::string& entry : c.entries) {
        if (entry.ends_with("/"))
            fs::create_directories(base / entry);
        else
            testing::writeFileAt(base / entry, "x");
    }

    const std::optional<std::string> found = findPathIgnoringCase(base.path(), c.relativePath);
    if (c.found) {
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, c.found->empty() ? base.path() : base / *c.found);
    } else {
        EXPECT_EQ(found, std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, FindPathIgnoringCaseTest,
    ::testing::Values(
        PathCase{"Exact", {"tovimar/Tovimar.exe"}, "tovimar/Tovimar.exe", "tovimar/Tovimar.exe"},
        PathCase{
            "OtherCase", {"tovimar/Tovimar.exe"}, "TOVIMAR/tovimar.EXE", "tovimar/Tovimar.exe"},
        PathCase{"EmptyComponents",
                 {"tovimar/Tovimar.exe"},
                 "/Tovimar//tovimar.exe/",
                 "tovimar/Tovimar.exe"},
        PathCase{"CharactersOfPatterns",
                 {"Tovimar [1].*/a+b.exe"},
                 "tovimar [1].*/A+B.exe",
                 "Tovimar [1].*/a+b.exe"},
        // Names that differ only in case: the exact one, else the first in
        // byte order.
        PathCase{"ExactAmongSeveral", {"data/", "Data/", "DATA/"}, "Data", "Data"},
        PathCase{"FirstAmongSeveral", {"data/", "Data/"}, "dATA", "Data"},
        PathCase{"MissingFile", {"tovimar/Tovimar.exe"}, "tovimar/Other.exe", std::nullopt},
        PathCase{"MissingDirectory", {"tovimar/Tovimar.exe"}, "other/Tovimar.exe", std::nullopt},
        PathCase{"ThroughAFile", {"tovimar/Tovimar.exe"}, "tovimar/tovimar.exe/x", std::nullopt},
        PathCase{"Nothing", {}, "", ""}),
    [](const ::testing::TestParamInfo<PathCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace tovimar
