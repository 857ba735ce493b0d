#include "kestrival/platform/clipboard/wl_copy.hpp"

#include <utility>

#include "kestrival/base/sync/context.hpp"
#include "selection_tool.hpp"

namespace kestrival::platform {
namespace {

// Offered and read as this type alone: wl-copy would otherwise guess a type from the text.
constexpr const char* kTextType = "text/plain;charset=utf-8";

}  // namespace

WaylandClipboard::WaylandClipboard(std::string display, std::string runtime_dir, sync::Clock& clock,
                                   WaylandClipboardTimings timings)
    : display_(std::move(display)),
      runtime_dir_(std::move(runtime_dir)),
      clock_(clock),
      timings_(timings) {}

Result<void, std::string> WaylandClipboard::set_text(std::string_view text) {
  return set(false, text);
}

Result<void, std::string> WaylandClipboard::set_primary_selection(std::string_view text) {
  return set(true, text);
}

process::Command WaylandClipboard::command(const char* tool, bool primary,
                                           std::vector<std::string> args) const {
  process::Command command(tool);
  if (primary) command.arg("--primary");
  command.args({"--type", kTextType}).args(std::move(args));
  if (!display_.empty()) command.env("WAYLAND_DISPLAY", display_);
  if (!runtime_dir_.empty()) command.env("XDG_RUNTIME_DIR", runtime_dir_);
  return command;
}

Result<std::string, std::string> WaylandClipboard::text() {
  return read(false);
}

Result<std::string, std::string> WaylandClipboard::primary_selection_text() {
  return read(true);
}

Result<std::string, std::string> WaylandClipboard::read(bool primary) const {
  const sync::Context ctx = sync::Context(clock_).child(timings_.finish);
  return selection_tool::read(command("wl-paste", primary, {"--no-newline"}), "wl-paste", ctx);
}

// wl-copy's first process exits once it has read the text and left a background one to serve
// it: the text counts as set once another client reads it back.
Result<void, std::string> WaylandClipboard::set(bool primary, std::string_view text) const {
  const sync::Context ctx = sync::Context(clock_).child(timings_.finish);
  if (auto fed = selection_tool::feed(command("wl-copy", primary, {}), "wl-copy", text, ctx); !fed)
    return fed;
  return selection_tool::wait_until_served(command("wl-paste", primary, {"--no-newline"}),
                                           "wl-copy", text, ctx, timings_.poll);
}

}  // namespace kestrival::platform
