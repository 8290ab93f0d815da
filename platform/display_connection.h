#pragma once
// A connection to a display server, held open and used for nothing.
//
// An X server started without -noreset resets when its last client leaves; a
// connection the launcher's display check makes and holds until the toolkit
// has opened its own keeps the server from resetting between the two. Made
// by the platform (platform/system_services.h); closed when destroyed. Main
// thread.

namespace tovimar {

class DisplayConnection {
public:
    virtual ~DisplayConnection() = default;
};

}  // namespace tovimar
