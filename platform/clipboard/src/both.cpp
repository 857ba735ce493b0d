/*
 * Writes go to both clipboards, X11 first, and reads come from X11 alone. A write succeeds only if
 * both sides do, and the side that took the text is not rolled back when the other fails.
 */
#include "kestrival/platform/clipboard/both.hpp"

#include <utility>

namespace kestrival::platform {
namespace {

// With errors "a" and "b" the result is "a; b"; a lone error passes through unchanged.
Result<void, std::string> joined(const Result<void, std::string>& first,
                                 const Result<void, std::string>& second) {
  if (first && second) return {};
  if (!first && !second) return fail(first.error() + "; " + second.error());
  return fail(first ? second.error() : first.error());
}

}  // namespace

// Neither pointer may be null: the methods dereference them unchecked.
BothClipboards::BothClipboards(std::unique_ptr<Clipboard> x11, std::unique_ptr<Clipboard> wayland)
    : x11_(std::move(x11)), wayland_(std::move(wayland)) {}

Result<void, std::string> BothClipboards::set_text(std::string_view text) {
  // Kept in a local so that Wayland is still written after an X11 failure.
  const auto x11 = x11_->set_text(text);
  return joined(x11, wayland_->set_text(text));
}

Result<void, std::string> BothClipboards::set_primary_selection(std::string_view text) {
  const auto x11 = x11_->set_primary_selection(text);
  return joined(x11, wayland_->set_primary_selection(text));
}

Result<std::string, std::string> BothClipboards::text() {
  return x11_->text();
}

Result<std::string, std::string> BothClipboards::primary_selection_text() {
  return x11_->primary_selection_text();
}

}  // namespace kestrival::platform
