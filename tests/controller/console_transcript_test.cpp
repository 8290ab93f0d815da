// The console's transcript file on its own.

#include "controller/console_transcript.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

namespace tovimar {
namespace {

// Works on real files in a temporary directory: opening replaces what an earlier run left, appends
// and clears show in the file at once, and a failed open is read from the object's state.
TEST(ConsoleTranscriptTest, HoldsTheTextThroughAppendsAndEmptyings) {
    testing::TempDir dir;
    const std::string path = dir / "console.txt";
    testing::writeFile(path, "left from an earlier run\n");

    ConsoleTranscript transcript(path, "layout text\n");
    ASSERT_TRUE(transcript.isOpen()) << transcript.lastError();
    EXPECT_EQ(testing::readFile(path), "layout text\n");
    transcript.append("a");
    transcript.append("b\n");
    // Read while the transcript is still open, so both appends must have reached the file by now.
    EXPECT_EQ(testing::readFile(path), "layout text\nab\n");
    transcript.clear();
    EXPECT_EQ(testing::readFile(path), "");
    transcript.append("after the reset\n");
    EXPECT_EQ(testing::readFile(path), "after the reset\n");
}

TEST(ConsoleTranscriptTest, AFileThatCannotBeOpenedIsAValue) {
    testing::TempDir dir;
    ConsoleTranscript transcript(dir / "missing/console.txt");
    EXPECT_FALSE(transcript.isOpen());
    EXPECT_NE(transcript.lastError().find(dir / "missing/console.txt"), std::string::npos);
    // On a transcript that never opened, both calls must simply return.
    transcript.append("nothing happens\n");
    transcript.clear();
}

}  // namespace
}  // namespace tovimar
