/*
 * Finds the application window that receives keys by reading the input focus, replacing
 * PointerRoot with the window under the pointer, and climbing towards the root until a window
 * carries WM_CLASS. The result must also be viewable; otherwise the error describes the focus.
 */
#include "x11_focus.hpp"

#include <fmt/format.h>

#include "xlib.hpp"

namespace kestrival::platform::x11 {
namespace {

// The deepest window under the pointer.
Window window_under_pointer(Display* display) {
  Window window = DefaultRootWindow(display);
  for (;;) {
    Window root = 0, child = 0;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    // The query also fails when the pointer is on another screen; the window reached so far is
    // then the answer.
    if (!xlib().query_pointer(display, window, &root, &child, &root_x, &root_y, &x, &y, &mask) ||
        child == None)
      return window;
    window = child;
  }
}

bool has_class(Display* display, Window window) {
  XClassHint hint{};
  if (!xlib().get_class_hint(display, window, &hint)) return false;
  // Xlib allocates both strings and leaves freeing them to the caller.
  if (hint.res_name) xlib().free(hint.res_name);
  if (hint.res_class) xlib().free(hint.res_class);
  return true;
}

// The window itself or the nearest one above it, below the root, that carries WM_CLASS.
Window application_window_of(Display* display, Window window) {
  while (window != None && !has_class(display, window)) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!xlib().query_tree(display, window, &root, &parent, &children, &count)) return None;
    if (children) xlib().free(children);
    // The root is never climbed into, so a class on it does not count for its children. Started at
    // the root itself, the parent is None, which ends the loop too.
    window = parent == root ? None : parent;
  }
  return window;
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return xlib().get_window_attributes(display, window, &attributes) &&
         attributes.map_state == IsViewable;
}

}  // namespace

Result<Window, std::string> focused_application(Display* display) {
  Window focus = None;
  int revert = 0;
  xlib().get_input_focus(display, &focus, &revert);
  if (focus == None) return fail(std::string("None"));
  // PointerRoot is a constant, not a window id, so it cannot be climbed from.
  const bool follows_pointer = focus == PointerRoot;
  const Window window =
      application_window_of(display, follows_pointer ? window_under_pointer(display) : focus);
  if (window != None && viewable(display, window)) return window;
  // The id is that of the focus window itself, not of an ancestor reached while climbing.
  return fail(follows_pointer ? std::string("PointerRoot") : fmt::format("{:#x}", focus));
}

}  // namespace kestrival::platform::x11
