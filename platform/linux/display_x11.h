#pragma once
// Whether an X11 display can be opened, asked before the toolkit tries: Qt
// ends the process with an abort when its display cannot be opened.

#include <string>

namespace tovimar {

// Connects to `display` (a DISPLAY value) and disconnects again; true when
// the server accepted the connection.
bool canOpenX11Display(const std::string& display);

}  // namespace tovimar
