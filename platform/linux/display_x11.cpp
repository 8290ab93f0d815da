#include "platform/linux/display_x11.h"

#include <xcb/xcb.h>

namespace tovimar {

bool canOpenX11Display(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool open = connection && xcb_connection_has_error(connection) == 0;
    if (connection) xcb_disconnect(connection);
    return open;
}

}  // namespace tovimar
