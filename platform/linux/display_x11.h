#pragma once
// Whether an X11 display can be opened, asked before the toolkit tries: Qt
// ends the process with an abort when its display cannot be opened.

#include "platform/display_connection.h"

#include <memory>
#include <string>

namespace tovimar {

// A connection to an X server (see platform/display_connection.h).
class X11DisplayConnection final : public DisplayConnection {
public:
    // Connects to `display` (a DISPLAY value); null when the server does not
    // accept the connection.
    static std::unique_ptr<X11DisplayConnection> open(const std::string& display);
    // Disconnects.
    ~X11DisplayConnection() override;
    X11DisplayConnection(const X11DisplayConnection&) = delete;
    X11DisplayConnection& operator=(const X11DisplayConnection&) = delete;

private:
    struct Connection;
    explicit X11DisplayConnection(Connection* connection);
    Connection* connection_;
};

}  // namespace tovimar
