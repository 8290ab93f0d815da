#include "platform/linux/diagnostic_output_posix.h"

#include <cerrno>
#include <mutex>
#include <string>

#include <unistd.h>

namespace tovimar {

namespace {
// One lock for every output of the process: two outputs on the same descriptor
// must not interleave either.
std::mutex writeMutex;
}  // namespace

void FileDescriptorOutput::writeLine(std::string_view line) {
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text.push_back('\n');

    std::lock_guard lock(writeMutex);
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd_, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a closed or broken log loses the line, nothing more
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace tovimar
