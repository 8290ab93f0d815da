#include "platform/append_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tovimar {

AppendFile::~AppendFile() { close(); }

Result<void> AppendFile::open(const std::string& path) {
    close();
    path_ = path;
    // O_APPEND: after an emptying every write lands at the new end.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) return failure("open");
    return success();
}

Result<void> AppendFile::append(std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure("write");
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return success();
}

Result<void> AppendFile::truncate() {
    if (::ftruncate(fd_, 0) != 0) return failure("truncate");
    return success();
}

void AppendFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Failure AppendFile::failure(const char* what) const {
    return Failure{std::string(what) + " " + path_ + ": " + std::strerror(errno)};
}

}  // namespace tovimar
