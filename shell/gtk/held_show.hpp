// Showing, hiding and placing a window whose shows wait for its page to draw (HeldShow in
// impl.hpp). Main thread only.
#pragma once

#include "impl.hpp"
#include "kestrival/base/json.hpp"

namespace kestrival::shell::gtk {

// The phase and mode of a state (or of a page's report of its frame); empty where missing.
Look look_of(const json::Value& state);
// False for a state that says the window goes (`visible` false).
bool to_be_seen(const json::Value& state);

// Shows the window; one that waits for its page is mapped out of sight until the page has drawn
// a state sent for the show, since the window went (before the show or after it), or the wait's
// limit passed. A window being hidden stays, as it is.
void show_or_hold(Window& w);
// Hides the window; a held show is given up, and a shown window that waits for its page stays
// until the last state sent has been on screen as long as it was before the hide was asked.
// The times are the caller's, taken on its own thread: how long the main loop kept the state or
// the hide waiting does not shorten the state's time on screen.
void hide_or_release(Window& w, std::chrono::steady_clock::time_point asked_at);
// The state the window shows (its `shown_state_event`) goes to the page as `script`: true when
// it was sent, false when it waits for the window to be hidden. One not `to_be_seen` (it says
// the window goes) is never what a show waits for.
bool state_sent(Window& w, Look look, bool to_be_seen, std::string& script,
                std::chrono::steady_clock::time_point sent_at);
// The page reports a painted frame of `look`.
void state_drawn(Window& w, Look look);
// Moves the window to `at` (logical), or keeps `at` for a held window to take later.
void place_window(Window& w, GdkPoint at);
// Whether the window is shown as the host sees it: held counts, one being hidden does not.
bool shown(const Window& w);
// Removes the waits' timers, before the window goes.
void end_waits(Window& w);

}  // namespace kestrival::shell::gtk
