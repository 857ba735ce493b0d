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

// Each function as (its library, the table's field, the library's function): the table's fields
// and their binding both come from this one list.
#define KESTRIVAL_XLIB_FUNCTIONS(F)                         \
  F(x11, open_display, XOpenDisplay)                        \
  F(x11, display_name, XDisplayName)                        \
  F(x11, close_display, XCloseDisplay)                      \
  F(x11, sync, XSync)                                       \
  F(x11, free, XFree)                                       \
  F(x11, set_error_handler, XSetErrorHandler)               \
  F(x11, set_io_error_handler, XSetIOErrorHandler)          \
  F(x11, set_io_error_exit_handler, XSetIOErrorExitHandler) \
  F(x11, display_keycodes, XDisplayKeycodes)                \
  F(x11, get_keyboard_mapping, XGetKeyboardMapping)         \
  F(x11, change_keyboard_mapping, XChangeKeyboardMapping)   \
  F(x11, query_pointer, XQueryPointer)                      \
  F(x11, get_input_focus, XGetInputFocus)                   \
  F(x11, get_class_hint, XGetClassHint)                     \
  F(x11, query_tree, XQueryTree)                            \
  F(x11, get_window_attributes, XGetWindowAttributes)       \
  F(x11, intern_atom, XInternAtom)                          \
  F(x11, get_window_property, XGetWindowProperty)           \
  F(xtst, test_query_extension, XTestQueryExtension)        \
  F(xtst, test_fake_key_event, XTestFakeKeyEvent)

struct Xlib {
#define KESTRIVAL_XLIB_FIELD(library, field, function) decltype(&function) field;
  KESTRIVAL_XLIB_FUNCTIONS(KESTRIVAL_XLIB_FIELD)
#undef KESTRIVAL_XLIB_FIELD
};

// The table, loaded by the first call from any thread; the loader's reason where a library or
// one of its functions is missing.
[[nodiscard]] const Result<Xlib, std::string>& load_xlib();

// The table once load_xlib() has succeeded: for code reached only through an open keyboard.
// Reached without that, the process ends naming the load's reason: the table is never read
// unloaded.
[[nodiscard]] const Xlib& xlib();

}  // namespace kestrival::platform::x11
