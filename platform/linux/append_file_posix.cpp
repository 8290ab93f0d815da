#include "platform/append_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tovimar {

AppendFile::~AppendFile() { close(); }

bool AppendFile::open(const std::string& path, std::string* error) {
    close();
    path_ = path;
    // O_APPEND: after an emptying every write lands at the new end.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    return fd_ >= 0 || fail("open", error);
}

bool AppendFile::append(std::string_view text, std::string* error) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write", error);
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

bool AppendFile::truncate(std::string* error) {
    return ::ftruncate(fd_, 0) == 0 || fail("truncate", error);
}

void AppendFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool AppendFile::fail(const char* what, std::string* error) {
    if (error) *error = std::string(what) + " " + path_ + ": " + std::strerror(errno);
    return false;
}

}  // namespace tovimar
