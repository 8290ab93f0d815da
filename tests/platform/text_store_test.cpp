// The console's text store without a toolkit, on real files and devices: a
// file that cannot be had or stops taking writes leaves the text's last part
// in memory, below a line that says why the rest was lost.

#include "platform/text_store.h"
#include "platform/unnamed_file.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace tovimar {
namespace {

// What the store is given for its file.
enum class FileKind {
    unnamed,    // an unnamed file in a folder of the test's own
    none,       // none can be made: the folder is below a file
    readOnly,   // a file open only for reading: every write fails
    fullDevice  // /dev/full: every write finds the disk full
};

struct LossCase {
    const char* name;
    FileKind kind;
    bool movedToFile;
    // The first line of the whole text once the bound is passed ("" for none).
    std::string note;
};

void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class TextStoreLossTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(TextStoreLossTest, KeepsTheLastPartBelowTheReason) {
    const LossCase& c = GetParam();
    testing::TempDir dir("tovimar-text-store");
    testing::writeFile(dir / "file", "");
    const auto open = [&]() -> int {
        switch (c.kind) {
            case FileKind::unnamed:
                return openUnnamedFile(dir.path());
            case FileKind::none:
                return openUnnamedFile(dir / "file/below");
            case FileKind::readOnly:
                return ::open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
            case FileKind::fullDevice:
                return ::open("/dev/full", O_RDWR | O_CLOEXEC);
        }
        return -1;
    };

    TextStore store;
    EXPECT_EQ(store.moveToFile(open), c.movedToFile);
    std::string all;
    for (int i = 0; all.size() < TextStore::kKeptInMemoryBytes + 4 * 1024 * 1024; ++i) {
        const std::string line = "wine line " + std::to_string(i) + "\n";
        store.append(line);
        all += line;
    }
    EXPECT_EQ(store.size(), all.size());
    EXPECT_EQ(store.inFile(), c.kind == FileKind::unnamed);

    const std::string whole = store.whole();
    if (c.note.empty()) {
        EXPECT_TRUE(whole == all);
        return;
    }
    ASSERT_EQ(whole.rfind(c.note, 0), 0u) << whole.substr(0, 200);
    EXPECT_EQ(store.lostNote(), c.note);
    // The kept part: the end of the text, from a line's start.
    const std::string kept = whole.substr(c.note.size());
    EXPECT_GE(kept.size(), TextStore::kKeptInMemoryBytes);
    EXPECT_LE(kept.size(), TextStore::kKeptInMemoryBytes + 2 * 1024 * 1024);
    EXPECT_TRUE(all.ends_with(kept));
    EXPECT_EQ(all[all.size() - kept.size() - 1], '\n');

    // A clear starts over: no note, nothing lost yet.
    store.clear();
    store.append("after the reset\n");
    EXPECT_EQ(store.whole(), "after the reset\n");
}

INSTANTIATE_TEST_SUITE_P(
    Files, TextStoreLossTest,
    ::testing::Values(
        LossCase{"UnnamedFile", FileKind::unnamed, true, ""},
        LossCase{"NoFile", FileKind::none, false,
                 "[Earlier output was lost: the console's file could not be written (" +
                     std::string(std::strerror(ENOTDIR)) + ").]\n"},
        LossCase{"FileThatTakesNoWrite", FileKind::readOnly, true,
                 "[Earlier output was lost: the console's file could not be written (" +
                     std::string(std::strerror(EBADF)) + ").]\n"},
        LossCase{"FullDisk", FileKind::fullDevice, true, TextStore::kLostTextDiskFullNote}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace tovimar
