#pragma once
// A private X server (Xvfb) for one test or one fixture.
//
// The server picks a free display itself (-displayfd) and listens on no TCP
// port, so tests running in parallel never share or guess a display number.
// The destructor stops it (SIGTERM, then waits for it), so no server outlives
// its owner. X headers stay out of this header.

#include <sys/types.h>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovimar::testing {

// One window of the server's tree, as a test looks at it.
struct XWindowInfo {
    std::uint32_t id = 0;
    // _NET_WM_NAME, else WM_NAME; empty when the window has neither.
    std::string title;
    // _NET_WM_PID; 0 when the window does not carry it.
    int pid = 0;
    // Mapped, with every ancestor mapped.
    bool viewable = false;
};

class Xvfb {
public:
    // Starts the server and waits (up to `startTimeout`) until it has told its
    // display number. On failure ok() is false and error() says why.
    // The server is started with -noreset, so it keeps its state when its
    // last client leaves; with `resetWhenLastClientLeaves` it resets then,
    // as an X server does by default.
    explicit Xvfb(std::chrono::milliseconds startTimeout = std::chrono::seconds(60),
                  bool resetWhenLastClientLeaves = false);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !display_.empty(); }
    const std::string& error() const { return error_; }
    // ":N", ready for $DISPLAY.
    const std::string& display() const { return display_; }
    pid_t serverPID() const { return pid_; }

    // The top-level client windows: the children of the root window, and for
    // a child without a title (a window manager's frame) the titled windows
    // inside it. Empty when the server cannot be reached.
    std::vector<XWindowInfo> topLevelWindows();

    // Polls topLevelWindows() until a window titled `title` is there (and
    // viewable, when asked), or `timeout` has passed.
    std::optional<XWindowInfo> waitForWindowTitled(
        const std::string& title, std::chrono::milliseconds timeout = std::chrono::seconds(60),
        bool mustBeViewable = true);

    // Asks the window's client to close it, as a window manager does when its
    // close button is pressed (a WM_DELETE_WINDOW message). False when the
    // server cannot be reached.
    bool closeWindow(std::uint32_t id);

private:
    struct Connection;
    Connection* connection();
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace tovimar::testing
