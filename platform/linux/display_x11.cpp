#include "platform/linux/display_x11.h"

#include <xcb/xcb.h>

#include <chrono>
#include <thread>

namespace tovimar {

struct X11DisplayConnection::Connection {
    xcb_connection_t* xcb = nullptr;
};

X11DisplayConnection::X11DisplayConnection(Connection* connection) : connection_(connection) {}

namespace {

xcb_connection_t* connect(const std::string& display) {
    xcb_connection_t* xcb = xcb_connect(display.c_str(), nullptr);
    if (xcb && xcb_connection_has_error(xcb) != 0) {
        xcb_disconnect(xcb);
        return nullptr;
    }
    return xcb;
}

}  // namespace

std::unique_ptr<X11DisplayConnection> X11DisplayConnection::open(const std::string& display) {
    xcb_connection_t* xcb = connect(display);
    if (!xcb) {
        // A server that resets because its last client has just left
        // refuses connections for a moment; one more try after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        xcb = connect(display);
    }
    if (!xcb) return nullptr;
    return std::unique_ptr<X11DisplayConnection>(new X11DisplayConnection(new Connection{xcb}));
}

X11DisplayConnection::~X11DisplayConnection() {
    xcb_disconnect(connection_->xcb);
    delete connection_;
}

}  // namespace tovimar
