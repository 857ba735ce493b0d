// Text injection: a finished text delivered to the focused application by Unicode key events,
// by the clipboard and Cmd+V, or by the clipboard alone, as the InjectionMode says.
//
// Every call blocks its caller (up to tens of milliseconds); run it on a worker, any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrival/base/result.hpp"
#include "kestrival/base/sync/context.hpp"
#include "kestrival/input/input_error.hpp"
#include "kestrival/input/lib.hpp"
#include "kestrival/platform/clipboard.hpp"
#include "kestrival/platform/keyboard.hpp"

namespace kestrival::input {

// What a successful delivery did.
struct InjectionOutcome {
  bool pasted = false;              // the text reached the focused application
  bool clipboard = false;           // the text was left in the clipboard
  std::optional<std::string> note;  // for the user: "识别结果为空", "已复制到剪贴板", ...

  friend bool operator==(const InjectionOutcome&, const InjectionOutcome&) = default;
};

// The desktop that text is delivered to.
struct InputPorts {
  platform::Keyboard& keyboard;
  platform::Clipboard& clipboard;
};

struct InjectionTimings {
  // Between the clipboard write and Cmd+V, so that the clipboard holds the text when the
  // application reads it.
  std::chrono::milliseconds paste_after_copy{35};
};

// Delivers `text` (UTF-8) as `mode` says:
// - empty text: {false, false, "识别结果为空"}, nothing else happens;
// - NativeIme, AutoPasteRestore: typed (macos::send_unicode_text), {true, false}, the clipboard
//   not touched; typing that fails (even partway) leaves the whole text in the clipboard instead:
//   warning logged, {false, true, "自动输入不可用（<its display form>），已保留在剪贴板"}, and only
//   when the clipboard fails too is the typing's error returned;
// - AutoPasteKeepClipboard: copied (its error returned, nothing pasted), also to the primary
//   selection where the keyboard's paste_source says the focused application pastes that, a pause
//   of `paste_after_copy` on ctx's clock, Cmd+V: {true, true}; a failing Cmd+V is not an error:
//   warning logged, {false, true, "自动粘贴不可用（<its display form>），已保留在剪贴板"};
// - ClipboardOnly: copied (its error returned), {false, true, "已复制到剪贴板"}.
// Throws sync::Cancelled when ctx is stopped during the pause.
[[nodiscard]] Result<InjectionOutcome, InputError> inject_text(
    const sync::Context& ctx, const InputPorts& ports, std::string_view text, InjectionMode mode,
    const InjectionTimings& timings = {});

// Replaces the clipboard's content with `text` as plain text; ClipboardUnavailable carrying the
// clipboard's own reason.
[[nodiscard]] Result<void, InputError> copy_to_clipboard(platform::Clipboard& clipboard,
                                                         std::string_view text);

// Consecutive slices of `units` of at most max(max_units, 2) units; a slice that stops before the
// end never ends on a high surrogate nor on a carriage return before a line feed (it ends one
// unit earlier), so neither pair is split. No slices for no units.
[[nodiscard]] std::vector<std::u16string_view> chunk_utf16_safe(std::u16string_view units,
                                                                std::size_t max_units);

// `text` (UTF-8) as UTF-16; ill-formed bytes become U+FFFD.
[[nodiscard]] std::u16string to_utf16(std::string_view text);

}  // namespace kestrival::input
