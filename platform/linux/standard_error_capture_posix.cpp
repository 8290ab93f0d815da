/*
 * Points descriptor 2 at an anonymous memory file, so that what the process writes to standard
 * error can be handed back as text or written out later.
 */
#include "platform/standard_error_capture.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tovimar {

StandardErrorCapture::StandardErrorCapture() {
    std::fflush(stderr);
    const int file = ::memfd_create("tovimar-standard-error", MFD_CLOEXEC);
    if (file < 0) return;
    // The copy gets number 3 or above, so it cannot land on a standard descriptor that happens to
    // be closed.
    const int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (saved < 0 || ::dup2(file, 2) < 0) {
        if (saved >= 0) ::close(saved);
        ::close(file);
        return;
    }
    saved_ = saved;
    file_ = file;
}

StandardErrorCapture::~StandardErrorCapture() { release(); }

std::string StandardErrorCapture::restore() {
    if (!active()) return {};
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        // Writes through descriptor 2 move the offset it shares with file_, so the read position
        // is kept separately, from 0.
        const ssize_t n = ::pread(file_, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    ::close(file_);
    file_ = -1;
    return text;
}

void StandardErrorCapture::release() {
    const std::string text = restore();
    for (std::size_t written = 0; written < text.size();) {
        // A write may take only part: 100 of 300 bytes leaves 200 for the next round.
        const ssize_t n = ::write(2, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
}

std::string StandardErrorCapture::drop() { return restore(); }

}  // namespace tovimar
