#pragma once
// The window server of an X11 display (through xcb).
//
// An application is a process that is a client of the display; its windows
// are its top-level client windows: the children of the root window, or, under
// a reparenting window manager, the client windows inside the manager's frames
// (the windows that carry WM_STATE). A window belongs to the process named by
// its _NET_WM_PID, or, when it carries none, to the process that the display's
// X-Resource extension reports as its creator (local clients only).
//
// - An application has finished launching once it has a top-level client
//   window; a process connected to the display without one is still launching.
// - A window is on screen when it is viewable (it and all its ancestors are
//   mapped); a covered window still counts.
// - Activation asks the window manager for _NET_ACTIVE_WINDOW and raises the
//   window (its frame, under a manager). Unhiding maps the windows that are
//   hidden (iconic, or _NET_WM_STATE_HIDDEN) and asks to clear that state;
//   windows that the program withdrew itself stay as they are.
//
// The display is $DISPLAY, connected on first use, again after the connection
// broke, and again after it has not been used for a few seconds (it is let go
// meanwhile). Without a display, runningApplication() gives null and
// visitWindowList() false.
//
// What the server says of its windows is kept between calls and follows the
// server's events, so a call asks only about the windows that changed since
// the last one (and for the stacking order, one round trip); the first call
// after a connection asks about every window.
//
// Any thread; calls from several threads take turns.

#include "platform/window_server.h"

#include <memory>

namespace tovimar {

std::unique_ptr<WindowServer> makeX11WindowServer();

}  // namespace tovimar
