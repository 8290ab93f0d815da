#include "app/console_transcript.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tovimar {

ConsoleTranscript::ConsoleTranscript(std::string path, std::string_view initialText)
    : path_(std::move(path)) {
    // O_APPEND: after an emptying every write lands at the new end.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        fail("open");
        return;
    }
    append(initialText);
}

ConsoleTranscript::~ConsoleTranscript() {
    if (fd_ >= 0) ::close(fd_);
}

void ConsoleTranscript::append(std::string_view text) {
    if (fd_ < 0) return;
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write");
            return;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

void ConsoleTranscript::clear() {
    if (fd_ < 0) return;
    if (::ftruncate(fd_, 0) != 0) fail("truncate");
}

void ConsoleTranscript::fail(const char* what) {
    if (error_.empty()) error_ = std::string(what) + " " + path_ + ": " + std::strerror(errno);
    // A file that failed once no longer holds the console's text: stop here.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace tovimar
