// Whether an X application is a terminal: its process (the window's _NET_WM_PID) holds the master
// side of a pseudo-terminal, as every terminal emulator does for the shell it runs.
#pragma once

#include <X11/Xlib.h>

namespace kestrival::platform::x11 {

// False when the window names no process, or names one of another machine's that this one
// cannot see.
[[nodiscard]] bool runs_terminal(Display* display, Window window);

}  // namespace kestrival::platform::x11
