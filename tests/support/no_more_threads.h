#pragma once
// While it exists, the process can start no further thread: its address-space
// limit is lowered to what it uses now plus a little, so the stack of a new
// thread finds no room while small allocations still do. Puts the limit back
// when it goes.
//
// glibc keeps the stacks of threads that have ended for reuse, and a thread
// that gets one of them starts all the same; holds() tries one and says
// whether the limit really stops threads here. Under a sanitizer, which maps
// memory of its own at any time, the limit is never lowered and holds() is
// false. Main thread of the test; the test should start no thread of its own
// meanwhile.

#include <sys/resource.h>

#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace tovimar::testing {

// Whether a sanitizer is built in.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
inline constexpr bool kSanitizerBuild = true;
#else
inline constexpr bool kSanitizerBuild = false;
#endif
#else
inline constexpr bool kSanitizerBuild = false;
#endif

class NoMoreThreads {
public:
    NoMoreThreads() {
        if (kSanitizerBuild) return;
        const long used = addressSpaceInUse();
        if (used <= 0 || getrlimit(RLIMIT_AS, &saved_) != 0) return;
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(used + kRoom);
        if (saved_.rlim_max != RLIM_INFINITY && tight.rlim_cur >= saved_.rlim_max) return;
        lowered_ = setrlimit(RLIMIT_AS, &tight) == 0;
    }
    ~NoMoreThreads() {
        if (lowered_) setrlimit(RLIMIT_AS, &saved_);
    }
    NoMoreThreads(const NoMoreThreads&) = delete;
    NoMoreThreads& operator=(const NoMoreThreads&) = delete;

    // Whether a new thread is refused now.
    bool holds() const {
        if (!lowered_) return false;
        try {
            std::thread([] {}).join();
        } catch (const std::system_error&) {
            return true;
        }
        return false;
    }

private:
    // Room for the heap to grow a little: well below a thread's stack (8 MiB).
    static constexpr long kRoom = 2L * 1024 * 1024;

    // VmSize of /proc/self/status, in bytes; 0 when it cannot be read.
    static long addressSpaceInUse() {
        std::ifstream status("/proc/self/status");
        std::string key;
        while (status >> key) {
            if (key == "VmSize:") {
                long kibibytes = 0;
                status >> kibibytes;
                return kibibytes * 1024;
            }
            std::getline(status, key);
        }
        return 0;
    }

    rlimit saved_{};
    bool lowered_ = false;
};

}  // namespace tovimar::testing
