// Unnamed files on a real file system: written and read back through the
// descriptor, never a name in their folder, and -1 with the system's reason
// where no file can be made.

#include "platform/unnamed_file.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tovimar {
namespace {

TEST(UnnamedFileTest, HoldsItsTextAndLeavesNoNameBehind) {
    testing::TempDir dir("tovimar-unnamed");
    const int fd = openUnnamedFile(dir.path());
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    const std::string text = "console text\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string back(text.size(), '\0');
    ASSERT_EQ(::pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
    EXPECT_EQ(back, text);

    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(UnnamedFileTest, NoFolderNoFile) {
    testing::TempDir dir("tovimar-unnamed");
    errno = 0;
    EXPECT_EQ(openUnnamedFile(dir / "missing"), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace tovimar
