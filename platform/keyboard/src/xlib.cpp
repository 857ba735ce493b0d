#include "xlib.hpp"

#include "kestrival/base/shared_library.hpp"

namespace kestrival::platform::x11 {
namespace {

Result<Xlib, std::string> load() {
  auto x11 = SharedLibrary::open("libX11.so.6");
  if (!x11) return fail(std::move(x11.error()));
  auto xtst = SharedLibrary::open("libXtst.so.6");
  if (!xtst) return fail(std::move(xtst.error()));
  Xlib f{};
  x11->bind(f.open_display, "XOpenDisplay");
  x11->bind(f.display_name, "XDisplayName");
  x11->bind(f.close_display, "XCloseDisplay");
  x11->bind(f.sync, "XSync");
  x11->bind(f.free, "XFree");
  x11->bind(f.set_error_handler, "XSetErrorHandler");
  x11->bind(f.set_io_error_handler, "XSetIOErrorHandler");
  x11->bind(f.set_io_error_exit_handler, "XSetIOErrorExitHandler");
  x11->bind(f.display_keycodes, "XDisplayKeycodes");
  x11->bind(f.get_keyboard_mapping, "XGetKeyboardMapping");
  x11->bind(f.change_keyboard_mapping, "XChangeKeyboardMapping");
  x11->bind(f.query_pointer, "XQueryPointer");
  x11->bind(f.get_input_focus, "XGetInputFocus");
  x11->bind(f.get_class_hint, "XGetClassHint");
  x11->bind(f.query_tree, "XQueryTree");
  x11->bind(f.get_window_attributes, "XGetWindowAttributes");
  x11->bind(f.intern_atom, "XInternAtom");
  x11->bind(f.get_window_property, "XGetWindowProperty");
  xtst->bind(f.test_query_extension, "XTestQueryExtension");
  xtst->bind(f.test_fake_key_event, "XTestFakeKeyEvent");
  if (auto missing = x11->missing()) return fail(std::move(*missing));
  if (auto missing = xtst->missing()) return fail(std::move(*missing));
  return f;
}

}  // namespace

const Result<Xlib, std::string>& load_xlib() {
  static const Result<Xlib, std::string> table = load();
  return table;
}

}  // namespace kestrival::platform::x11
