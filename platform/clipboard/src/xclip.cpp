/*
 * Reads and writes X selections by running xclip, once to read and at least twice to write. The
 * public methods only choose the selection name, "clipboard" or "primary", and share one read path
 * and one write path. Each call builds its own context from the clock, so no time limit carries
 * over between calls.
 */
#include "kestrival/platform/clipboard/xclip.hpp"

#include <utility>

#include "kestrival/base/process.hpp"
#include "kestrival/base/sync/context.hpp"
#include "selection_tool.hpp"

namespace kestrival::platform {

// Reading the primary selection of display ":1" gives: xclip -selection primary -o -display :1.
// With an empty display name the option is left out and xclip falls back to the DISPLAY variable
// it inherits.
process::Command XclipClipboard::command(std::string_view selection,
                                         std::vector<std::string> args) const {
  process::Command command("xclip");
  command.args({"-selection", std::string(selection)}).args(std::move(args));
  if (!display_name_.empty()) command.args({"-display", display_name_});
  return command;
}

XclipClipboard::XclipClipboard(std::string display_name, sync::Clock& clock, XclipTimings timings)
    : display_name_(std::move(display_name)), clock_(clock), timings_(timings) {}

Result<void, std::string> XclipClipboard::set_text(std::string_view text) {
  return set_selection("clipboard", text);
}

Result<void, std::string> XclipClipboard::set_primary_selection(std::string_view text) {
  return set_selection("primary", text);
}

Result<std::string, std::string> XclipClipboard::text() {
  return read_selection("clipboard");
}

Result<std::string, std::string> XclipClipboard::primary_selection_text() {
  return read_selection("primary");
}

Result<std::string, std::string> XclipClipboard::read_selection(std::string_view selection) const {
  const sync::Context ctx = sync::Context(clock_).child(timings_.finish);
  return selection_tool::read(command(selection, {"-o"}), "xclip", ctx);
}

// xclip's first process exits once it has read the text, and a background one of its own takes
// the selection a moment later: the text counts as set once another client reads it back.
Result<void, std::string> XclipClipboard::set_selection(std::string_view selection,
                                                        std::string_view text) const {
  // One time limit covers both steps: if feeding takes most of timings_.finish, only the rest is
  // left for the text to be read back.
  const sync::Context ctx = sync::Context(clock_).child(timings_.finish);
  // A failed feed returns at once with xclip's own error; polling after it would only end in the
  // vaguer timeout message.
  if (auto fed = selection_tool::feed(command(selection, {"-in"}), "xclip", text, ctx); !fed)
    return fed;
  return selection_tool::wait_until_served(command(selection, {"-o"}), "xclip", text, ctx,
                                           timings_.poll);
}

}  // namespace kestrival::platform
