// The console's text storage on a disk that fills up: a real, small file
// system of the test's own (scripts/with-a-small-disk.sh, see CMakeLists.txt).
// Run any other way, the test skips.

#include "platform/qt/controls_qt.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tovimar {
namespace {

// Lines "line N of the flood ...\n" from `first` on, `bytes` bytes or a little more.
std::string floodLines(std::size_t& next, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes)
        text += "line " + std::to_string(next++) + " of the flood, as Wine's debug output comes\n";
    return text;
}

// A 256 MiB flood into a console whose file lies on a 4 MiB disk: what memory
// keeps is bounded (the last part), and the text says that the rest was lost
// because the disk is full, for sharing and saving as for the window.
TEST(ConsoleOnAFullDiskTest, KeepsTheLastPartAndSaysTheRestWasLost) {
    const char* disk = std::getenv("TOVIMAR_SMALL_DISK");
    if (!disk) GTEST_SKIP() << "needs a small disk of its own (scripts/with-a-small-disk.sh)";
    QPlainTextEdit edit;
    QtTextView view(&edit);
    view.keepTextInDirectory(std::string(disk) + "/state/com.tovimar.test");
    ASSERT_TRUE(view.keepsTextInFile());

    std::size_t next = 1;
    std::string last;
    std::size_t appended = 0;
    while (appended < 256u * 1024 * 1024) {
        last = floodLines(next, 64 * 1024);
        view.appendToStorage(last);
        appended += last.size();
    }
    EXPECT_FALSE(view.keepsTextInFile());
    EXPECT_EQ(view.storedBytes(), appended);

    const std::string text = view.string();
    const std::string note = QtTextView::kLostTextDiskFullNote;
    ASSERT_EQ(text.rfind(note, 0), 0u) << text.substr(0, 200);
    EXPECT_LE(text.size(), QtTextView::kKeptInMemoryBytes + 2 * 1024 * 1024 + note.size());
    EXPECT_GE(text.size(), QtTextView::kKeptInMemoryBytes / 2);
    // The last part, from a whole line on, to the last byte appended.
    EXPECT_EQ(text.compare(text.size() - last.size(), last.size(), last), 0);
    const std::string firstLine =
        text.substr(note.size(), text.find('\n', note.size()) + 1 - note.size());
    EXPECT_EQ(firstLine.rfind("line ", 0), 0u) << firstLine;
    const std::size_t firstNumber = std::stoul(firstLine.substr(5));
    std::size_t number = firstNumber;
    std::string expected;
    while (expected.size() < text.size() - note.size()) expected += floodLines(number, 1);
    EXPECT_EQ(text.substr(note.size()), expected.substr(0, text.size() - note.size()));

    // The window's note says so as well, not that the copies hold everything.
    view.flushNow();
    const std::string shown = edit.toPlainText().toStdString();
    EXPECT_EQ(shown.rfind(note, 0), 0u) << shown.substr(0, 200);

    // A reset starts afresh, in memory (the disk is still full).
    view.setString("");
    view.appendToStorage("after the reset\n");
    EXPECT_EQ(view.string(), "after the reset\n");
}

}  // namespace
}  // namespace tovimar
