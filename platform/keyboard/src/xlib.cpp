/*
 * Opens the two X libraries at run time and fills one table of function pointers, keeping either
 * that table or the text of the first failure for the life of the process.
 */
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
#define KESTRIVAL_XLIB_BIND(library, field, function) library->bind(f.field, #function);
  KESTRIVAL_XLIB_FUNCTIONS(KESTRIVAL_XLIB_BIND)
#undef KESTRIVAL_XLIB_BIND
  if (auto missing = x11->missing()) return fail(std::move(*missing));
  if (auto missing = xtst->missing()) return fail(std::move(*missing));
  return f;
}

}  // namespace

const Result<Xlib, std::string>& load_xlib() {
  // The static's initialiser runs once even when threads race here, and a failure is kept like a
  // success: later calls get the same error without a retry.
  static const Result<Xlib, std::string> table = load();
  return table;
}

const Xlib& xlib() {
  return loaded_table(load_xlib(), "Xlib");
}

}  // namespace kestrival::platform::x11
