#pragma once
// Whether an X11 display can be opened, asked before the toolkit tries: Qt
// ends the process with an abort when its display cannot be opened.

#include <memory>
#include <string>

namespace tovimar {

// A connection to an X server, held open and used for nothing. An X server
// started without -noreset resets when its last client leaves; a connection
// held from the launcher's display check until the toolkit has opened its own
// keeps the server from resetting between the two.
class X11DisplayConnection {
public:
    // Connects to `display` (a DISPLAY value); null when the server does not
    // accept the connection.
    static std::unique_ptr<X11DisplayConnection> open(const std::string& display);
    // Disconnects.
    ~X11DisplayConnection();
    X11DisplayConnection(const X11DisplayConnection&) = delete;
    X11DisplayConnection& operator=(const X11DisplayConnection&) = delete;

private:
    struct Connection;
    explicit X11DisplayConnection(Connection* connection);
    Connection* connection_;
};

}  // namespace tovimar
