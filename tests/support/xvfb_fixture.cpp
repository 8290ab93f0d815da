#include "tests/support/xvfb_fixture.h"

#include "platform/result.h"
#include "tests/support/test_paths.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace tovimar::testing {

namespace {

std::string logPathTemplate() {
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/tovimar-xvfb-XXXXXX";
}

// Reads the display number Xvfb writes to its -displayfd descriptor, up to
// the newline. Gives up when the server exits or the deadline passes.
Result<std::string> readDisplayNumber(int fd, pid_t server,
                                      std::chrono::steady_clock::time_point deadline) {
    std::string number;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Failure{"Xvfb did not tell its display in time"};
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 200)));
        if (ready < 0 && errno != EINTR)
            return Failure{std::string("poll: ") + std::strerror(errno)};
        if (ready > 0) {
            char buffer[64];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                number.append(buffer, static_cast<size_t>(n));
                if (const auto end = number.find('\n'); end != std::string::npos) {
                    number.resize(end);
                    if (number.empty()) return Failure{"Xvfb told no display number"};
                    return number;
                }
                continue;
            }
            if (n == 0) return Failure{"Xvfb closed its display descriptor without a number"};
        }
        int status = 0;
        if (waitpid(server, &status, WNOHANG) == server)
            return Failure{"Xvfb exited before it told its display"};
    }
}

}  // namespace

struct Xvfb::Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t netWmName = 0;
    xcb_atom_t netWmPid = 0;

    ~Connection() {
        if (connection) xcb_disconnect(connection);
    }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t result = reply ? reply->atom : 0;
        std::free(reply);
        return result;
    }

    std::string stringProperty(xcb_window_t window, xcb_atom_t property) {
        auto* reply = xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
            nullptr);
        std::string value;
        if (reply && reply->format == 8) {
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<size_t>(xcb_get_property_value_length(reply)));
        }
        std::free(reply);
        return value;
    }

    XWindowInfo describe(xcb_window_t window) {
        XWindowInfo info;
        info.id = window;
        info.title = stringProperty(window, netWmName);
        if (info.title.empty()) info.title = stringProperty(window, XCB_ATOM_WM_NAME);
        auto* pid = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, netWmPid, XCB_ATOM_CARDINAL, 0, 1),
            nullptr);
        if (pid && pid->format == 32 && xcb_get_property_value_length(pid) >= 4)
            info.pid =
                static_cast<int>(*static_cast<const std::uint32_t*>(xcb_get_property_value(pid)));
        std::free(pid);
        auto* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr);
        info.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return info;
    }

    std::vector<xcb_window_t> children(xcb_window_t window) {
        std::vector<xcb_window_t> result;
        auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (tree) {
            const xcb_window_t* first = xcb_query_tree_children(tree);
            result.assign(first, first + xcb_query_tree_children_length(tree));
        }
        std::free(tree);
        return result;
    }

    // Titled windows at or below `window`, at most `depth` levels down.
    void collect(xcb_window_t window, int depth, std::vector<XWindowInfo>& out) {
        XWindowInfo info = describe(window);
        if (!info.title.empty() || depth == 0) {
            if (!info.title.empty()) out.push_back(info);
            return;
        }
        for (xcb_window_t child : children(window)) collect(child, depth - 1, out);
    }
};

Xvfb::Xvfb(std::chrono::milliseconds startTimeout, bool resetWhenLastClientLeaves) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    std::string logPath = logPathTemplate();
    const int logFd = mkostemp(logPath.data(), O_CLOEXEC);

    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls from here to exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // no stray server when a test dies
        if (getppid() != parent) _exit(127);
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            dup2(devNull, 0);
            dup2(devNull, 1);
        }
        dup2(logFd >= 0 ? logFd : devNull, 2);
        int displayFd = fds[1];
        if (displayFd <= 2) displayFd = fcntl(displayFd, F_DUPFD, 3);
        fcntl(displayFd, F_SETFD, 0);  // keep it across exec
        char number[16];
        int value = displayFd, length = 0;
        char reversed[16];
        do {
            reversed[length++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        for (int i = 0; i < length; ++i) number[i] = reversed[length - 1 - i];
        number[length] = '\0';
        if (resetWhenLastClientLeaves)
            execlp("Xvfb", "Xvfb", "-displayfd", number, "-nolisten", "tcp", "-screen", "0",
                   "1280x800x24", static_cast<char*>(nullptr));
        else
            execlp("Xvfb", "Xvfb", "-displayfd", number, "-nolisten", "tcp", "-screen", "0",
                   "1280x800x24", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        if (logFd >= 0) close(logFd);
        unlink(logPath.c_str());
        return;
    }
    const Result<std::string> number =
        readDisplayNumber(fds[0], pid_, std::chrono::steady_clock::now() + startTimeout);
    close(fds[0]);
    if (number) {
        display_ = ":" + *number;
    } else {
        error_ = number.error();
        if (logFd >= 0) error_ += ": " + readFile(logPath);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (logFd >= 0) close(logFd);
    unlink(logPath.c_str());
}

Xvfb::~Xvfb() {
    connection_.reset();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

Xvfb::Connection* Xvfb::connection() {
    if (!ok()) return nullptr;
    if (!connection_) {
        auto connection = std::make_unique<Connection>();
        int screenNumber = 0;
        connection->connection = xcb_connect(display_.c_str(), &screenNumber);
        if (xcb_connection_has_error(connection->connection)) return {};
        xcb_screen_iterator_t screens =
            xcb_setup_roots_iterator(xcb_get_setup(connection->connection));
        for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
        if (!screens.rem) return {};
        connection->root = screens.data->root;
        connection->netWmName = connection->atom("_NET_WM_NAME");
        connection->netWmPid = connection->atom("_NET_WM_PID");
        connection_ = std::move(connection);
    }
    return connection_.get();
}

std::vector<XWindowInfo> Xvfb::topLevelWindows() {
    Connection* c = connection();
    if (!c) return {};
    std::vector<XWindowInfo> windows;
    for (xcb_window_t child : c->children(c->root)) c->collect(child, 3, windows);
    return windows;
}

bool Xvfb::closeWindow(std::uint32_t id) {
    Connection* c = connection();
    if (!c) return false;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = c->atom("WM_PROTOCOLS");
    message.data.data32[0] = c->atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c->connection, 0, id, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    std::free(
        xcb_get_input_focus_reply(c->connection, xcb_get_input_focus(c->connection), nullptr));
    return true;
}

std::optional<XWindowInfo> Xvfb::waitForWindowTitled(const std::string& title,
                                                     std::chrono::milliseconds timeout,
                                                     bool mustBeViewable) {
    std::optional<XWindowInfo> found;
    pollUntil(
        [&] {
            for (const XWindowInfo& window : topLevelWindows()) {
                if (window.title == title && (window.viewable || !mustBeViewable)) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        timeout, [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    return found;
}

}  // namespace tovimar::testing
