// An X client with modes, for the window tests and the benchmark.
//
//   tovimar_x_client MODE [--no-pid] [--title TITLE] [--count N]
//
// Modes:
//   map           N windows (default 1), mapped
//   unmap         a window mapped, then unmapped again (withdrawn)
//   never-map     a window created but never mapped
//   iconic        a window mapped, then minimised the way a window manager
//                 does it: unmapped with WM_STATE Iconic and
//                 _NET_WM_STATE_HIDDEN
//   connect-only  connected to the display, without any window
//   map-after MS  a window created at once and mapped MS milliseconds after
//                 "ready"; "mapped" follows on standard output once the
//                 server has mapped it
//   frame WINDOW  a stand-in for a reparenting window manager: puts the window
//                 with the given id (decimal or 0x-hex) into a new frame window
//                 of its own, marks it WM_STATE Normal and maps both
//
// The windows carry _NET_WM_PID of this process unless --no-pid is given, and
// WM_NAME and _NET_WM_NAME set to the title (default "tovimar-x-client").
// Once the server has handled every request the client prints "ready" and the
// id of its first window ("ready 0x..."; "ready 0x0" without one) on standard
// output, then stays connected until it is terminated or the display goes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>
#include <xcb/xcb.h>

namespace {

xcb_connection_t* c = nullptr;
xcb_screen_t* screen = nullptr;

xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return result;
}

// Waits until the server has handled every request sent so far.
void roundTrip() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

void setProperty(xcb_window_t w, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                 std::uint32_t count, const void* data) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, format, count, data);
}

xcb_window_t makeWindow(xcb_window_t parent, std::int16_t x, std::int16_t y, bool withPid,
                        const std::string& title) {
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->white_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, parent, x, y, 200, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    if (withPid) {
        const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
        setProperty(w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    }
    if (!title.empty()) {
        setProperty(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                    static_cast<std::uint32_t>(title.size()), title.data());
        setProperty(w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                    static_cast<std::uint32_t>(title.size()), title.data());
    }
    return w;
}

void setWmState(xcb_window_t w, std::uint32_t state) {
    const xcb_atom_t wmState = atom("WM_STATE");
    const std::uint32_t value[] = {state, XCB_NONE};
    setProperty(w, wmState, wmState, 32, 2, value);
}

int usage() {
    std::fprintf(stderr,
                 "usage: tovimar_x_client map|unmap|never-map|iconic|connect-only|frame WINDOW|"
                 "map-after MS "
                 "[--no-pid] [--title TITLE] [--count N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    bool withPid = true;
    std::string title = "tovimar-x-client";
    int count = 1;
    xcb_window_t framed = 0;
    long mapDelayMs = 0;
    int i = 2;
    if (mode == "frame") {
        if (argc < 3) return usage();
        framed = static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 0));
        i = 3;
    } else if (mode == "map-after") {
        if (argc < 3) return usage();
        mapDelayMs = std::strtol(argv[2], nullptr, 10);
        i = 3;
    }
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--no-pid") {
            withPid = false;
        } else if (option == "--title" && i + 1 < argc) {
            title = argv[++i];
        } else if (option == "--count" && i + 1 < argc) {
            count = std::atoi(argv[++i]);
        } else {
            return usage();
        }
    }

    c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "cannot connect to the display\n");
        return 1;
    }
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

    std::vector<xcb_window_t> windows;
    if (mode == "map") {
        for (int n = 0; n < count; ++n) {
            windows.push_back(makeWindow(screen->root, static_cast<std::int16_t>(10 * (n % 50)),
                                         static_cast<std::int16_t>(10 * (n % 40)), withPid, title));
            xcb_map_window(c, windows.back());
        }
    } else if (mode == "unmap") {
        windows.push_back(makeWindow(screen->root, 0, 0, withPid, title));
        xcb_map_window(c, windows.back());
        roundTrip();
        xcb_unmap_window(c, windows.back());
    } else if (mode == "never-map") {
        windows.push_back(makeWindow(screen->root, 0, 0, withPid, title));
    } else if (mode == "iconic") {
        windows.push_back(makeWindow(screen->root, 0, 0, withPid, title));
        xcb_map_window(c, windows.back());
        roundTrip();
        xcb_unmap_window(c, windows.back());
        setWmState(windows.back(), 3);
        const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
        setProperty(windows.back(), atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &hidden);
    } else if (mode == "frame") {
        // The frame is this client's own window, as a manager's frames are.
        const xcb_window_t frame = makeWindow(screen->root, 50, 50, false, "");
        xcb_reparent_window(c, framed, frame, 4, 20);
        setWmState(framed, 1);
        xcb_map_window(c, framed);
        xcb_map_window(c, frame);
        windows.push_back(frame);
    } else if (mode == "map-after") {
        windows.push_back(makeWindow(screen->root, 0, 0, withPid, title));
    } else if (mode != "connect-only") {
        return usage();
    }
    roundTrip();
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "the display refused a request\n");
        return 1;
    }

    std::printf("ready 0x%x\n", windows.empty() ? 0u : windows.front());
    std::fflush(stdout);
    if (mode == "map-after") {
        usleep(static_cast<useconds_t>(mapDelayMs) * 1000);
        xcb_map_window(c, windows.front());
        roundTrip();
        std::printf("mapped\n");
        std::fflush(stdout);
    }
    // No events are selected: this returns only when the connection ends.
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) std::free(event);
    xcb_disconnect(c);
    return 0;
}
