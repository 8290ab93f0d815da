#pragma once
// Descriptors and the open-file limit, shared by the POSIX parts: the process
// set-up (process_setup_posix.cpp), tasks and pipes.

namespace tovimar::posix {

// Descriptors that are kept free below the soft open-file limit: the launcher
// makes no pipe of its own there. Qt gives every thread it starts (its paint
// thread pool, for one) an event dispatcher with a wake-up descriptor and
// aborts the process when it cannot have one, so it always needs a few.
inline constexpr int kDescriptorReserve = 64;

// Opens each of 0, 1 and 2 that is closed on /dev/null.
void openClosedStandardDescriptors();

// Raises the soft limit of open files to the hard limit and remembers the
// soft limit from before for the children (ChildOpenFileLimit).
void raiseOpenFileLimit();

// Whether `fd`, a descriptor just made, lies in the reserve: fewer than
// kDescriptorReserve descriptors would be left below the soft limit.
bool inDescriptorReserve(int fd);

// While it exists, the process's soft limit is the one the launcher was
// started with, so a child spawned meanwhile starts with the usual limit
// rather than the raised one. Spawns are serialised through it; a descriptor
// that another thread makes in that short time must fit below the usual
// limit. Does nothing when the limit was never raised.
class ChildOpenFileLimit {
public:
    ChildOpenFileLimit();
    ~ChildOpenFileLimit();
    ChildOpenFileLimit(const ChildOpenFileLimit&) = delete;
    ChildOpenFileLimit& operator=(const ChildOpenFileLimit&) = delete;

private:
    bool lowered_ = false;
};

}  // namespace tovimar::posix
