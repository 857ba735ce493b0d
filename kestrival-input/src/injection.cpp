/*
 * Delivers a text to an application by typing it, by pasting it through the clipboard, or by just
 * leaving it in the clipboard. inject_text chooses by mode. When typing or the paste shortcut
 * fails, the text stays in the clipboard and the outcome carries the reason, so an error is
 * returned only if writing the clipboard or the primary selection fails. The UTF-16 helpers
 * convert text and cut it into pieces that keep surrogate pairs whole.
 */
#include "kestrival/input/injection.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "kestrival/base/log.hpp"
#include "kestrival/base/sync/wait.hpp"
#include "kestrival/base/text.hpp"
#include "kestrival/input/macos.hpp"

namespace kestrival::input {
namespace {

constexpr std::string_view kLogTarget = "kestrival_input";

// Typing that did not reach the application leaves the text where the user can paste it from;
// when even the clipboard fails, the typing's error is the answer.
Result<InjectionOutcome, InputError> type_or_keep_in_clipboard(const InputPorts& ports,
                                                               std::string_view text) {
  auto typed = macos::send_unicode_text(ports.keyboard, text);
  if (typed) return InjectionOutcome{true, false, std::nullopt};
  const std::string why = display(typed.error());
  if (!copy_to_clipboard(ports.clipboard, text)) return fail(std::move(typed.error()));
  log::log(log::Level::Warn, kLogTarget, "typing unavailable ({}); text kept in clipboard", why);
  return InjectionOutcome{false, true, fmt::format("自动输入不可用（{}），已保留在剪贴板", why)};
}

Result<InjectionOutcome, InputError> paste_keeping_clipboard(const sync::Context& ctx,
                                                             const InputPorts& ports,
                                                             std::string_view text,
                                                             const InjectionTimings& timings) {
  // The copy has to come before the shortcut, which pastes whatever the clipboard holds at that
  // moment.
  if (auto copied = copy_to_clipboard(ports.clipboard, text); !copied)
    return fail(std::move(copied.error()));
  // A paste shortcut that terminals read the primary selection with gets the text there too.
  if (ports.keyboard.paste_source() == platform::PasteSource::PrimarySelection) {
    if (auto selected = ports.clipboard.set_primary_selection(text); !selected)
      return fail(InputError::clipboard_unavailable(std::move(selected.error())));
  }
  (void)sync::sleep_for(ctx, timings.paste_after_copy);
  // The result of the wait above is dropped, so the shortcut is sent however the wait ended.
  auto pasted = macos::simulate_cmd_v(ports.keyboard);
  if (pasted) return InjectionOutcome{true, true, std::nullopt};
  const std::string why = display(pasted.error());
  log::log(log::Level::Warn, kLogTarget, "auto-paste unavailable ({}); text kept in clipboard",
           why);
  return InjectionOutcome{false, true, fmt::format("自动粘贴不可用（{}），已保留在剪贴板", why)};
}

}  // namespace

Result<InjectionOutcome, InputError> inject_text(const sync::Context& ctx, const InputPorts& ports,
                                                 std::string_view text, InjectionMode mode,
                                                 const InjectionTimings& timings) {
  // Returns before any port is used, so an empty text does not overwrite what the clipboard holds.
  if (text.empty()) return InjectionOutcome{false, false, "识别结果为空"};
  switch (mode) {
    case InjectionMode::NativeIme:
    case InjectionMode::AutoPasteRestore:
      // Both modes type the text and leave the clipboard alone unless typing fails.
      return type_or_keep_in_clipboard(ports, text);
    case InjectionMode::AutoPasteKeepClipboard:
      return paste_keeping_clipboard(ctx, ports, text, timings);
    case InjectionMode::ClipboardOnly:
      return copy_to_clipboard(ports.clipboard, text).map([] {
        return InjectionOutcome{false, true, "已复制到剪贴板"};
      });
  }
  std::abort();
}

Result<void, InputError> copy_to_clipboard(platform::Clipboard& clipboard, std::string_view text) {
  return clipboard.set_text(text).map_error(
      [](std::string why) { return InputError::clipboard_unavailable(std::move(why)); });
}

// The pieces are views into `units`, whose storage must outlive them. Joined in order they give
// `units` again; empty input gives no pieces.
std::vector<std::u16string_view> chunk_utf16_safe(std::u16string_view units,
                                                  std::size_t max_units) {
  // At least 2, because the step back below takes one unit off a piece: with a size of 1 the piece
  // would be empty and the loop would never advance.
  const std::size_t size = std::max<std::size_t>(max_units, 2);
  std::vector<std::u16string_view> chunks;
  for (std::size_t start = 0; start < units.size();) {
    std::size_t end = std::min(start + size, units.size());
    // A carriage return stays with the line feed after it, so that a keyboard joins the two into
    // one line break within one piece and never has to carry it over to whatever it types next.
    if (end < units.size() &&
        ((units[end - 1] & 0xFC00) == 0xD800 || (units[end - 1] == u'\r' && units[end] == u'\n'))) {
      // With a size of 4, "abc" followed by the pair D83D DE00 would end its first piece on D83D;
      // stepping back gives pieces of 3 and 2 units.
      --end;
    }
    chunks.push_back(units.substr(start, end - start));
    start = end;
  }
  return chunks;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string units;
  // UTF-8 text never has fewer bytes than UTF-16 units, so this one reservation is enough for it.
  units.reserve(text.size());
  for (const text::CodePoint& c : text::chars(text)) {
    if (c.value < 0x10000) {
      units.push_back(static_cast<char16_t>(c.value));
    } else {
      // U+1F600 leaves 0xF600: its upper bits, 0x3D, give D83D and its low ten bits, 0x200, give
      // DE00.
      const char32_t v = c.value - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return units;
}

}  // namespace kestrival::input
