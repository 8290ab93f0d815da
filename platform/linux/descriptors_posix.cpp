#include "platform/linux/descriptors_posix.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tovimar::posix {

namespace {

// The soft limit the launcher was started with; 0 while it was not raised.
std::atomic<rlim_t> usualSoftLimit{0};

std::mutex& spawnLimitMutex() {
    // Never destroyed: children may still be spawned while statics go.
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Sets the soft limit to `soft`, or to the hard limit when `soft` is 0.
void setSoftLimit(rlim_t soft) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = soft == 0 ? limit.rlim_max : soft;
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

void openClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is `fd` itself, since the ones below it
        // are open by now.
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

void raiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    const rlim_t usual = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) usualSoftLimit = usual;
}

bool inDescriptorReserve(int fd) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    return static_cast<rlim_t>(fd) + kDescriptorReserve >= limit.rlim_cur;
}

ChildOpenFileLimit::ChildOpenFileLimit() {
    if (usualSoftLimit == 0) return;
    spawnLimitMutex().lock();
    setSoftLimit(usualSoftLimit);
    lowered_ = true;
}

ChildOpenFileLimit::~ChildOpenFileLimit() {
    if (!lowered_) return;
    setSoftLimit(0);
    spawnLimitMutex().unlock();
}

}  // namespace tovimar::posix
