// Showing, hiding and placing a window whose first show may wait for its page's first frame.
// Main thread only.
#pragma once

#include "impl.hpp"

namespace kestrival::shell::gtk {

// Shows the window, or, while its page has drawn nothing, maps it outside the monitors.
void show_or_hold(Window& w);
// Hides the window; a held show is given up, so the window stays hidden when the page draws.
void hide_or_release(Window& w);
// The page has drawn (or the wait is over): a held window moves to its place.
void take_place(Window& w);
// Moves the window to `at` (logical), or keeps `at` for a held window to take later.
void place_window(Window& w, GdkPoint at);
// Removes the wait's timer, before the window goes.
void end_wait(Window& w);

}  // namespace kestrival::shell::gtk
