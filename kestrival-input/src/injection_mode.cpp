/*
 * Converts an injection mode to and from its JSON spelling, and to a separate name for
 * diagnostics. Reading and writing JSON share one table, so the two directions cannot drift apart.
 */
#include <cstdlib>

#include "kestrival/input/lib.hpp"

namespace kestrival::input {
namespace {

// In declaration order, so a mode indexes its own row.
constexpr json::Variant<InjectionMode> kModes[] = {
    {"native_ime", InjectionMode::NativeIme},
    {"auto_paste_restore", InjectionMode::AutoPasteRestore},
    {"auto_paste_keep_clipboard", InjectionMode::AutoPasteKeepClipboard},
    {"clipboard_only", InjectionMode::ClipboardOnly},
};

}  // namespace

std::string_view json_name(InjectionMode mode) {
  // There is no bounds check here: a new enumerator needs its row at the same position in kModes.
  return kModes[static_cast<std::size_t>(mode)].name;
}

std::string_view diagnostic_name(InjectionMode mode) {
  switch (mode) {
    case InjectionMode::NativeIme:
      return "NativeIme";
    case InjectionMode::AutoPasteRestore:
      return "AutoPasteRestore";
    case InjectionMode::AutoPasteKeepClipboard:
      return "AutoPasteKeepClipboard";
    case InjectionMode::ClipboardOnly:
      return "ClipboardOnly";
  }
  // Reached only when the mode holds a value that no case names.
  std::abort();
}

json::Status read_json(json::Input in, InjectionMode& out) {
  return json::read_unit_variant(in, out, kModes);
}

void write_json(json::Writer& w, InjectionMode mode) {
  w.string(json_name(mode));
}

}  // namespace kestrival::input
