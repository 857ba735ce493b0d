// Text delivery: how dictated text reaches the focused application.
#pragma once

#include <string_view>

#include "kestrival/base/json.hpp"

namespace kestrival::input {

enum class InjectionMode {
  NativeIme,               // through the input method; typed as Unicode key events otherwise
  AutoPasteRestore,        // typed as Unicode key events; the clipboard is not touched
  AutoPasteKeepClipboard,  // copied to the clipboard, then pasted with Cmd+V
  ClipboardOnly,           // copied to the clipboard only
};

// "native_ime", "auto_paste_restore", "auto_paste_keep_clipboard", "clipboard_only".
std::string_view json_name(InjectionMode mode);
// "NativeIme", "AutoPasteRestore", "AutoPasteKeepClipboard", "ClipboardOnly".
std::string_view diagnostic_name(InjectionMode mode);

// Written as the bare JSON text; read from that text or from {"<text>": null}.
[[nodiscard]] json::Status read_json(json::Input in, InjectionMode& out);
void write_json(json::Writer& w, InjectionMode mode);

}  // namespace kestrival::input
