#pragma once
// Holding back what the process writes to its standard error for a while
// (declared here, defined in the platform's folder).
//
// While a capture lives, descriptor 2 is an unnamed file of its own, so
// everything written there (by this process's code, by libraries that write
// to it directly, by children that inherit it) is kept instead of shown. The
// owner then decides: release() puts descriptor 2 back and writes the kept
// text to it, drop() puts it back and forgets the text. When no file can be
// had, standard error stays as it is and nothing is held back. Main thread
// only; one capture at a time.

#include <string>

namespace tovimar {

class StandardErrorCapture {
public:
    StandardErrorCapture();
    // Releases, unless released or dropped before.
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Whether standard error is held back now.
    bool active() const { return saved_ >= 0; }
    // Puts standard error back and writes what was held back to it.
    void release();
    // Puts standard error back; what was held back is returned, not shown.
    std::string drop();

private:
    std::string restore();
    int saved_ = -1;
    int file_ = -1;
};

}  // namespace tovimar
