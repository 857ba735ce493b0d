// Xlib and its XTEST extension, loaded when a keyboard first opens a display rather than at the
// program's start, which a client without a display (the loopback host's) would pay for nothing.
// The functions this keyboard calls, resolved once.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <string>

#include "kestrival/base/result.hpp"

namespace kestrival::platform::x11 {

struct Xlib {
  decltype(&XOpenDisplay) open_display;
  decltype(&XDisplayName) display_name;
  decltype(&XCloseDisplay) close_display;
  decltype(&XSync) sync;
  decltype(&XFree) free;
  decltype(&XSetErrorHandler) set_error_handler;
  decltype(&XSetIOErrorHandler) set_io_error_handler;
  decltype(&XSetIOErrorExitHandler) set_io_error_exit_handler;
  decltype(&XDisplayKeycodes) display_keycodes;
  decltype(&XGetKeyboardMapping) get_keyboard_mapping;
  decltype(&XChangeKeyboardMapping) change_keyboard_mapping;
  decltype(&XQueryPointer) query_pointer;
  decltype(&XGetInputFocus) get_input_focus;
  decltype(&XGetClassHint) get_class_hint;
  decltype(&XQueryTree) query_tree;
  decltype(&XGetWindowAttributes) get_window_attributes;
  decltype(&XInternAtom) intern_atom;
  decltype(&XGetWindowProperty) get_window_property;
  decltype(&XTestQueryExtension) test_query_extension;
  decltype(&XTestFakeKeyEvent) test_fake_key_event;
};

// The table, loaded by the first call from any thread; the loader's reason where a library or
// one of its functions is missing.
[[nodiscard]] const Result<Xlib, std::string>& load_xlib();

// The table once load_xlib() has succeeded: for code reached only through an open keyboard.
[[nodiscard]] inline const Xlib& xlib() {
  return *load_xlib();
}

}  // namespace kestrival::platform::x11
