#pragma once
// The X resources a desktop sets for its clients (the RESOURCE_MANAGER
// property of the first screen's root window, as xrdb writes it).

#include <optional>
#include <string>

namespace tovimar {

// The value of Xft.dpi on the X display `display` (a DISPLAY value); nothing
// when the display cannot be opened or the resource is not set or no number.
// Opens its own connection and closes it again; any thread.
std::optional<double> xftDpiOf(const std::string& display);

// The value of Xft.dpi in `resources`, the text of RESOURCE_MANAGER: lines
// "name:<white space>value"; the last line naming it counts, as in Xlib.
std::optional<double> xftDpiIn(const std::string& resources);

}  // namespace tovimar
