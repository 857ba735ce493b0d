// Desktop programs started by a test or a bench run without a session bus and start none. Where
// the environment names none, GLib launches a dbus-daemon of its own, and on it the accessibility
// bus launcher a bus of its own: both outlive the program that caused them. The address names a
// socket that cannot exist, so nothing is launched, and NO_AT_BRIDGE keeps the toolkit from
// looking for the accessibility bus at all. (ctest sets the same for the gtk-labelled tests:
// shell/tests/gtk_test_options.cmake.in.)
#pragma once

#include <cstdlib>

namespace kestrival::testkit {

// For this process and what it starts from now on. Call it before any thread reads the
// environment: changing it is not thread-safe.
inline void run_without_session_bus() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session-bus", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
}

}  // namespace kestrival::testkit
