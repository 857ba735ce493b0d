/*
 * Tells whether a window belongs to a terminal by taking the process id from the window and
 * searching that process's open descriptors under /proc. A step that fails counts as "no
 * terminal", so false can also mean that the process could not be inspected.
 */
#include "x11_terminal.hpp"

#include <X11/Xatom.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "xlib.hpp"

namespace kestrival::platform::x11 {
namespace {

std::optional<long> window_pid(Display* display, Window window) {
  // True asks only for an existing atom; None then means that no client has ever named this
  // property.
  const Atom pid_atom = xlib().intern_atom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = xlib().get_window_property(display, window, pid_atom, 0, 1, False, XA_CARDINAL,
                                                &type, &format, &count, &after, &data);
  std::optional<long> pid;
  // A missing property also returns Success, with type None, so the status alone proves nothing.
  if (status == Success && type == XA_CARDINAL && format == 32 && count == 1 && data)
    pid = *reinterpret_cast<const long*>(data);  // Xlib hands 32-bit items out as longs
  if (data) xlib().free(data);
  return pid;
}

// Opening /dev/ptmx gives a new master; the descriptor's link names the multiplexer itself.
bool holds_pseudo_terminal_master(long pid) {
  std::error_code error;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (std::filesystem::directory_iterator it(fds, error), end; !error && it != end;
       it.increment(error)) {
    // A separate error code lets a descriptor that closes during the scan be skipped without
    // ending the loop.
    std::error_code unreadable;
    const auto target = std::filesystem::read_symlink(it->path(), unreadable).string();
    if (!unreadable && (target == "/dev/ptmx" || target == "/dev/pts/ptmx")) return true;
  }
  return false;
}

}  // namespace

bool runs_terminal(Display* display, Window window) {
  const auto pid = window_pid(display, window);
  return pid && *pid > 0 && holds_pseudo_terminal_master(*pid);
}

}  // namespace kestrival::platform::x11
